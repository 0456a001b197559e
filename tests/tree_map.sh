#!/usr/bin/env bash
# The map that opens HACKING.md names every top-level folder of the tree,
# and no other, in at most a dozen lines.
#
#   tests/tree_map.sh SOURCE-DIR
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
cd "$1" || exit 1

map=$(awk '/^```/ { if (inside) exit; inside = 1; next } inside' HACKING.md)
named=$(awk '{ print $1 }' <<<"$map" | grep '/$' | LC_ALL=C sort)
# Unpacked from a source package there is no git: the folders themselves,
# less what a build leaves.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  folders=$(git ls-files | grep / | cut -d/ -f1 | sed 's|$|/|' | LC_ALL=C sort -u)
else
  folders=$(find . -mindepth 1 -maxdepth 1 -type d ! -name .git ! -name build ! -name 'obj-*' -printf '%f/\n' |
    LC_ALL=C sort)
fi

problems=()
[[ -n $map && $(wc -l <<<"$map") -le 12 ]] || problems+=("the map has $(wc -l <<<"$map") lines, not 1 to 12")
missing=$(LC_ALL=C comm -13 <(echo "$named") <(echo "$folders") | paste -sd ' ')
stale=$(LC_ALL=C comm -23 <(echo "$named") <(echo "$folders") | paste -sd ' ')
[[ -z $missing ]] || problems+=("folders the map does not name: $missing")
[[ -z $stale ]] || problems+=("the map names what the tree lacks: $stale")
verdict "HACKING.md's map names every top-level folder: $(paste -sd ' ' <<<"$folders")" "${problems[@]}"
summary
