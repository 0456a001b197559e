#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's usage example, run as it stands on a simulated panel at the
# level it starts from (maximum 900, level 400): every command of its first
# console block, and what the block shows them printing.
#
#   tests/panel tests/readme_examples.sh LUMADJUST README
#
# Skipped (exit 77, a failure under LUMADJUST_CI=1) where no simulated panel can be made.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
tool=$1 readme=$2

block=$(awk '/^## Usage/ { usage = 1 } usage && /^```console$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$readme")
[[ -n $block ]] || { echo "FAIL: no console block under Usage in $readme"; exit 1; }

shown=$(grep -v '^\$ ' <<<"$block")
got=$(while IFS= read -r line; do
  [[ $line == '$ lumadjust'* ]] || continue
  command=${line#'$ lumadjust'}
  read -ra words <<<"${command%%#*}"
  "$tool" "${words[@]}" 2>&1
done <<<"$block")
if [[ $got == "$shown" ]]; then
  verdict "README usage example: $(grep -c '^\$ ' <<<"$block") commands print what it shows"
else
  verdict "README usage example" "printed:" "$got" "the README shows:" "$shown"
fi
summary
