#!/usr/bin/env bash
# Runs clang-tidy (the root's .clang-tidy) over the tree's own sources in BUILD's compile
# database, in parallel; fails on any finding. Usage: tools/tidy.sh [BUILD] [-j N]
# BUILD (default: build) is configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON and built first,
# so that Qt's generated sources exist.
set -euo pipefail
VAQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
jobs=$(nproc)
[ "${2:-}" = -j ] && jobs=$3
generator=()
[ -f "$VAQ_ROOT/$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$VAQ_ROOT" -B "$VAQ_ROOT/$dir" "${generator[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$VAQ_ROOT/$dir" >/dev/null
own="^$VAQ_ROOT/(apps|bench|res|src|tests)/"
# g++'s -Wno-restrict is unknown to clang, and the SPA headers' macros expand to compound
# literals and statement expressions, which clang names under -Wpedantic and g++ accepts.
run-clang-tidy-14 -quiet -j "$jobs" -p "$VAQ_ROOT/$dir" -header-filter="$own" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-c99-extensions -extra-arg=-Wno-gnu-statement-expression "$own" >"$VAQ_ROOT/$dir/tidy.log" 2>&1 ||
  { grep -E '(warning|error):' "$VAQ_ROOT/$dir/tidy.log" | sort -u >&2; echo "tidy.sh: findings above (all of it in $dir/tidy.log)" >&2; exit 1; }
echo "tidy.sh: no findings"
