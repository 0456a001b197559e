#!/usr/bin/env bash
# A refused write asks logind over the system bus, and the whole of it, from
# connecting to the answer, ends within 2 s whatever the bus does: stopped,
# silent, or answering a byte at a time.  sd-bus alone would wait 90 s for
# the authentication and 25 s for Hello.  There is no logind here, so every
# case ends as a refused write.
#
#   tests/panel tests/logind_bounded.sh LUMADJUST
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
needs dbus-daemon perl
tool=$(reachable_copy "$1")
why=$("${as_outsider[@]}" true 2>&1) || skip "cannot drop to an unprivileged user in this namespace ($why)"

scratch=$(mktemp -d)
socket=/run/dbus/system_bus_socket
peer=
trap 'stop_peer; rm -rf "$scratch"' EXIT
stop_peer() {
  [[ -z $peer ]] && return
  kill -CONT "$peer" 2>/dev/null
  kill "$peer" 2>/dev/null
  wait "$peer" 2>/dev/null
  peer=
  rm -f "$socket"
}
mkdir -p /run/dbus
chmod 0444 "$level_path"

# The bus the panel's /run holds: a real dbus-daemon, on the place where
# sd-bus looks for the system bus.
cat >"$scratch/bus.conf" <<EOF
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
start_bus() {
  # It prints its address once it listens.
  : >"$scratch/address"
  dbus-daemon --config-file="$scratch/bus.conf" --nofork --nopidfile --nosyslog --print-address=3 \
    3>"$scratch/address" 2>"$scratch/bus.err" &
  peer=$!
  for _ in $(seq 500); do [[ -s $scratch/address ]] && return; sleep 0.01; done
  echo "FAIL: dbus-daemon made no socket: $(cat "$scratch/bus.err")"
  exit 1
}

# A peer of the bus's socket that accepts and then never answers, or sends
# an authentication reply a byte a second.  The socket takes its place only
# once it listens and anyone may connect.
start_listener() { # silent | drip
  perl -MIO::Socket::UNIX -e '
    my $server = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => "$ARGV[0].new", Listen => 8) or die "listen: $!";
    chmod 0666, "$ARGV[0].new" and rename "$ARGV[0].new", $ARGV[0] or die "rename: $!";
    my $client = $server->accept or die "accept: $!";
    $client->autoflush(1);
    if ($ARGV[1] eq "drip") { for my $byte (split //, "OK 0123456789abcdef0123456789abcdef\r\n") { sleep 1; print $client $byte } }
    sleep 600' "$socket" "$1" 2>"$scratch/listener.err" &
  peer=$!
  for _ in $(seq 500); do [[ -S $socket ]] && return; sleep 0.01; done
  echo "FAIL: the listener made no socket: $(cat "$scratch/listener.err")"
  exit 1
}

# The tool as a user the file refuses, with the bus as SETUP leaves it.
# LEAST and MOST bound the run's wall time, in ms.
bus_case() { # NAME SETUP LEAST MOST
  local name=$1 setup=$2 least=$3 most=$4 start took got problems=()
  case $setup in
    running) start_bus ;;
    stopped) start_bus && kill -STOP "$peer" ;;
    silent | drip) start_listener "$setup" ;;
  esac
  start=${EPOCHREALTIME/./}
  timeout 120 "${as_outsider[@]}" "$tool" -i 5 >"$scratch/out" 2>"$scratch/err"
  got=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  local state=none
  [[ -z $peer ]] || state=$(ps -o stat= -p "$peer" 2>&1)
  stop_peer
  judge "$got" "$scratch/out" "$scratch/err" 1 "$refused" "$no_level"
  [[ $(cat "$level_path") == 400 ]] || problems+=("brightness reads $(cat "$level_path")")
  ((took >= least && took < most)) || problems+=("took $took ms, expected $least to $most; the peer's state: $state")
  verdict "$name: refused after $took ms" "${problems[@]}"
}

# The lower bounds show that the run met the peer rather than failing at
# once; the upper ones leave a loaded machine room past the 2 s.
# name | the bus | least ms | most ms
rows bus_case <<'TABLE'
no bus at all                                 | none    | 0    | 1500
a bus with no logind answers at once          | running | 0    | 1500
a stopped dbus-daemon                         | stopped | 1900 | 4000
a peer that accepts and never answers         | silent  | 1900 | 4000
a peer that authenticates a byte a second     | drip    | 1900 | 4000
TABLE

summary
