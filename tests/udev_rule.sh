#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The udev rule's effect on a simulated panel: its commands, run as udev runs
# them for the device's events, let a member of the group video change the
# level and nobody else.
#
#   tests/panel tests/udev_rule.sh LUMADJUST RULE-FILE
#
# Skipped (exit 77, a failure under LUMADJUST_CI=1) with the reason when this
# machine cannot run it.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"

require_own_panel
rule_file=$2

if ! video=$(getent group video | cut -d: -f3) || [[ -z $video ]]; then
  echo "FAIL: this system has no group video"
  exit 1
fi
member=(setpriv --reuid=$unprivileged_id --regid=$unprivileged_id --groups="$video")
outsider=("${as_outsider[@]}")
if ! why=$("${member[@]}" true 2>&1); then
  skip "cannot become an unprivileged member of video ($video) in this namespace ($why)"
fi

tool=$(reachable_copy "$1")
scratch_dir

# The rule's lines, continuation lines joined; the one that runs commands.
lines=$(sed -e '/^[[:space:]]*#/d' -e '/^[[:space:]]*$/d' "$rule_file" | sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}')
rule=$(grep 'RUN+=' <<<"$lines")
problems=()
[[ $(wc -l <<<"$rule") == 1 ]] || problems+=("expected one rule that runs commands, found: $rule")
# Which uevents run it, only real udev shows (tests/kernel/guest.sh).
for key in 'SUBSYSTEM=="backlight"' 'KERNEL=="intel_backlight"'; do
  [[ $rule == *"$key"* ]] || problems+=("the rule lacks $key")
done
mapfile -t commands < <(grep -o 'RUN+="[^"]*"' <<<"$rule" | sed 's/^RUN+="//; s/"$//')
[[ ${#commands[@]} -gt 0 ]] || problems+=("the rule runs nothing")
verdict "one rule runs commands, for intel_backlight alone" "${problems[@]}"

# A run as WHO with ARGS: STATUS, STDOUT and the level after.
try() { # NAME WHO ARGS STATUS STDOUT LEVEL
  local name=$1 who=$2 args=$3 status=$4 out=$5 level=$6 got problems=()
  local -a wrap argv
  case $who in
    member) wrap=("${member[@]}") ;;
    outsider) wrap=("${outsider[@]}") ;;
  esac
  read -ra argv <<<"$args"
  "${wrap[@]}" "$tool" "${argv[@]}" >"$scratch/out" 2>"$scratch/err"
  got=$?
  [[ $got == "$status" ]] || problems+=("exit status $got, expected $status")
  cmp -s "$scratch/out" <(printf '%b' "$out") || problems+=("stdout: $(od -c "$scratch/out" | head -5)")
  [[ $(cat "$panel/brightness") == "$level" ]] || problems+=("level $(cat "$panel/brightness"), expected $level")
  verdict "$name" "${problems[@]}"
}

try "before the rule, a member of video is refused" member "-i 50" 1 "$refused" 400

# As udev runs them: each word a word, no shell; $sys$devpath is the device.
for command in "${commands[@]}"; do
  expanded=${command//'$sys'/\/sys}
  expanded=${expanded//'$devpath'/\/class\/backlight\/intel_backlight}
  problems=()
  if [[ $expanded == *'$'* || $expanded == *%* ]]; then
    problems+=("a substitution this test does not know: $command")
  else
    read -ra words <<<"$expanded"
    [[ ${words[0]} == /* ]] || problems+=("udev needs an absolute path: ${words[0]}")
    "${words[@]}" >"$scratch/run" 2>&1 || problems+=("failed: $(cat "$scratch/run")")
  fi
  verdict "rule runs: $command" "${problems[@]}"
done

problems=()
[[ $(stat -c %G "$panel/brightness") == video ]] || problems+=("group $(stat -c %G "$panel/brightness")")
[[ $(stat -c %A "$panel/brightness") == -rw-rw-r-- ]] || problems+=("mode $(stat -c %A "$panel/brightness")")
[[ $(stat -c %G "$panel/max_brightness") == root ]] || problems+=("max_brightness changed too")
verdict "brightness file is the group video's to write" "${problems[@]}"

# name | who | arguments | status | stdout | level after
rows try <<TABLE
a member of video raises the level|member|-i 50|0||450
a member of video sets 0|member|--set 0|0||0
a member of video sets above the maximum|member|-s 5000 -v|0|$(report -1 -1 5000 900 900)|900
someone outside video is refused|outsider|-d 100|1|$refused|900
someone outside video still reads|outsider|-v|0|$(report -1 -1 -1 900 900)|900
TABLE

summary
