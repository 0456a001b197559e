#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shape of the tree: the map that opens HACKING.md names every top-level
# folder, and no other, in at most a dozen lines; a build's settings are
# spelled in CMakePresets.json alone, so that each build has one name; and
# the tests spell the tool's messages in tests/facts.sh alone; every file of
# code names its licence; and no line is too long for lintian.
#
#   tests/tree_map.sh SOURCE-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
cd "$1" || exit 1

map=$(awk '/^```/ { if (inside) exit; inside = 1; next } inside' HACKING.md)
named=$(awk '{ print $1 }' <<<"$map" | grep '/$' | LC_ALL=C sort)
# Unpacked from a source package, or copied, there is no git checkout of
# its own: the folders that hold files, less what a build leaves.
if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
  files=$(git ls-files)
else
  files=$(find . -path ./build -prune -o -path './obj-*' -prune -o -path ./.git -prune -o -type f -printf '%P\n')
fi
folders=$(grep / <<<"$files" | cut -d/ -f1 | sed 's|$|/|' | LC_ALL=C sort -u)

problems=()
[[ -n $map && $(wc -l <<<"$map") -le 12 ]] || problems+=("the map has $(wc -l <<<"$map") lines, not 1 to 12")
missing=$(LC_ALL=C comm -13 <(echo "$named") <(echo "$folders") | paste -sd ' ')
stale=$(LC_ALL=C comm -23 <(echo "$named") <(echo "$folders") | paste -sd ' ')
[[ -z $missing ]] || problems+=("folders the map does not name: $missing")
[[ -z $stale ]] || problems+=("the map names what the tree lacks: $stale")
verdict "HACKING.md's map names every top-level folder: $(paste -sd ' ' <<<"$folders")" "${problems[@]}"

# Scripts and CI name a preset; only the presets and the docs spell a build,
# and a distribution's recipe (Fedora's in source-release), which builds with
# that distribution's settings, and cxx_runtime_unneeded and build_paths,
# which repeat the build they are given.
spelled=$(grep -v -e '^CMakePresets.json$' -e '\.md$' -e '^debian/rules$' -e '/PKGBUILD$' -e '^packaging/source-release$' -e '^tests/cxx_runtime_unneeded.sh$' -e '^tests/build_paths.sh$' <<<"$files" |
  xargs grep -lE -- '-D(BUILD_TESTING|LUMADJUST_STATIC|LUMADJUST_SANITIZE|CMAKE_BUILD_TYPE)\b' 2>/dev/null | paste -sd ' ')
[[ -z $spelled ]] && verdict "builds are spelled in CMakePresets.json alone" ||
  verdict "builds are spelled in CMakePresets.json alone" "spelled in: $spelled"
# The tool's messages are the tests' in tests/facts.sh alone: each fact has
# one home there.
spelled=()
for text in "$exclusive" "$refused" "$no_digits" "$non_digit" "$busy" "$no_level"; do
  text=$(printf '%b' "$text" | sed '/^$/d' | head -1)
  spelled+=($(grep '^tests/' <<<"$files" | grep -vx tests/facts.sh | xargs -r grep -lF -- "$text" 2>/dev/null))
done
verdict "the tests spell the tool's messages in tests/facts.sh alone" ${spelled[@]:+"spelled again in: ${spelled[*]}"}
# Every file of code names its licence where a packager's licence check
# reads it, in its first lines; data (texts, tables, fixtures, Debian's own
# records) need not.  The stand-in driver is the kernel's as well.
data='(\.md$|^LICENSE$|^NEWS$|\.json$|(^|/)\.[^/]+$|^tests/help\.txt$|^tests/installed-files$|^tests/valgrind\.supp$|^tests/fuzz/corpus/|^debian/(changelog|copyright|control|source/format|watch|upstream/metadata|tests/control)$)'
unnamed=()
while IFS= read -r file; do
  [[ -n $file && ! $file =~ $data ]] || continue
  case $file in
    tests/kernel/lumadjust_panel.c | tests/kernel/Kbuild) licence='MIT OR GPL-2\.0-only' ;;
    *) licence=MIT ;;
  esac
  head -3 "$file" | grep -qE "SPDX-License-Identifier: $licence\$" || unnamed+=("$file")
done <<<"$files"
verdict "every file of code names its licence" ${unnamed[@]:+"no SPDX-License-Identifier as due in: ${unnamed[*]}"}
# lintian flags a source file with a line over 512 characters
# (very-long-line-length-in-source-file); a table row of HACKING.md grows
# past it unseen.
long=$(xargs awk 'length > 512 { print FILENAME ":" FNR }' <<<"$files" 2>/dev/null | paste -sd ' ')
verdict "no line of the tree is longer than 512 characters" ${long:+"longer: $long"}
summary
