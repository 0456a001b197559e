#!/bin/bash
# SPDX-License-Identifier: MIT
# The cases that run inside the clients guest of tests/kernel/clients.sh, as
# root from a unit of its own once the system is up: owner is logged in on
# tty1 (in front) and tty2, the panel is lumadjust_panel.ko with no udev
# rule, so that its brightness file is root's alone.  A virtual keyboard
# (./keyboard, through uinput) presses the keys; each key-binding program
# runs the README's own files (./readme), one program at a time:
# acpid as root, triggerhappy as Debian ships it and then as root, and
# sway as the tty1 session's owner, through logind.  Each press is judged by
# what the driver saw (its level, its count of updates, the levels those
# updates were given), the SetBrightness calls on the bus, and the runs the
# program made, once the program has read the keyboard up to a mark key
# pressed after the key and every process it started has ended.
set -uo pipefail
source ./init.sh
source ./session.sh
# From the middle, so that no hold meets either end.
step=50 start=2500

sessions_ready 'session-%s.scope' || { summary; exit; }
monitor_start

# Each program alone: all of them read every keyboard.
systemctl stop acpid.path acpid.socket acpid.service triggerhappy.socket triggerhappy.service 2>/dev/null

problems=()
insmod ./lumadjust_panel.ko max=5000 level=$start || problems+=("insmod failed")
modprobe -a uinput evdev || problems+=("modprobe uinput evdev failed")
coproc keys { ./keyboard 2>"$scratch/keyboard.err"; }
read -r -t 30 word node <&"${keys[0]}" && [[ $word == ready ]] || problems+=("no keyboard: $(cat "$scratch/keyboard.err")")
why=$(udevadm settle --timeout=300 2>&1) || problems+=("udevadm settle: $why")
# sway finds keyboards through udev: stopped, it never opens a new one.
[[ $(systemctl is-active systemd-udevd) == active ]] || problems+=("udev is $(systemctl is-active systemd-udevd)")
udevadm info "${node:-none}" 2>/dev/null | grep 'ID_INPUT_KEYBOARD=1' >/dev/null || problems+=("udev does not take ${node:-it} for a keyboard")
[[ $(stat -c %U:%G:%A "$level_path") == root:root:-rw-r--r-- ]] || problems+=("brightness is $(stat -c %U:%G:%A "$level_path")")
verdict "a keyboard through uinput, $node, which udev takes for one; the brightness file root's alone" "${problems[@]}"
[[ ${#problems[@]} -eq 0 ]] || { summary; exit; }
echo "kernel $(uname -r), $(systemctl --version | head -1), $(nproc) CPUs; $(dpkg-query -W -f '${Package} ${Version}, ' acpid triggerhappy sway)"

# press tap KEY | hold KEY MS: down_ms (when the key went down), repeats
# (the kernel's, which reached the keyboard's own evdev node).
press() {
  local word
  echo "$*" >&"${keys[1]}"
  read -r -t 30 word down_ms <&"${keys[0]}" && [[ $word == down ]] &&
    read -r -t 30 word repeats <&"${keys[0]}" && [[ $word == done ]]
}
holds() { # PID: true once PID has the keyboard's node open
  local fd
  for _ in $(seq 300); do
    for fd in /proc/"$1"/fd/*; do [[ $(readlink "$fd") == "$node" ]] && return 0; done
    sleep 0.1
  done
  return 1
}
# idle CGROUP PID...: true once every live process in CGROUP is one of PIDs.
idle() {
  local pid state others
  for _ in $(seq 1200); do
    others=0
    while read -r pid; do
      [[ " ${*:2} " == *" $pid "* ]] && continue
      state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)
      [[ -z $state || $state == Z ]] || others=$((others + 1))
    done <"$1/cgroup.procs"
    ((others == 0)) && return 0
    sleep 0.05
  done
  return 1
}
unit_cgroup() { echo "/sys/fs/cgroup$(systemctl show -p ControlGroup --value "$1")"; }

# A daemon's mark: the mute key's rule touches this file; sway's is a
# binding it reports.
mark_file=/tmp/lumadjust-mark
daemon_mark() {
  rm -f "$mark_file"
  press tap mark || return 1
  for _ in $(seq 600); do
    [[ -e $mark_file ]] && return 0
    sleep 0.05
  done
  return 1
}
# nop_mark BINDINGS: taps the mark key; true once the client's log of
# bindings (sway's or i3's, both "nop mark") has one more.
nop_mark() {
  local seen
  seen=$(grep -c '"nop mark"' "$1")
  press tap mark || return 1
  for _ in $(seq 600); do
    (($(grep -c '"nop mark"' "$1") > seen)) && return 0
    sleep 0.05
  done
  return 1
}
sway_mark() { nop_mark "$scratch/bindings"; }

# pressed PRESS...: the press, then the program's mark, then until its
# processes have ended ($client: mark function, cgroup, resident pids);
# sets gain (steps), writes, bus, runs, dropped, denied, repeats, settled_ms;
# the driver's history must be a step on from the last at each update.
pressed() {
  local before called ran busy_before refused_before level expected i
  echo "$start" >"$level_path" && echo >"$params/history"
  before=$(updates) called=$(calls) ran=$(runs) busy_before=$(busy_lines) refused_before=$(refusals)
  problems=()
  press "$@" || problems+=("the keyboard did not press: $(cat "$scratch/keyboard.err")")
  local key_down=$down_ms key_repeats=$repeats
  "${client[0]}" || problems+=("${client[0]}: the program never read the mark key")
  idle "${client[@]:1}" || problems+=("what the program started still runs: $(cat "${client[1]}/cgroup.procs")")
  settled_ms=$(($(date +%s%3N) - key_down)) repeats=$key_repeats
  bus_mark || problems+=("dbus-monitor never saw the mark")
  level=$(cat "$level_path")
  writes=$(($(updates) - before)) bus=$(($(calls) - called)) runs=$(($(runs) - ran)) dropped=$(($(busy_lines) - busy_before)) denied=$(($(refusals) - refused_before))
  gain=$(((level - start) / step))
  ((level - start == gain * step)) || problems+=("level $level is no whole number of steps from $start")
  expected=
  for ((i = 1; i <= writes; i++)); do expected+="${expected:+ }$((start + i * (gain < 0 ? -step : step)))"; done
  [[ $(cat "$params/history") == "$expected" ]] || problems+=("the driver was given: $(cat "$params/history")")
}
runs() { echo 0; }
busy_lines() { echo 0; }
refusals() { echo 0; }
runs_counted=

# name | press | steps | updates | SetBrightness calls | a condition
# Each cell is shell arithmetic on what the press made: runs (sway's
# bindings run), repeats (the kernel's), dropped (runs that said the lock
# was busy), denied (runs that logind left unanswered past its bound, which
# say so too); a cell with a comparison is a condition on the count (gain,
# writes, bus), any other the count itself.
holds_for() { if [[ $1 == *[\<\>=]* ]]; then (($1)); else (($1 == $2)); fi; }
expected() { if [[ $1 =~ ^-?[0-9]+$ || $1 == *[\<\>=]* ]]; then echo "$1"; else echo "$1 = $(($1))"; fi; }
press_case() {
  local name=$1 keys_pressed=$2
  read -ra keys_pressed <<<"$keys_pressed"
  pressed "${keys_pressed[@]}"
  holds_for "$3" "$gain" || problems+=("$gain steps, expected $(expected "$3")")
  holds_for "$4" "$writes" || problems+=("$writes updates, expected $(expected "$4")")
  holds_for "$5" "$bus" || problems+=("$bus SetBrightness calls, expected $(expected "$5")")
  (($6)) || problems+=("not $6: $runs runs, $repeats repeats")
  verdict "$name" "${problems[@]}"
  local made="$runs runs, $dropped of them busy, $denied refused, "
  [[ -n $runs_counted ]] || made=
  echo "figure: $name: ${made}$repeats kernel repeats, $gain steps, settled $settled_ms ms after key down"
}

readme_run=()
install_readme() { # PATH...: the README's files
  local path
  for path; do
    [[ -e readme$path ]] || { echo "the README has no $path" >&2; return 1; }
    mkdir -p "${path%/*}" && cp "readme$path" "$path" || return 1
    readme_run+=("$path")
  done
}

# acpid, as root: the file written directly, the kernel's repeats ignored.
problems=()
install_readme /etc/acpi/events/lumadjust-brightnessup /etc/acpi/events/lumadjust-brightnessdown || problems+=("no acpid files")
printf '%s\n' 'event=button/mute' "action=touch $mark_file" >/etc/acpi/events/lumadjust-guest-mark
systemctl start acpid.socket acpid.service || problems+=("acpid does not start")
pid=$(systemctl show -p MainPID --value acpid)
holds "$pid" || problems+=("acpid never opened $node")
client=(daemon_mark "$(unit_cgroup acpid)" "$pid")
daemon_mark || problems+=("acpid runs no rule for the mark key")
verdict "acpid $(dpkg-query -W -f '${Version}' acpid) reads the keyboard, the README's rules loaded" "${problems[@]}"
rows press_case <<'TABLE'
acpid: a tap raises the level one step    | tap up        | 1  | 1 | 0 | repeats == 0
acpid: a tap lowers the level one step    | tap down      | -1 | 1 | 0 | repeats == 0
acpid: a key held 2 s is one step         | hold up 2000  | 1  | 1 | 0 | repeats > 0
TABLE
systemctl stop acpid.socket acpid.service

# triggerhappy as Debian ships it: as nobody, outside any session, so that
# logind refuses the write; what the tool said and its status, read from
# strace on the daemon.
problems=()
install_readme /etc/triggerhappy/triggers.d/lumadjust.conf || problems+=("no triggerhappy file")
echo "KEY_MUTE 1 touch $mark_file" >/etc/triggerhappy/triggers.d/lumadjust-guest-mark.conf
thd_start() {
  systemctl restart triggerhappy.service || problems+=("triggerhappy does not start")
  pid=$(systemctl show -p MainPID --value triggerhappy)
  holds "$pid" || problems+=("triggerhappy never opened $node")
  client=(daemon_mark "$(unit_cgroup triggerhappy)" "$pid")
  daemon_mark || problems+=("triggerhappy runs no trigger for the mark key")
}
thd_start
[[ $(ps -o user= -p "$pid") == nobody ]] || problems+=("thd runs as $(ps -o user= -p "$pid")")
verdict "triggerhappy $(dpkg-query -W -f '${Version}' triggerhappy) as shipped reads the keyboard as nobody" "${problems[@]}"

# One file a process (-ff), so that no other's calls split the tool's lines.
strace -ff -q -xx -s 1024 -e trace=execve,write,exit_group -e signal=none -o "$scratch/strace" -p "$pid" &
tracer=$!
for _ in $(seq 200); do
  [[ $(sed -n 's/^TracerPid:\s*//p' "/proc/$pid/status") != 0 ]] && break
  sleep 0.05
done
pressed tap up
kill "$tracer" && wait "$tracer"
# The tool's own process: the one that executed it, its writes and its exit.
traced=
for file in "$scratch"/strace.*; do
  path=$(sed -n 's/^execve("\([^"]*\)".* = 0$/\1/p' "$file" | tail -1)
  [[ $(printf '%b' "$path") == */lumadjust ]] && traced=$file
done
written() { # FD
  sed -n "/^execve(/,\$ s/^write($1, \"\\(.*\\)\", [0-9]*) = [0-9]*\$/\\1/p" "$traced" | while IFS= read -r bytes; do
    printf '%b' "$bytes"
  done
}
if [[ -n $traced ]]; then
  written 1 >"$scratch/out" && written 2 >"$scratch/err"
  judge "$(sed -n 's/^exit_group(\([0-9]*\)).*/\1/p' "$traced")" "$scratch/out" "$scratch/err" 1 "$refused" "$no_level"
else
  problems+=("strace saw no run of the tool:" "$(head -n 3 "$scratch"/strace.*)")
fi
((gain == 0 && writes == 0 && bus == 1)) || problems+=("$gain steps, $writes updates, $bus SetBrightness calls")
verdict "triggerhappy as shipped: a tap asks logind from outside any session, refused: the tool says so, exits 1, nothing changes" \
  "${problems[@]}"

# As root, as the README's drop-in has it: each of the kernel's repeats is
# a run, and every run a step.
problems=()
install_readme /etc/systemd/system/triggerhappy.service.d/lumadjust.conf || problems+=("no drop-in")
systemctl daemon-reload
thd_start
[[ $(ps -o user= -p "$pid") == root ]] || problems+=("thd runs as $(ps -o user= -p "$pid")")
verdict "triggerhappy with the README's drop-in reads the keyboard as root" "${problems[@]}"
rows press_case <<'TABLE'
triggerhappy as root: a tap raises the level one step               | tap up        | 1           | 1           | 0 | repeats == 0
triggerhappy as root: a tap lowers the level one step               | tap down      | -1          | 1           | 0 | repeats == 0
triggerhappy as root: a key held 2 s is a step for each of the kernel's repeats | hold up 2000 | 1 + repeats | 1 + repeats | 0 | repeats > 0
triggerhappy as root: so is the key that lowers it                  | hold down 2000 | -1 - repeats | 1 + repeats | 0 | repeats > 0
TABLE
systemctl stop triggerhappy.service

# sway as the tty1 session's owner: it has no right to the file, so that
# every run it makes asks logind.  It starts once the config is in place.
problems=()
config=/home/owner/.config/sway/config
install_readme "$config" || problems+=("no sway config")
# The guest's own: no X server, and the mark.
printf '%s\n' 'xwayland disable' 'bindsym XF86AudioMute nop mark' >>"$config"
chown -R owner:owner /home/owner/.config
log=/run/user/1000/sway.log
echo >/home/owner/go
for _ in $(seq 600); do
  socket=$(ls /run/user/1000/sway-ipc.*.sock 2>/dev/null | head -1)
  [[ -n $socket ]] && break
  sleep 0.1
done
as_owner() { SWAYSOCK=$socket setpriv --reuid=owner --regid=owner --init-groups "$@"; }
sway=$(pgrep -x -u owner sway)
[[ -n $socket && -n $sway ]] || problems+=("sway did not start: $(tail -5 $log)")
holds "$sway" || problems+=("sway never opened $node")
[[ $(loginctl show-session "$(session_on tty1)" -p Type -p Active --value | paste -sd ' ') == "wayland yes" ]] ||
  problems+=("the tty1 session is $(loginctl show-session "$(session_on tty1)" -p Type -p Active --value | paste -sd ' ')")
as_owner swaymsg -m -r -t subscribe '["binding"]' >"$scratch/bindings" 2>&1 &
subscriber=$!
for _ in $(seq 100); do
  grep -q success "$scratch/bindings" && break
  sleep 0.05
done
client=(sway_mark "${scope[tty1]}" $(cat "${scope[tty1]}/cgroup.procs"))
sway_mark || problems+=("sway reports no binding for the mark key: $(tail -3 "$scratch/bindings")")
verdict "sway $(dpkg-query -W -f '${Version}' sway) is the tty1 session's, reads the keyboard, the README's bindings loaded" "${problems[@]}"
runs() { grep -c '"exec lumadjust' "$scratch/bindings"; }
runs_counted=1
busy_lines() { grep -oF "$(printf '%b' "$busy")" "$log" | wc -l; }
# The open-failure message's own line: it begins with a line end.
refusals() { grep -oF "$(printf '%b' "$no_level" | tail -n +2)" "$log" | wc -l; }
rows press_case <<'TABLE'
sway: a tap raises the level one step, through logind | tap up   | 1  | 1 | 1 | runs == 1
sway: a tap lowers the level one step, through logind | tap down | -1 | 1 | 1 | runs == 1
TABLE
# A held key repeats at sway's own rate, 25 a second unless set (the
# README's config sets none); under TCG the repeats come later and fewer
# than the rate says.  Runs through logind take some hundreds of ms here,
# so that at any of these rates their queue may outgrow the lock's 1 s,
# the more so on a loaded machine: a run that could not have its turn says
# so and changes nothing, as one does that logind left unanswered past its
# 2 s.  Every other run is a step, none lost; how many were dropped is a
# figure.
held() { # NAME RATE CELL...: press_case at sway's repeat_rate RATE, - for its own
  if [[ $2 != - ]] && ! as_owner swaymsg "input type:keyboard repeat_rate $2" >/dev/null; then
    verdict "$1" "swaymsg cannot set repeat_rate $2"
    return
  fi
  press_case "$1" "${@:3}"
}
drops='| hold up 2000 | runs - dropped - denied | runs - dropped - denied | bus >= runs - dropped - denied && bus <= runs - dropped | runs > 1'
# name | repeat_rate | press | steps | updates | SetBrightness calls | a condition
rows held <<TABLE
sway: a key held 2 s at its own repeat_rate: a step for each run but those that said they changed nothing | - $drops
sway: a key held 2 s at repeat_rate 10: a step for each run but those that said they changed nothing     | 10 $drops
sway: a key held 2 s at repeat_rate 5: a step for each run but those that said they changed nothing      | 5 $drops
TABLE
problems=()
why=$(as_owner swaymsg "$(cat readme/sway-no-repeat)") || problems+=("swaymsg: $why")
verdict "sway takes the README's $(cat readme/sway-no-repeat)" "${problems[@]}"
rows press_case <<<"sway: a key held 2 s with bindsym --no-repeat is one step | hold up 2000 | 1 | 1 | 1 | runs == 1"

kill "$subscriber"

# A program that never showed it read the mark would cost each case the
# whole wait: its failed verdict stands for them.
marked_rows() { if [[ -n $marked ]]; then rows "$@"; else cat >/dev/null; fi; }

# X from the same login once sway has left it: startx with ~/.xinitrc, which
# runs i3 and, once i3 exits, xbindkeys.  Both are the session's owner's and
# in its scope, so that every run asks logind, as under sway.
problems=()
timeout 20 setpriv --reuid=owner --regid=owner --init-groups env SWAYSOCK="$socket" swaymsg exit >/dev/null 2>&1
for _ in $(seq 300); do
  kill -0 "$sway" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$sway" 2>/dev/null && problems+=("sway does not exit")
# logind takes the terminal back once it sees sway's bus connection gone:
# a startx that opened /dev/tty1 anew could not, the login shell's
# descriptor still serves.
for _ in $(seq 100); do
  [[ $(stat -c %U /dev/tty1) == root ]] && break
  sleep 0.1
done
[[ $(stat -c %U /dev/tty1) == root ]] || problems+=("once sway has left, /dev/tty1 is $(stat -c %U:%G /dev/tty1)")
config=/home/owner/.config/i3/config
install_readme "$config" /home/owner/.xbindkeysrc || problems+=("no i3 or xbindkeys file")
echo 'bindsym XF86AudioMute nop mark' >>"$config"
printf '%s\n' "\"touch $mark_file\"" '    XF86AudioMute' >>/home/owner/.xbindkeysrc
chown -R owner:owner /home/owner/.config /home/owner/.xbindkeysrc
# A command of owner's on the X display; one that does not end by the
# bound is killed, so that a stuck server fails the case that used it.
x_env=(setpriv --reuid=owner --regid=owner --init-groups env DISPLAY=:0 XAUTHORITY=/home/owner/.Xauthority)
as_x() { timeout 20 "${x_env[@]}" "$@"; }
# i3 converts a config without its version line, and says so.
why=$(as_x i3 -C -c "$config" 2>&1) || problems+=("i3 -C: $why")
[[ $why != *onverted* ]] || problems+=("i3 takes the README's config for another version: $why")
xlog=/run/user/1000/x.log
timeout 30 sh -c 'echo >/home/owner/go' || problems+=("the tty1 session waits for no go")
for _ in $(seq 600); do
  socket=$(ls /run/user/1000/i3/ipc-socket.* 2>/dev/null | head -1)
  [[ -n $socket ]] && break
  sleep 0.1
done
i3=$(pgrep -x -u owner i3) xorg=$(pgrep -x Xorg)
[[ -n $socket && -n $i3 && -n $xorg ]] || problems+=("X or i3 did not start: $(tail -5 $xlog; grep -E '\((EE|WW)\)' /var/log/Xorg.0.log | tail -5)")
repeat=$(as_x xset q | grep -o 'auto repeat delay: *[0-9]* *repeat rate: *[0-9]*' | tr -s ' ')
[[ $repeat == "auto repeat delay: 660 repeat rate: 25" ]] || problems+=("X's own repeat: ${repeat:-none}")
for pid in $xorg $i3; do
  [[ $(sed -n 's/^0:://p' "/proc/$pid/cgroup") == "${scope[tty1]#/sys/fs/cgroup}" ]] ||
    problems+=("$(cat "/proc/$pid/comm") is in $(sed -n 's/^0:://p' "/proc/$pid/cgroup")")
done
holds "$xorg" || problems+=("Xorg never opened $node")
[[ $(loginctl show-session "$(session_on tty1)" -p Type -p Active --value | paste -sd ' ') == "tty yes" ]] ||
  problems+=("the tty1 session is $(loginctl show-session "$(session_on tty1)" -p Type -p Active --value | paste -sd ' ')")
# i3-msg prints no reply to the subscription; i3 sends a new subscriber to
# ticks a first one, so that its line shows the subscription stands.
"${x_env[@]}" i3-msg -s "$socket" -t subscribe -m '["binding","tick"]' >"$scratch/i3-bindings" 2>&1 &
subscriber=$!
for _ in $(seq 400); do
  grep -q '"first":true' "$scratch/i3-bindings" && break
  sleep 0.05
done
grep -q '"first":true' "$scratch/i3-bindings" || problems+=("i3-msg did not subscribe: $(head -3 "$scratch/i3-bindings")")
i3_mark() { nop_mark "$scratch/i3-bindings"; }
client=(i3_mark "${scope[tty1]}" $(cat "${scope[tty1]}/cgroup.procs"))
marked=1
i3_mark || { marked= problems+=("i3 reports no binding for the mark key: $(tail -3 "$scratch/i3-bindings")"); }
verdict "$(dpkg-query -W -f 'Xorg ${Version}, i3 ' xserver-xorg-core)$(dpkg-query -W -f '${Version}' i3-wm): started by startx in the tty1 session, which stays a tty one; the README's bindings loaded" "${problems[@]}"
runs() { grep -c '"exec[^"]*lumadjust' "$scratch/i3-bindings"; }
busy_lines() { grep -oF "$(printf '%b' "$busy")" "$xlog" | wc -l; }
refusals() { grep -oF "$(printf '%b' "$no_level" | tail -n +2)" "$xlog" | wc -l; }
marked_rows press_case <<'TABLE'
i3: a tap raises the level one step, through logind | tap up   | 1  | 1 | 1 | runs == 1
i3: a tap lowers the level one step, through logind | tap down | -1 | 1 | 1 | runs == 1
TABLE
# X repeats a held key on its own timer: 660 ms, then 25 a second, unless
# set; the README's xset commands set it.  Runs through logind overlap as
# under sway, so that held keys are judged as sway's are.
x_held() { # NAME XSET CELL...: press_case once xset has been given XSET, - for none
  if [[ $2 != - ]] && ! why=$(as_x $2 2>&1); then
    verdict "$1" "$2: $why"
    return
  fi
  [[ $3 != hold* ]] || echo "figure: $1: X's $(as_x xset q | grep -o 'auto repeat delay: *[0-9]* *repeat rate: *[0-9]*' | tr -s ' ')"
  press_case "$1" "${@:3}"
}
marked_rows x_held <<TABLE
i3: a key held 2 s at X's own repeat: a step for each run but those that said they changed nothing | - $drops
i3: a key held 2 s after the README's $(cat readme/xset-rate): the same                             | $(cat readme/xset-rate) $drops
TABLE
as_x xset r rate
marked_rows x_held <<TABLE
i3: a key held 2 s after the README's $(cat readme/xset-no-repeat) is one step | $(cat readme/xset-no-repeat) | hold up 2000 | 1 | 1 | 1 | runs == 1
TABLE
kill "$subscriber"

problems=()
why=$(as_x i3-msg -s "$socket" exit 2>&1)
for _ in $(seq 300); do
  xbindkeys=$(pgrep -x -u owner xbindkeys) && grep -q 'starting loop' "$xlog" && break
  sleep 0.1
done
[[ -n $xbindkeys ]] || problems+=("xbindkeys did not start after i3: $why $(tail -5 $xlog)")
client=(daemon_mark "${scope[tty1]}" $(cat "${scope[tty1]}/cgroup.procs"))
marked=1
daemon_mark || { marked= problems+=("xbindkeys runs no command for the mark key: $(tail -5 $xlog)"); }
verdict "xbindkeys $(dpkg-query -W -f '${Version}' xbindkeys) in the same X session, the README's file loaded" "${problems[@]}"
# Its own trace: each command it starts follows the command's line.
runs() {
  awk -v mark="\"touch $mark_file\"" '/^"/ { command = $0 }
    /^Start program with fork\+exec call/ && command != mark { n++ } END { print n + 0 }' "$xlog"
}
marked_rows x_held <<TABLE
xbindkeys: a tap raises the level one step, through logind | $(sed 's/ -r / r /g' readme/xset-no-repeat) | tap up | 1 | 1 | 1 | runs == 1
xbindkeys: a tap lowers the level one step, through logind | - | tap down | -1 | 1 | 1 | runs == 1
xbindkeys: a key held 2 s at X's own repeat: a step for each run but those that said they changed nothing | - $drops
TABLE
kill "$monitor"

# Every file of the README's "Key bindings" was run above.
problems=()
while IFS= read -r file; do
  [[ " ${readme_run[*]} " == *" ${file#readme} "* ]] || problems+=("no case runs the README's ${file#readme}")
done < <(find readme -mindepth 2 -type f)
verdict "every file of the README's key bindings is run" "${problems[@]}"
summary
