#!/usr/bin/env bash
# Every option that the shipped binary's --help lists is in the manual's
# OPTIONS and in each shell's completion, short and long form alike.
#
#   tests/options_documented.sh LUMADJUST MANUAL-PAGE SOURCE-DIR
#
# Skipped (exit 77, a failure under CI=true) with the reason when no
# simulated panel can be made: --help needs the device.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

tool=$(realpath "$1") page=$2 completions=$3/completions
help=$("$3/tests/panel" "$tool" --help 2>&1)
case $? in
  0) ;;
  77) skip "$help" ;;
  *) echo "FAIL: lumadjust --help: $help"; exit 1 ;;
esac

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
