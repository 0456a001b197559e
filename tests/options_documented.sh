#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every option that the shipped binary's --help lists is in the manual's
# OPTIONS and in each shell's completion, short and long form alike.
#
#   tests/panel tests/options_documented.sh LUMADJUST MANUAL-PAGE SOURCE-DIR
#
# On the simulated panel, since --help needs the device.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
needs groff bash zsh fish

tool=$1 page=$2 completions=$3/completions
help=$("$tool" --help 2>&1) || { echo "FAIL: lumadjust --help: $help"; exit 1; }

# "  -i, --inc=INT   Increment" gives "-i --inc"; "      --usage" gives "--usage".
mapfile -t listed < <(sed -nE 's/^ +(-(.), )?--([a-z]+).*/\1 --\3/p' <<<"$help" | sed 's/^, //; s/, / /; s/^ //')
if [[ ${#listed[@]} -lt 7 ]]; then
  echo "FAIL: too few options in --help: $help"
  exit 1
fi

options=$(render_manual "$page" |
  awk '/^[A-Z][A-Z ]+$/ { inside = ($0 == "OPTIONS"); next } inside')
bash_offers=$(bash --norc --noprofile -c 'source "$1"; COMP_WORDS=(lumadjust -) COMP_CWORD=1
  _lumadjust; printf "%s\n" "${COMPREPLY[@]}"' bash "$completions/lumadjust.bash")
fish_offers=$(fish --no-config -c 'source $argv[1]; complete -C "lumadjust -" | string replace -r "\t.*" ""' \
  "$completions/lumadjust.fish")
zsh_names=$(zsh_specs "$completions/_lumadjust" |
  sed -nE '/\[/s/^\*?(\([^)]*\))?([^[+=]+).*/\2/p' | sed 's/\\//g')

for entry in "${listed[@]}"; do
  read -r first second <<<"$entry"
  problems=()
  # The manual gives each option as "-i, --inc=INT" or "--usage" at the start of a line.
  heading=${second:+$first, $second}
  heading=${heading:-$first}
  grep -qE -- "^ +${heading//\?/\\?}(=INT)?$" <<<"$options" || problems+=("manual: no item \"$heading\"")
  for form in $first $second; do
    grep -qxF -- "$form" <<<"$bash_offers" || problems+=("bash does not offer $form")
    grep -qxF -- "$form" <<<"$fish_offers" || problems+=("fish does not offer $form")
    grep -qxF -- "$form" <<<"$zsh_names" || problems+=("zsh does not offer $form")
  done
  verdict "$entry" "${problems[@]}"
done

summary
