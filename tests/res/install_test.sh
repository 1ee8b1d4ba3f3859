#!/usr/bin/env bash
# install_test.sh BUILD_DIR: installs the build into temporary places and checks what a
# desktop expects there -- every file, the validators' verdicts, the file types a renamed song
# and a play list get, and a demo play list that names its installed songs.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A staged install (as a package build does it): files below DESTDIR, paths for the prefix.
out=$(DESTDIR=$work/stage cmake --install "$build" --prefix /usr 2>&1) || fail "staged install: $out"
root=$work/stage/usr
expected=(
  bin/vaq bin/vaqplay
  share/vaqplay/demo/demo.vlq share/vaqplay/demo/harbour_lights.vaq
  share/vaqplay/demo/greensleeves.vaq share/vaqplay/demo/mountain_king.vaq
  share/applications/vaqplay.desktop share/mime/packages/vaqplay.xml
  share/metainfo/io.github.vaqplay.vaqplay.metainfo.xml
  share/man/man1/vaq.1 share/man/man1/vaqplay.1
  share/bash-completion/completions/vaq share/bash-completion/completions/vaqplay
  share/icons/hicolor/scalable/apps/vaqplay.svg
)
for size in 16 24 32 48 64 128; do expected+=("share/icons/hicolor/${size}x${size}/apps/vaqplay.png"); done
for f in "${expected[@]}"; do [ -s "$root/$f" ] || fail "not installed: $f"; done
[ -x "$root/bin/vaq" ] && [ -x "$root/bin/vaqplay" ] || fail "programs not executable"
[ "$(head -n 1 "$root/share/vaqplay/demo/demo.vlq")" = /usr/share/vaqplay/demo/ ] ||
  fail "the staged demo list does not name /usr/share/vaqplay/demo/"

desktop-file-validate "$root/share/applications/vaqplay.desktop" || fail "desktop entry"
grep -qx 'MimeType=audio/x-vaq;audio/x-vaq-playlist;' "$root/share/applications/vaqplay.desktop" ||
  fail "desktop entry names no file types"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/"*.metainfo.xml >/dev/null ||
  fail "metainfo: $(appstreamcli validate --no-net "$root/share/metainfo/"*.metainfo.xml)"
xmllint --noout "$root/share/icons/hicolor/scalable/apps/vaqplay.svg" || fail "SVG icon"
for page in vaq vaqplay; do
  warnings=$(groff -man -ww -z "$root/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "manual page $page: $warnings"
  grep -q '@' "$root/share/man/man1/$page.1" && fail "manual page $page keeps a placeholder"
done
complete_vaq() {
  (cd "$root/share/vaqplay/demo" && bash -c 'shopt -s extglob; . "$0"; COMP_WORDS=("${@}")
    COMP_CWORD=$(($# - 1)); _vaq; echo "${COMPREPLY[*]}"' \
    "$root/share/bash-completion/completions/vaq" "$@" 2>/dev/null)
}
[ "$(complete_vaq vaq ren)" = render ] || fail "completion of a command: $(complete_vaq vaq ren)"
[ "$(complete_vaq vaq render --format '')" = "wav flac ogg opus mp3" ] || fail "completion of --format"
[ "$(complete_vaq vaq play --buf)" = --buffer ] || fail "completion of a play option: $(complete_vaq vaq play --buf)"
[ "$(complete_vaq vaq render -o '')" = "" ] || fail "completion of -o offers files: $(complete_vaq vaq render -o '')"
[ "$(complete_vaq vaq play '' | tr ' ' '\n' | sort | tr '\n' ' ')" = \
  "demo.vlq greensleeves.vaq harbour_lights.vaq mountain_king.vaq " ] || fail "completion of files"
complete_vaqplay() {
  bash -c 'shopt -s extglob; . "$0"; COMP_WORDS=("${@}"); COMP_CWORD=$(($# - 1)); _vaqplay
    echo "${COMPREPLY[*]}"' "$root/share/bash-completion/completions/vaqplay" "$@" 2>/dev/null
}
[ "$(complete_vaqplay vaqplay --b)" = --buffer ] || fail "vaqplay completion: $(complete_vaqplay vaqplay --b)"

# The MIME definitions compile, and a song is known by its content even under another name.
export XDG_DATA_HOME=$work/none XDG_DATA_DIRS=$root/share:/usr/share
mime_errors=$(update-mime-database "$root/share/mime" 2>&1)
[ -z "$mime_errors" ] || fail "update-mime-database: $mime_errors"
cp "$root/share/vaqplay/demo/greensleeves.vaq" "$work/renamed.bin"
printf '/tmp/\nSONG.VAQ\n' >"$work/list.vlq"
type_of() {
  gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
[ "$(type_of "$root/share/vaqplay/demo/greensleeves.vaq")" = audio/x-vaq ] || fail "*.vaq type"
[ "$(type_of "$work/renamed.bin")" = audio/x-vaq ] || fail "a renamed song is not audio/x-vaq"
[ "$(type_of "$work/list.vlq")" = audio/x-vaq-playlist ] || fail "*.vlq type"

# Installed straight into a prefix: the demo list's songs are found where it says they are.
out=$(cmake --install "$build" --prefix "$work/prefix" 2>&1) || fail "install: $out"
list=$work/prefix/share/vaqplay/demo/demo.vlq
dir=$(head -n 1 "$list")
[ "$dir" = "$work/prefix/share/vaqplay/demo/" ] || fail "demo list names $dir"
songs=0
while read -r entry; do
  "$work/prefix/bin/vaq" info "$dir$entry" >/dev/null || fail "demo list entry $entry"
  songs=$((songs + 1))
done < <(tail -n +2 "$list")
[ "$songs" -eq 3 ] || fail "demo list holds $songs songs"
echo "install: ${#expected[@]} files, validators pass, file types known, completion answers, demo list plays"
