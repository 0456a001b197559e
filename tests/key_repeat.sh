#!/usr/bin/env bash
# Runs at once on a brightness file that is written through truncation, as
# any file but a sysfs attribute is: a run reading while another writes must
# never find it empty or half there, and no change may be lost.
#
#   tests/panel tests/key_repeat.sh LUMADJUST
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
tool=$(reachable_copy "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
runs=40

# ARG... for $runs runs at once from FROM, each waiting for its line on one
# pipe so that all have started before any runs; the level must end at TO.
burst() { # NAME FROM TO ARG...
  local name=$1 from=$2 to=$3 i problems=()
  printf '%s\n' "$from" >"$level_path"
  rm -f "$scratch/gate" "$scratch"/run.* && mkfifo "$scratch/gate"
  exec 3<>"$scratch/gate"
  for ((i = 0; i < runs; i++)); do
    (read -r _ <&3; exec 3<&-; "$tool" "${@:4}" >"$scratch/run.$i" 2>&1; echo "status $?" >>"$scratch/run.$i") &
  done
  printf '\n%.0s' $(seq "$runs") >&3
  wait
  exec 3<&-
  local odd
  odd=$(cat "$scratch"/run.* | grep -vx 'status 0' | sort | uniq -c)
  [[ -z $odd ]] || problems+=("runs that did not end in silence with 0: $odd")
  [[ $(cat "$level_path") == "$to" ]] || problems+=("level $(cat "$level_path"), expected $to")
  verdict "$name" "${problems[@]}"
}
for round in 1 2 3 4 5; do
  burst "round $round: $runs raises at once, none lost or misread" 400 $((400 + runs)) -i 1
  burst "round $round: $runs lowerings at once, none lost or misread" 400 $((400 - runs)) -d 1
done
summary
