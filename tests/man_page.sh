#!/usr/bin/env bash
# The manual page: renders without a warning, has its sections in order, and
# says in each what it must.
#
#   tests/man_page.sh MANUAL-PAGE RULE-PATH
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

page=$1 rule=$2
command -v groff >/dev/null || { echo "FAIL: groff is not installed (scripts/test installs it)"; exit 1; }

expect() { # NAME GOT WANTED
  if [[ $2 == "$3" ]]; then verdict "$1"; else verdict "$1" "found: $2"; fi
}

warnings=$(groff -man -ww -z "$page" 2>&1; echo "exit status $?")
expect "groff -man -ww -z prints nothing" "$warnings" "exit status 0"
expect "no placeholder left" "$(grep -o '@[A-Z_]*@' "$page")" ""
# configure_file turns a name it does not know into nothing, so each
# substitution is checked for what it must hold instead.
[[ $rule == /*.rules ]] && verdict "rule path given: $rule" || verdict "rule path given" "found: \"$rule\""

text=$(render_manual "$page")
headings=$(grep -E '^[A-Z][A-Z ]+$' <<<"$text" | tr '\n' ',')
expected="NAME,SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS,FILES,EXAMPLES,PERMISSIONS,BUGS,SEE ALSO,"
expect "sections in order" "$headings" "$expected"

section() { # HEADING: the text of that section
  awk -v want="$1" '/^[A-Z][A-Z ]+$/ { inside = ($0 == want); next } inside' <<<"$text"
}

# section | what it must say
while IFS='|' read -r heading phrase; do
  body=$(section "$heading")
  if [[ $body == *"$phrase"* ]]; then
    verdict "$heading: $phrase"
  else
    verdict "$heading: $phrase" "not found in: $(head -c 300 <<<"$body")"
  fi
done <<TABLE
NAME|lumadjust - read, set, raise or lower the Intel panel backlight
SYNOPSIS|lumadjust [-v] [-i INT | -d INT | -s INT]
DESCRIPTION|clamps it to the range from 0 to the maximum
DESCRIPTION|even one that asks only for --help, needs the device
OPTIONS|At most one of -i, -d and -s may be given
EXIT STATUS|The write was refused: Unable to set brightness.  Check permissions on standard output
EXIT STATUS|Increment, Decrement and Set are mutually exclusive options
EXIT STATUS|No digits were found
EXIT STATUS|Non digit in decimal value
EXIT STATUS|strtol: Numerical result out of range
EXIT STATUS|A usage error
EXIT STATUS|The same message stands for every refused write
EXIT STATUS|lumadjust: write error: and the system's reason on standard error
EXIT STATUS|ends lumadjust with SIGPIPE
EXIT STATUS|without a message
DESCRIPTION|A file that never ends, such as /dev/zero or a pipe, is therefore read no further than its number
OPTIONS|--program-name=NAME
OPTIONS|--HANG[=SECS]
OPTIONS|ARGP_HELP_FMT
FILES|/sys/class/backlight/intel_backlight/max_brightness
FILES|/sys/class/backlight/intel_backlight/brightness
FILES|$rule
EXAMPLES|bindsym XF86MonBrightnessUp exec lumadjust -i 50
EXAMPLES|bindsym XF86MonBrightnessDown exec lumadjust -d 50
EXAMPLES|exec flock -n \$XDG_RUNTIME_DIR/lumadjust.lock lumadjust -i 50
PERMISSIONS|$rule
PERMISSIONS|sudo adduser "\$USER" video
PERMISSIONS|Logged in at the machine on a systemd system: nothing to do.
PERMISSIONS|-DLUMADJUST_LOGIND=OFF never asks logind
EXIT STATUS|It says no when the session lumadjust runs in has no seat
EXIT STATUS|when logind sets the level, nothing is printed and the status is 0
FILES|libsystemd.so.0
PERMISSIONS|Log out and in again
PERMISSIONS|sudo udevadm control --reload-rules
PERMISSIONS|sudo udevadm trigger --subsystem-match=backlight --action=add
BUGS|both device files are read before the options
BUGS|auto-repeat, can overwrite each other's change
OPTIONS|Current Brightness is the level that was to be written
OPTIONS|one beyond the 64-bit range is an error
TABLE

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
[[ $bugs =~ ^"Report bugs to <"[^\<\>\ ]+@[^\<\>\ ]+">."$ ]] &&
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
