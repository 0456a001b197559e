#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On a machine with a real panel and a system bus, the tests never touch the
# host's /sys/class and never reach its bus, whatever a caller left in the
# environment and however they are started.  The simulated panel this runs
# on stands in for the host's: it gets a stale marker of a namespace that is
# not this one, and fake system buses listen where a client would look.
#
#   tests/panel tests/host_panel_untouched.sh LUMADJUST SOURCE-DIR TEXTS [BUS-PEER]
# TEXTS is handed to end_to_end.sh: libc_texts as built with the tool.
#
# BUS-PEER, the bus cases' peer (tests/bus_peer.c), is given for a build
# that can ask logind here.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
tool=$1 source_dir=$2 tests=$2/tests texts=(${3:+"$3"}) bus_peer=${4-}
needs perl

# As if a simulated panel had once been made from the caller's namespace.
readlink "/proc/$PPID/ns/mnt" >"$panel_marker"
printf '4321\n' >"$max_path"
printf '1234\n' >"$level_path"
touch -d "@$seeded_time" "$panel"/* "$panel_marker"
bus_pid=
cleanup_() { [[ -z $bus_pid ]] || kill "$bus_pid" 2>/dev/null; }
scratch_dir
chmod 755 "$scratch"

# A system bus at its usual place and at one that a variable names; each
# connection is logged.  Its first line says that both listen.  /run must be
# the panel's own, never the host's.
grep -q ' /run [^-]* - tmpfs lumadjust-run ' /proc/self/mountinfo ||
  { echo "FAIL: refusing to make a bus in /run: it is not the tmpfs of tests/panel"; exit 1; }
mkdir -p /run/dbus
exec {bus}< <(exec perl -MIO::Socket::UNIX -MIO::Select -e '
  my ($log, @paths) = @ARGV;
  my $select = IO::Select->new(map { IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $_, Listen => 5)
                                       or die "$_: $!\n" } @paths);
  $| = 1;
  print "listening\n";
  while (my @ready = $select->can_read) {
    for (@ready) { my $peer = $_->accept or next; open my $out, ">>", $log; print $out $_->hostpath, "\n"; close $peer }
  }' "$scratch/connections" /run/dbus/system_bus_socket "$scratch/bus")
bus_pid=$!
read -r -u "$bus" said
[[ $said == listening ]] || broken "the fake system bus does not listen"
chmod 666 /run/dbus/system_bus_socket "$scratch/bus"

# Every file with its mode, size and time stamp and what it holds, and the
# mounts at or under /sys and /run, where a mount over /sys/class or /run
# would show.  Those alone: a directory that held mounts, removed anywhere
# on the machine (mmdebstrap removing its root), takes them out of every
# namespace.
snapshot() {
  find /sys/class -printf '%p %y %m %s %T@\n' | sort
  cat "$panel"/* "$panel_marker"
  awk '$5 ~ "^/(sys|run)(/|$)" { $1 = $2 = ""; print }' /proc/self/mountinfo
}
before=$(snapshot)

# What once told the scripts that they stood in a panel, and a bus.
leftover=(env LUMADJUST_IN_PANEL_NS=1 DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/bus")

try() { # NAME STATUS-PATTERN OUTPUT-PATTERN COMMAND...
  local name=$1 status=$2 output=$3 got problems=()
  shift 3
  "$@" >"$scratch/out" 2>&1
  got=$?
  # shellcheck disable=SC2053
  [[ $got == $status ]] || problems+=("exit status $got, expected $status: $(tail -3 "$scratch/out")")
  # shellcheck disable=SC2053
  [[ $(cat "$scratch/out") == $output ]] || problems+=("output: $(tail -3 "$scratch/out")")
  [[ $(snapshot) == "$before" ]] ||
    problems+=("the host's /sys/class changed:" "$(diff <(echo "$before") <(snapshot) | head -10)")
  [[ ! -s $scratch/connections ]] ||
    problems+=("the host's system bus was reached at: $(sort -u "$scratch/connections" | paste -sd ' ')")
  verdict "$name" "${problems[@]}"
}

# A group that cannot run here skips (77) rather than passes; either way the
# host stays as it was.  The unprivileged cases have writes refused, which
# would send the tool to logind if it could find a bus.
try "end-to-end cases through tests/panel" '@(0|77)' '*' "${leftover[@]}" "$tests/panel" "$tests/end_to_end.sh" "$tool" root \
  "${texts[@]}"
try "refused writes through tests/panel reach no bus" '@(0|77)' '*' "${leftover[@]}" "$tests/panel" \
  "$tests/end_to_end.sh" "$tool" nobody "${texts[@]}"
try "udev rule through tests/panel" '@(0|77)' '*' "${leftover[@]}" "$tests/panel" "$tests/udev_rule.sh" "$tool" \
  "$source_dir/udev/90-lumadjust-backlight.rules"
# A release tarball has no debian/.
if [[ -e $source_dir/debian/postinst ]]; then
  try "postinst through tests/panel" '@(0|77)' '*' "${leftover[@]}" "$tests/panel" "$tests/postinst.sh" \
    "$source_dir/debian/postinst"
fi
# Only a build that reaches a bus looks for one.
if [[ -n $bus_peer ]]; then
  try "a stopped or silent bus through tests/panel" '@(0|77)' '*' "${leftover[@]}" "$tests/panel" \
    "$tests/logind_bounded.sh" "$tool" "$bus_peer"
fi
try "tests/panel makes a panel of its own" 0 '7' "${leftover[@]}" "$tests/panel" --max 7 cat "$max_path"
try "tests/panel hides the bus" 0 'none' "${leftover[@]}" "$tests/panel" bash -c \
  'compgen -e | grep ^DBUS_ || test -e /run/dbus || echo none'
# Started on the host's panel, not through tests/panel: the proof fails, so
# nothing is written.
try "end-to-end cases started on the host" 1 '*FAIL: refusing to write to /sys/class: *' \
  "${leftover[@]}" "$tests/end_to_end.sh" "$tool" root
try "udev rule started on the host" 1 '*FAIL: refusing to write to /sys/class: *' \
  "${leftover[@]}" "$tests/udev_rule.sh" "$tool" "$source_dir/udev/90-lumadjust-backlight.rules"
if [[ -e $source_dir/debian/postinst ]]; then
  try "postinst started on the host" 1 '*FAIL: refusing to write to /sys/class: *' \
    "${leftover[@]}" "$tests/postinst.sh" "$source_dir/debian/postinst"
fi
if [[ -n $bus_peer ]]; then
  try "a stopped or silent bus started on the host" 1 '*FAIL: refusing to write to /sys/class: *' \
    "${leftover[@]}" "$tests/logind_bounded.sh" "$tool" "$bus_peer"
fi
try "tests/panel started as if from another namespace" 1 '*refusing to mount over /sys/class*' \
  "$tests/panel" --from-namespace "mnt:[1]" "$tool" -s 7

summary
