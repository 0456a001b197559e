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
# A run that reads the level (or finds the file empty, as a writer's
# truncation leaves it), then waits for the lock while its holder writes
# the level: it must go on from the level it finds under the lock, not the
# one it read first; with standard input closed, the lock's descriptor is
# 0.  A holder that never lets go costs the run the lock's 1 s wait.
waiting_run() { # NAME FROM WRITTEN ARGS STATUS STDOUT AFTER STDIN
  local name=$1 from=$2 written=$3 args=$4 status=$5 out=$6 after=$7 stdin=$8 pid got inode start took
  local problems=() waiting=
  local -a argv
  read -ra argv <<<"$args"
  if [[ $from == empty ]]; then : >"$level_path"; else printf '%s\n' "$from" >"$level_path"; fi
  inode=$(stat -c %i "$level_path")
  exec 9<"$level_path"
  flock 9
  start=${EPOCHREALTIME/./}
  if [[ $stdin == closed ]]; then
    timeout 20 "$tool" "${argv[@]}" <&- >"$scratch/out" 2>"$scratch/err" 9<&- &
  else
    timeout 20 "$tool" "${argv[@]}" >"$scratch/out" 2>"$scratch/err" 9<&- &
  fi
  pid=$!
  # /proc/locks shows a waiter as "->" on the file's inode.
  for _ in $(seq 1000); do
    grep -q -- "-> FLOCK .*:$inode " /proc/locks && { waiting=yes; break; }
    sleep 0.001
  done
  if [[ $written != never ]]; then
    printf '%s\n' "$written" >"$level_path"
    exec 9<&-
  fi
  wait "$pid"
  got=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  exec 9<&-
  [[ $waiting ]] || problems+=("the run never waited for the lock")
  judge "$got" "$scratch/out" "$scratch/err" "$status" "$out" ""
  [[ $(cat "$level_path") == "$after" ]] || problems+=("level $(cat "$level_path"), expected $after")
  # The lower end is the wait itself; the upper leaves a loaded machine room.
  [[ $written != never ]] || ((took >= 1000 && took < 4000)) || problems+=("took $took ms, expected 1 s and a little")
  verdict "$name" "${problems[@]}"
}
# name | level first | written while it waits | arguments | status | stdout | level after | stdin
rows waiting_run <<TABLE
a raise sees the level set meanwhile                   | 400   | 7     | -i 1 | 0 | | 8 | open
a raise sees the level set to 0 meanwhile              | 400   | 0     | -i 1 | 0 | | 1 | open
a lowering sees it, stdin closed (the lock is on fd 0) | 400   | 7     | -d 1 | 0 | | 6 | closed
a file found empty is read once its writer is done     | empty | 7     | -v   | 0 | $(report -1 -1 -1 900 7) | 7 | open
a holder that never lets go costs 1 s, and no more     | 400   | never | -i 1 | 0 | | 401 | open
TABLE

for round in 1 2 3 4 5; do
  burst "round $round: $runs raises at once, none lost or misread" 400 $((400 + runs)) -i 1
  burst "round $round: $runs lowerings at once, none lost or misread" 400 $((400 - runs)) -d 1
done
summary
