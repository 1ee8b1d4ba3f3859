#!/usr/bin/env bash
# Formats the tree's C++ sources in place with the root's .clang-format.
# tools/format.sh --check only reports the files that differ and fails if any do.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[ "${1:-}" = --check ] && mode=(--dry-run --Werror)
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 "${mode[@]}"
