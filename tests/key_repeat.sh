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
# A run that reads the level, then waits for the lock while its holder
# changes the level: it must change the level it finds under the lock, not
# the one it read first; with standard input closed, the lock's descriptor
# is 0.
waiting_run() { # NAME FROM WRITTEN ARGS AFTER STDIN
  local name=$1 from=$2 written=$3 args=$4 after=$5 stdin=$6 pid got inode problems=() waiting=
  local -a argv
  read -ra argv <<<"$args"
  printf '%s\n' "$from" >"$level_path"
  inode=$(stat -c %i "$level_path")
  exec 9<"$level_path"
  flock 9
  if [[ $stdin == closed ]]; then
    "$tool" "${argv[@]}" <&- >"$scratch/out" 2>&1 9<&- &
  else
    "$tool" "${argv[@]}" >"$scratch/out" 2>&1 9<&- &
  fi
  pid=$!
  # /proc/locks shows a waiter as "->" on the file's inode.
  for _ in $(seq 1000); do
    grep -q -- "-> FLOCK .*:$inode " /proc/locks && { waiting=yes; break; }
    sleep 0.001
  done
  printf '%s\n' "$written" >"$level_path"
  exec 9<&-
  wait "$pid"
  got=$?
  [[ $waiting ]] || problems+=("the run never waited for the lock")
  judge "$got" "$scratch/out" /dev/null 0 "" ""
  [[ $(cat "$level_path") == "$after" ]] || problems+=("level $(cat "$level_path"), expected $after")
  verdict "$name" "${problems[@]}"
}
# name | level first | level written while it waits | arguments | level after | stdin
rows waiting_run <<'TABLE'
a raise sees the level set meanwhile                   | 400 | 7 | -i 1 | 8 | open
a raise sees the level set to 0 meanwhile              | 400 | 0 | -i 1 | 1 | open
a lowering sees it, stdin closed (the lock is on fd 0) | 400 | 7 | -d 1 | 6 | closed
TABLE

for round in 1 2 3 4 5; do
  burst "round $round: $runs raises at once, none lost or misread" 400 $((400 + runs)) -i 1
  burst "round $round: $runs lowerings at once, none lost or misread" 400 $((400 - runs)) -d 1
done
summary
