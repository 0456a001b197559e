#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page: renders without a warning, has its sections in order, and
# says in each what it must.
#
# With SOURCE-DIR, the page configured under a Nix store's prefix, whose
# paths fill a line, renders as clean; each CMAKE-ARG says what toolchain to
# configure with (tests/CMakeLists.txt's lumadjust_toolchain).
#
#   tests/man_page.sh MANUAL-PAGE RULE-PATH [SOURCE-DIR CMAKE-ARG...]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

page=$1 rule=$2 source_dir=${3-}
shift $(($# < 3 ? $# : 3))
needs groff

expect() { # NAME GOT WANTED
  if [[ $2 == "$3" ]]; then verdict "$1"; else verdict "$1" "found: $2"; fi
}

# clean PAGE WHAT: groff prints nothing, for the typesetter and a terminal.
clean() {
  local device warnings
  for device in ps utf8; do
    warnings=$(groff -man -ww -T"$device" -z "$1" 2>&1; echo "exit status $?")
    expect "groff -man -ww -T$device prints nothing$2" "$warnings" "exit status 0"
  done
}
clean "$page" ""
if [[ -n $source_dir ]]; then
  scratch_dir
  store=/nix/store/$(printf '%032d' 0 | tr 0 a)-lumadjust-0.1
  if cmake -S "$source_dir" -B "$scratch/store" -DCMAKE_INSTALL_PREFIX="$store" "$@" \
    -DLUMADJUST_UNIT_TESTS=OFF -DLUMADJUST_LOGIND=OFF >"$scratch/log" 2>&1; then
    clean "$scratch/store/man/lumadjust.1" " under $store"
  else
    broken "configuring under $store failed: $(tail -5 "$scratch/log")"
  fi
fi
expect "no placeholder left" "$(grep -o '@[A-Z_]*@' "$page")" ""
# configure_file turns a name it does not know into nothing, so each
# substitution is checked for what it must hold instead.
[[ $rule == /*.rules ]] && verdict "rule path given: $rule" || verdict "rule path given" "found: \"$rule\""

text=$(render_manual "$page")
headings=$(grep -E '^[A-Z][A-Z ]+$' <<<"$text" | tr '\n' ',')
expected="NAME,SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS,DIAGNOSTICS,ENVIRONMENT,FILES,EXAMPLES,PERMISSIONS,KEY PRESSES,BUGS,SEE ALSO,"
expect "sections in order" "$headings" "$expected"

section() { # HEADING: the text of that section
  awk -v want="$1" '/^[A-Z][A-Z ]+$/ { inside = ($0 == want); next } inside' <<<"$text"
}

# Each message of the tool, as the tests expect it, is explained under EXIT
# STATUS and DIAGNOSTICS.
for heading in "EXIT STATUS" DIAGNOSTICS; do
  explained=$(section "$heading")
  for message in "$refused" "$exclusive" "$no_digits" "$non_digit" "$out_of_range" "$write_error" "$busy" \
    "$(open_failure "")"; do
    said=$(printf "%b" "$message" | sed "/^$/d; s/ *$//")
    [[ $explained == *"$said"* ]] && verdict "$heading: $said" ||
      verdict "$heading: $said" "not found in: $(head -c 300 <<<"$explained")"
  done
done

# Every page the manual cites, such as sway(5), is in SEE ALSO.
see_also=$(section "SEE ALSO")
cited=$(grep -v '^SEE ALSO$' <<<"$text" | grep -oE '\b[a-z][a-z0-9_-]*\([1-8]\)' | LC_ALL=C sort -u)
missing=()
for page_ref in $cited; do
  [[ $see_also == *"$page_ref"* ]] || missing+=("$page_ref")
done
[[ -n $cited && ${#missing[@]} -eq 0 ]] && verdict "SEE ALSO names every page cited: $(paste -sd ' ' <<<"$cited")" ||
  verdict "SEE ALSO names every page cited" "missing: ${missing[*]:-(nothing cited)}"

# An empty substitution leaves these behind as "Report bugs to ." and "lumadjust  2026-...".
bugs=$(grep -oE 'Report bugs to .*' <<<"$text")
[[ $bugs =~ ^"Report bugs to "("<"[^\<\>\ ]+@[^\<\>\ ]+">"|https?://[^\<\>\ ]+)"."$ ]] &&
  verdict "bug address filled in" || verdict "bug address filled in" "found: $bugs"
footer=$(grep -v '^ *$' <<<"$text" | tail -1 | tr -s ' ')
[[ $footer =~ ^lumadjust\ [0-9]+(\.[0-9]+)+\  ]] && verdict "version filled in" ||
  verdict "version filled in" "footer: $footer"
files=$(section FILES)
grep -qxE " +${rule//./\\.}" <<<"$files" && verdict "FILES: the rule as an item of its own" ||
  verdict "FILES: the rule as an item of its own" "not found in: $files"

# "1" and "64" as items of their own, with the causes of 1 under it.
codes=$(section "EXIT STATUS" | grep -oE '^ +[0-9]+ ' | tr -d ' ' | tr '\n' ,)
expect "EXIT STATUS: 0, 1 and 64" "$codes" "0,1,64,"

summary
