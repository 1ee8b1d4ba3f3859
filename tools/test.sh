#!/usr/bin/env bash
# Builds and runs the whole test suite: a plain build, then address + undefined and
# thread sanitizer builds. Exits non-zero on the first failure.
set -euo pipefail
VAQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$VAQ_ROOT/tools/deps.sh"
. "$VAQ_ROOT/tools/sound_servers.sh"
# The sound servers are installed where we may; elsewhere their tests skip.
if [ "$(id -u)" -eq 0 ]; then vaq_ensure_packages "${VAQ_SOUND_PACKAGES[@]}"; else vaq_ensure_packages; fi
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  echo "== $dir"
  vaq_build "$dir" "$@"
  ctest --test-dir "$VAQ_ROOT/$dir" --output-on-failure -j "$jobs"
}

# The real-server tests play in real time, so they run in the plain build only.
sound_dir=$(mktemp -d)
trap 'vaq_sound_servers_stop; rm -rf "$sound_dir"' EXIT
if ! vaq_sound_servers_start "$sound_dir" && [ "$(id -u)" -eq 0 ]; then
  echo "test.sh: the sound servers did not start" >&2
  exit 1
fi
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
vaq_sound_servers_stop
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVAQ_SANITIZE=address -DVAQ_BUILD_BENCH=OFF
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAQ_SANITIZE=thread -DVAQ_BUILD_BENCH=OFF
