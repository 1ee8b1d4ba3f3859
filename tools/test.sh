#!/usr/bin/env bash
# Builds and runs the whole test suite: the format check, a plain build, the static analysis
# over it, then address + undefined and thread sanitizer builds. Exits non-zero on the first failure.
set -euo pipefail
VAQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$VAQ_ROOT/tools/deps.sh"
. "$VAQ_ROOT/tools/sound_servers.sh"
# The sound servers are installed where we may; elsewhere their tests skip.
if [ "$(id -u)" -eq 0 ]; then vaq_ensure_packages "${VAQ_SOUND_PACKAGES[@]}"; else vaq_ensure_packages; fi
jobs=$(nproc)

# Every C++ source as .clang-format lays it out (about a second); tools/format.sh fixes it.
echo "== format"
bash "$VAQ_ROOT/tools/format.sh" --check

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
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
vaq_sound_servers_stop

# clang-tidy (.clang-tidy) over the plain build's compile database: any finding fails.
echo "== tidy"
bash "$VAQ_ROOT/tools/tidy.sh" build -j "$jobs"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVAQ_SANITIZE=address -DVAQ_BUILD_BENCH=OFF
# The thread sanitizer watches PipeWire's data thread pull the stream (realtime_test), so
# the servers play for that suite too.
vaq_sound_servers_start "$sound_dir/tsan" || true
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAQ_SANITIZE=thread -DVAQ_BUILD_BENCH=OFF
vaq_sound_servers_stop

# The fuzz targets as libFuzzer programs, where clang is installed (its libFuzzer runtime is
# installed as root, or must be there already): each runs its seeds and every input found so
# far once (the suites above replay the same inputs through g++).
fuzz_runtime() { dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; }
if command -v clang++ >/dev/null 2>&1 && { [ "$(id -u)" -eq 0 ] || fuzz_runtime; }; then
  vaq_ensure_packages libclang-rt-14-dev
  echo "== build-fuzz"
  fuzzers=(fuzz_song_reader fuzz_song_player fuzz_playlist_files fuzz_command_line fuzz_register_log)
  CXX=clang++ cmake -S "$VAQ_ROOT" -B "$VAQ_ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVAQ_SANITIZE=fuzzer -DVAQ_BUILD_GUI=OFF -DVAQ_BUILD_BENCH=OFF >/dev/null
  cmake --build "$VAQ_ROOT/build-fuzz" --target "${fuzzers[@]}"
  for fuzzer in "${fuzzers[@]}"; do
    if [ "$fuzzer" = fuzz_song_reader ]; then
      inputs=("$VAQ_ROOT/tests/song/corpus" "$VAQ_ROOT/tests/song/crashes")
    else
      inputs=("$VAQ_ROOT/tests/fuzz/$fuzzer/corpus" "$VAQ_ROOT/tests/fuzz/$fuzzer/crashes")
    fi
    # A target's dictionary of its format's words, where it has one (read, so checked, here).
    dict=()
    [ -f "$VAQ_ROOT/tests/fuzz/$fuzzer/$fuzzer.dict" ] && dict=(-dict="$VAQ_ROOT/tests/fuzz/$fuzzer/$fuzzer.dict")
    log="$VAQ_ROOT/build-fuzz/$fuzzer.log"
    if ! "$VAQ_ROOT/build-fuzz/bin/$fuzzer" -runs=0 -timeout=60 "${dict[@]}" "${inputs[@]}" >"$log" 2>&1; then
      cat "$log"
      echo "$fuzzer failed on its corpus" >&2
      exit 1
    fi
    echo "$fuzzer: $(grep -m1 INITED "$log")"
  done
fi
