#!/usr/bin/env bash
# package_test.sh BUILD_DIR: builds the Debian package as the README says (cpack -G DEB) into
# a folder of its own and holds it to lintian: no error, no warning, and the hardening that
# Debian's own packages have (fortified functions, immediate binding). Skips (77) where
# lintian or dpkg-dev is not installed.
set -euo pipefail
build=$1
command -v lintian >/dev/null && command -v dpkg-shlibdeps >/dev/null || { echo "lintian or dpkg-dev missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" 2>&1) || fail "cpack: $out"
deb=$(ls "$work"/vaqplay_*.deb) || fail "no package in $work: $out"
contents=$(dpkg-deb -c "$deb")
for f in ./usr/share/man/man1/vaq.1.gz ./usr/share/man/man1/vaqplay.1.gz \
         ./usr/share/doc/vaqplay/copyright ./usr/share/doc/vaqplay/changelog.gz; do
  grep -q " $f\$" <<<"$contents" || fail "not in the package: $f"
done
report=$(lintian --info --tag-display-limit 0 "$deb" 2>/dev/null) || true
problems=$(grep -E '^[EW]: |hardening-' <<<"$report" || true)
[ -z "$problems" ] || fail "lintian:"$'\n'"$problems"
echo "package: lintian clean, hardened, $(grep -c '' <<<"$contents") entries"
