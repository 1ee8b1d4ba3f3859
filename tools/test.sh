#!/usr/bin/env bash
# Builds and runs the whole test suite: a plain build, then address + undefined and
# thread sanitizer builds. Exits non-zero on the first failure.
set -euo pipefail
VAQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$VAQ_ROOT/tools/deps.sh"
vaq_ensure_packages
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  echo "== $dir"
  vaq_build "$dir" "$@"
  ctest --test-dir "$VAQ_ROOT/$dir" --output-on-failure -j "$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVAQ_SANITIZE=address -DVAQ_BUILD_BENCH=OFF
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAQ_SANITIZE=thread -DVAQ_BUILD_BENCH=OFF
