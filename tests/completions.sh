#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shell completions of lumadjust: bash driven through COMP_WORDS and
# COMP_CWORD, fish through `complete -C`, zsh parsed.  Whether each shell
# finds its completion once installed is tests/completions_found.sh's.
#
#   tests/completions.sh SOURCE-DIR
#
# Skipped (exit 77, a failure under LUMADJUST_CI=1) with the reason when a shell is
# missing.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
needs bash zsh fish


dir=$(realpath "$1")/completions
# Run where a file named like an option lies, so that an option left open to
# pathname expansion ("-?") shows up.
scratch_dir
cd "$scratch" && touch ./-a ./-x

# bash splits at "=" by default (COMP_WORDBREAKS), so "--inc=5" comes as the
# three words "--inc", "=" and "5"; the last word is the one at the cursor.
# words | offered
bash_cases() {
  cat <<TABLE
lumadjust ''                  | $all_short $all_long -i --inc -d --dec -s --set
lumadjust -                   | $all_short $all_long -i --inc -d --dec -s --set
lumadjust --                  | $all_long --inc --dec --set
lumadjust --v                 | --verbose --version
lumadjust -i 5 ''             | $all_short $all_long -i --inc
lumadjust -i 5 --             | $all_long --inc
lumadjust -i5 -               | $all_short $all_long -i --inc
lumadjust -vd5 -              | $all_short $all_long -d --dec
lumadjust -v -s 3 -v ''       | $all_short $all_long -s --set
lumadjust --dec 3 -           | $all_short $all_long -d --dec
lumadjust --dec = 3 -         | $all_short $all_long -d --dec
lumadjust --set=3 -           | $all_short $all_long -s --set
lumadjust -i -5 -             | $all_short $all_long -i --inc
lumadjust -i 5 --s            |
lumadjust -i ''               |
lumadjust -vi ''              |
lumadjust --inc ''            |
lumadjust --inc =             |
lumadjust --inc = 4           |
lumadjust --set=              |
lumadjust -i 5 -- ''          |
TABLE
}

while IFS='|' read -r words offered; do
  words=$(trim "$words")
  got=$(bash --norc --noprofile -c '
    source "$1"
    eval "COMP_WORDS=($2)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
    _lumadjust lumadjust "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s " "${COMPREPLY[@]}"' bash "$dir/lumadjust.bash" "$words" 2>&1)
  check "bash: $words" "$got" "$offered"
done < <(bash_cases)

# The bash file must register itself for the command.
got=$(bash --norc --noprofile -c 'source "$1" && complete -p lumadjust' bash "$dir/lumadjust.bash" 2>&1)
check "bash: registered for lumadjust" "$got" "complete -F _lumadjust lumadjust"

# command line up to the cursor | offered
fish_cases() {
  cat <<TABLE
lumadjust -              | $all_short $all_long -i --inc -d --dec -s --set
lumadjust --             | $all_long --inc --dec --set
lumadjust -i 5 -         | $all_short $all_long -i --inc
lumadjust -vd5 -         | $all_short $all_long -d --dec
lumadjust --dec 3 -      | $all_short $all_long -d --dec
lumadjust --set=3 --     | $all_long --set
lumadjust -i -5 -        | $all_short $all_long -i --inc
lumadjust -i             |
lumadjust --inc=         |
lumadjust                |
TABLE
}

while IFS='|' read -r line offered; do
  line=$(trim "$line")
  # A trailing blank moves the cursor to a new, empty word.
  case $line in *-i|lumadjust) line+=' ' ;; esac
  got=$(fish --no-config -c 'source $argv[1]; complete -C $argv[2] | string replace -r "\t.*" ""' \
    "$dir/lumadjust.fish" "$line" 2>&1 | tr '\n' ' ')
  check "fish: '$line'" "$got" "$offered"
done < <(fish_cases)

# zsh itself expands the specs, handed to a stand-in for _arguments: each
# option with what it excludes ("*" when it may come again).
specs=$(zsh_specs "$dir/_lumadjust" |
  sed -nE '/\[/s/^(\*?)(\(([^)]*)\))?([^[+=]+)([+=]?).*/\4|\1\3|\5/p' | sed 's/\\//g')
# option | excludes | argument ("+" or "=": an INT follows)
while IFS='|' read -r option excludes argument; do
  got=$(grep -F -- "$option|" <<<"$specs" | grep -m1 -- "^$option|")
  check "zsh: $option excludes ${excludes:-nothing}" "$got" "$option|$excludes|$argument"
done <<TABLE
-v|*|
--verbose|*|
-i|-d --dec -s --set|+
--inc|-d --dec -s --set|=
-d|-i --inc -s --set|+
--dec|-i --inc -s --set|=
-s|-i --inc -d --dec|+
--set|-i --inc -d --dec|=
-?|- *|
--help|- *|
--usage|- *|
-V|- *|
--version|- *|
TABLE

for shell in zsh fish; do
  file=$dir/_lumadjust
  [[ $shell == fish ]] && file=$dir/lumadjust.fish
  if why=$($shell -n "$file" 2>&1); then
    check "$shell -n ${file##*/}" "" ""
  else
    check "$shell -n ${file##*/}" "$why" ""
  fi
done

summary
