#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A refused write asks logind over the system bus, and the whole of it, from
# connecting to the answer, ends within 2 s whatever the bus does: stopped,
# silent, answering a byte at a time, dropping the call, haunted by another
# user, or no socket at all; sd-bus alone would wait 90 s for the
# authentication and 25 s for Hello.  A stand-in logind (tests/bus_peer.c)
# shows that only a yes that put the level in the file counts, and that
# presses queued behind slow calls are made in turn or not at all.
#
#   tests/panel tests/logind_bounded.sh LUMADJUST BUS-PEER
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/init.sh"
require_own_panel
needs dbus-daemon perl ip
tool=$(reachable_copy "$1")
bus_peer=$2
why=$("${as_outsider[@]}" true 2>&1) || skip "cannot drop to an unprivileged user in this namespace ($why)"

socket=/run/dbus/system_bus_socket
peers=()
cleanup_() { stop_peers; }
scratch_dir
stop_peers() {
  [[ ${#peers[@]} -gt 0 ]] || return 0
  kill -CONT "${peers[@]}" 2>/dev/null
  kill "${peers[@]}" 2>/dev/null
  wait "${peers[@]}" 2>/dev/null
  peers=()
  rm -f "$socket"
}
mkdir -p /run/dbus
# The panel's own loopback, for the TCP peers.
ip link set lo up

# The bus the panel's /run holds: a real dbus-daemon, on the place where
# sd-bus looks for the system bus; "open" lets anyone do anything, "stock"
# is Debian's own policy with logind's grant to own its name.
cat >"$scratch/open.conf" <<EOF
<busconfig>
  <type>system</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
cat >"$scratch/stock.conf" <<'EOF'
<busconfig>
  <include>/usr/share/dbus-1/system.conf</include>
  <policy user="root"><allow own="org.freedesktop.login1"/></policy>
  <policy context="default"><allow send_destination="org.freedesktop.login1"/></policy>
</busconfig>
EOF
# The same open bus at a place of its own, for an address the variable names.
elsewhere=/run/lumadjust-bus
sed "s|unix:path=$socket|unix:path=$elsewhere|" "$scratch/open.conf" >"$scratch/elsewhere.conf"
start_bus() { # open|stock|elsewhere
  : >"$scratch/address"
  dbus-daemon --config-file="$scratch/$1.conf" --nofork --nopidfile --nosyslog --print-address=3 \
    3>"$scratch/address" 2>"$scratch/bus.err" &
  peers+=($!)
  for _ in $(seq 500); do [[ -s $scratch/address ]] && return; sleep 0.01; done
  broken "dbus-daemon made no socket: $(cat "$scratch/bus.err")"
}

# A bus_peer, as root or as another user of the bus, once it says it is on.
start_bus_peer() { # AS ARG...
  local as=()
  # daemon (1): the system bus turns away a user it cannot look up.
  [[ $1 == root ]] || as=(setpriv --reuid=1 --regid=1 --clear-groups)
  rm -f "$scratch/peer.ready"
  mkfifo "$scratch/peer.ready"
  "${as[@]}" "$bus_peer" "${@:2}" >"$scratch/peer.ready" 2>>"$scratch/peer.err" &
  peers+=($!)
  read -r -t 10 _ <"$scratch/peer.ready" || broken "bus_peer $*: $(cat "$scratch/peer.err")"
}

# A peer of the bus's socket (or of TCP at 127.0.0.1:PORT) that accepts and
# then never answers, or sends an authentication reply a byte a second.
start_listener() { # silent|drip [PORT]
  perl -MIO::Socket::UNIX -MIO::Socket::INET -e '
    my ($how, $where) = @ARGV;
    my $server = $where =~ /^\d+$/
      ? IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $where, Listen => 8, ReuseAddr => 1)
      : IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => "$where.new", Listen => 8);
    $server or die "listen: $!";
    $where =~ /^\d+$/ or (chmod 0666, "$where.new" and rename "$where.new", $where) or die "rename: $!";
    open my $ready, ">", "$ENV{scratch}/listening" or die; close $ready;
    my $client = $server->accept or die "accept: $!";
    $client->autoflush(1);
    if ($how eq "drip") { for my $byte (split //, "OK 0123456789abcdef0123456789abcdef\r\n") { sleep 1; print $client $byte } }
    sleep 600' "$1" "${2:-$socket}" 2>"$scratch/listener.err" &
  peers+=($!)
  for _ in $(seq 500); do [[ -e $scratch/listening ]] && return; sleep 0.01; done
  broken "the listener made no socket: $(cat "$scratch/listener.err")"
}
export scratch

# A command that sd-bus would start for a unixexec: address, which ignores
# the SIGTERM sd-bus ends it with.
stubborn=/sys/class/.under-test/stubborn
printf '#!/bin/sh\ntrap "" TERM\nexec sleep 600\n' >"$stubborn"
chmod 0755 "$stubborn"


# Another user of the machine (daemon, 1) who may read the brightness file:
# holding its lock, or running a press of its own against a silent bus of
# its own and stopped while that press holds the lock.
stranger() { # locks|reads|"press stopped"
  local as=(setpriv --reuid=1 --regid=1 --clear-groups) kind=-x
  case $1 in
    locks | reads)
      [[ $1 == reads ]] && kind=-s
      # No fork: the process killed is the one that holds the lock.
      "${as[@]}" flock -F "$kind" "$level_path" sleep 600 &
      peers+=($!) ;;
    'press stopped')
      start_listener silent /run/strangers-bus
      "${as[@]}" env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/strangers-bus "$tool" -i 0 >/dev/null 2>&1 &
      peers+=($!) ;;
  esac
  for _ in $(seq 500); do flock -n "$level_path" true || break; sleep 0.01; done
  flock -n "$level_path" true && broken "the stranger never took the lock"
  [[ $1 != 'press stopped' ]] || kill -STOP "${peers[-1]}"
}

# The bus as SETUP leaves it, and the address the tool is given.
setup() { # SETUP
  address= starter=()
  rm -f "$scratch/listening" "$scratch/history"
  case $1 in
    none) ;;
    running) start_bus open ;;
    stopped) start_bus open && kill -STOP "${peers[0]}" ;;
    silent | drip) start_listener "$1" ;;
    'silent, slack') start_listener silent && starter=("${service_slack[@]}") ;;
    # A socket that is no bus hands over a socket that lingers.
    hands) address=unix:path=/run/handing-bus && start_bus_peer root hands /run/handing-bus ;;
    # shellcheck disable=SC2086 # the mode and the delay
    'logind '*) start_bus open && start_bus_peer root logind ${1#logind } "$scratch/history" ;;
    # logind takes a while, so that the haunting signal comes during the call.
    haunted) start_bus stock && start_bus_peer root logind writes 300 "$scratch/history" && start_bus_peer other haunt ;;
    unixexec) address="unixexec:path=$stubborn" ;;
    tcp) start_listener silent 4747 && address=tcp:host=127.0.0.1,port=4747 ;;
    # A list would go on to its TCP peer once the socket is missing.
    list) start_listener silent 4747 && address="unix:path=/run/no-bus;tcp:host=127.0.0.1,port=4747" ;;
    named)
      address=unix:path=$elsewhere
      start_bus elsewhere && DBUS_SYSTEM_BUS_ADDRESS=$address start_bus_peer root logind writes 0 "$scratch/history" ;;
    *) echo "unknown bus: $1" >&2; exit 2 ;;
  esac
}

# The tool as a user the file refuses (or as AS: that user with a runtime
# directory of its own, or root, with the package's run lock), with the bus
# as SETUP leaves it and a stranger as SETUP's second part has it.  LEAST
# and MOST bound the run's wall time, in ms; its CPU time, the tool's own,
# must stay under 100 ms whatever the bus does.
bus_case() { # NAME SETUP STATUS STDOUT STDERR AFTER LEAST MOST AS [ARGUMENTS]
  local name=$1 least=$7 most=$8 who=$9 start took got cpu problems=() state=none
  local -a arguments
  read -ra arguments <<<"${10:--i 5}"
  local -a environment=(env -u XDG_RUNTIME_DIR) as=("${as_outsider[@]}")
  printf '400\n' >"$level_path"
  chmod 0444 "$level_path"
  rm -rf /run/lumadjust.lock /run/user
  setup "${2%%, stranger *}"
  [[ $2 != *', stranger '* ]] || stranger "${2##*, stranger }"
  case $who in
    'own runtime'*)
      mkdir -p -m 0755 /run/user && mkdir -m 0700 /run/user/$unprivileged_id &&
        chown "$unprivileged_id" /run/user/$unprivileged_id
      environment=(env XDG_RUNTIME_DIR=/run/user/$unprivileged_id)
      # Started in the last 45 ms of a second of the clock the tool reads,
      # so that the 50 ms try ends in the next one.
      [[ $who != *', late in a second' ]] || perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC,sleep -e '
        my $now = clock_gettime(CLOCK_MONOTONIC); my $fraction = $now - int($now);
        sleep(($fraction < 0.955 ? 0.955 : 1.955) - $fraction)'
      # Another press of the user's holding the press's own lock for 300 ms:
      # at least 150 of them are left when the press starts.
      if [[ $who == *', queued' ]]; then
        install -m 0600 -o "$unprivileged_id" /dev/null "/run/user/$unprivileged_id/lumadjust.lock"
        flock -F "/run/user/$unprivileged_id/lumadjust.lock" sleep 0.3 &
        peers+=($!)
        for _ in $(seq 500); do flock -n "/run/user/$unprivileged_id/lumadjust.lock" true || break; sleep 0.001; done
      fi ;;
    root) as=() && install -m 0640 /dev/null /run/lumadjust.lock ;;
  esac
  [[ -z $address ]] || environment+=("DBUS_SYSTEM_BUS_ADDRESS=$address")
  start=${EPOCHREALTIME/./}
  cpu=$( { TIMEFORMAT='%3U %3S'; time timeout 120 "${as[@]}" "${environment[@]}" "${starter[@]}" "$tool" "${arguments[@]}" \
    >"$scratch/out" 2>"$scratch/err"; } 2>&1)
  got=$?
  took=$(((${EPOCHREALTIME/./} - start) / 1000))
  [[ ${#peers[@]} -eq 0 ]] || state=$(ps -o stat= -p "${peers[0]}" 2>&1)
  stop_peers
  local status=$3 out=$4 err=$5 after=$6
  # A bus that stalls may hold back logind's answer past the deadline, with
  # the change made or not: the status must say which.
  if [[ $status == either ]]; then
    status=$got
    [[ $got == 0 ]] || { out=$refused err=$no_level after=400; }
  fi
  judge "$got" "$scratch/out" "$scratch/err" "$status" "$out" "$err"
  [[ $(cat "$level_path") == "$after" ]] || problems+=("brightness reads $(cat "$level_path"), expected $after")
  ((took >= least && took < most)) || problems+=("took $took ms, expected $least to $most; the bus's state: $state")
  read -r user system <<<"$cpu"
  ((10#${user/./} + 10#${system/./} < 100)) || problems+=("CPU time ${user} s user, ${system} s system")
  verdict "$name: $took ms, CPU ${user}+${system} s" "${problems[@]}"
}

# The lower bounds show that the run met the peer rather than failing at
# once; the upper ones leave a loaded machine room past the 2 s.  The
# lingering sockets that the tool refuses stall dbus-daemon itself, which
# closes them: the press may then meet its deadline.
# A stranger's lock costs a press with a lock of its own the short try of
# the brightness file's lock alone; without one, the press gives up.  A
# press may wait three times, in turn: for its own lock, for the try, and
# for logind.
# A no is told from a yes by logind's answer alone where the level asked for
# is the one the file holds (-i 0): the read-back finds it either way.
# name | the bus | status | stdout | stderr | brightness after | least ms | most ms | as | arguments (-i 5)
rows bus_case <<TABLE
no bus at all                                 | none     | 1 | $refused | $no_level | 400 | 0    | 1500 | -
a bus with no logind answers at once          | running  | 1 | $refused | $no_level | 400 | 0    | 1500 | -
a stopped dbus-daemon                         | stopped  | 1 | $refused | $no_level | 400 | 1900 | 4000 | -
a peer that accepts and never answers         | silent   | 1 | $refused | $no_level | 400 | 1900 | 4000 | -
the same with 20 s of timer slack             | silent, slack | 1 | $refused | $no_level | 400 | 1900 | 3000 | -
a peer that authenticates a byte a second     | drip     | 1 | $refused | $no_level | 400 | 1900 | 4000 | -
a peer that hands over a lingering socket     | hands    | 1 | $refused | $no_level | 400 | 1900 | 3000 | -
a command as the bus (unixexec:) is not run   | unixexec | 1 | $refused | $no_level | 400 | 0    | 500 | -
a TCP bus is not reached                      | tcp      | 1 | $refused | $no_level | 400 | 0    | 500 | -
a list of addresses is not tried in turn      | list     | 1 | $refused | $no_level | 400 | 0    | 500 | -
a unix socket the variable names is the bus   | named    | 0 | | | 405 | 0 | 1500 | -
logind sets the level                         | logind writes 0   | 0 | | | 405 | 0 | 1500 | -
logind says yes and the file keeps its level  | logind says-yes 0 | 1 | $refused | $no_level | 400 | 0 | 1500 | -
logind's yes carries a value                  | logind odd-yes 0  | 1 | $refused | $no_level | 400 | 0 | 1500 | -
logind drops the call: no wait for the bound  | logind drops 0    | 1 | $refused | $no_level | 400 | 0 | 1500 | -
logind's no to a change that changes nothing  | logind says-no 0  | 1 | $refused | $no_level | 400 | 0 | 1500 | - | -i 0
another user sends lingering sockets to every new connection | haunted | either | | | 405 | 300 | 2500 | -
a stranger's lock: a press through logind is made | logind writes 0, stranger locks | 0 | | | 405 | 45 | 500 | own runtime
a stranger's shared lock: the same            | logind writes 0, stranger reads | 0 | | | 405 | 45 | 500 | own runtime
a stranger's stopped press: the same          | logind writes 0, stranger press stopped | 0 | | | 405 | 45 | 500 | own runtime
a stranger's stopped press costs root the try | none, stranger press stopped | 0 | | | 405 | 45 | 500 | root
a press queued for its own lock, then the stranger's, then logind | logind writes 0, stranger locks | 0 | | | 405 | 150 | 900 | own runtime, queued
the same try, ending in the next second       | logind writes 0, stranger locks | 0 | | | 405 | 45 | 500 | own runtime, late in a second
without a lock of its own the press gives up  | logind writes 0, stranger locks | 1 | | $busy | 400 | 1000 | 2500 | -
TABLE

# Key repeat behind logind calls slower than the repeat: 40 presses 33 ms
# apart.  Each press is made in turn, or gives up and says so: logind's
# history of levels never steps back or repeats, and the level ends at the
# start plus the presses that exited 0.  How many gave up is a figure.
slow_queue() { # DELAY-MS
  local delay=$1 i pids=() made=0 dropped=0 odd=() problems=()
  printf '400\n' >"$level_path"
  chmod 0444 "$level_path"
  setup "logind writes $delay"
  rm -f "$scratch"/run.*
  for ((i = 0; i < 40; i++)); do
    ("${as_outsider[@]}" "$tool" -i 1 >"$scratch/run.$i" 2>&1; echo "status $?" >>"$scratch/run.$i") &
    pids+=($!)
    sleep 0.033
  done
  wait "${pids[@]}"
  stop_peers
  for ((i = 0; i < 40; i++)); do
    if [[ $(cat "$scratch/run.$i") == 'status 0' ]]; then
      made=$((made + 1))
    elif cmp -s "$scratch/run.$i" <(printf '%bstatus 1\n' "$busy"); then
      dropped=$((dropped + 1))
    else
      odd+=("run $i: $(head -c 200 "$scratch/run.$i")")
    fi
  done
  [[ ${#odd[@]} -eq 0 ]] || problems+=("runs that neither made their change nor said they were busy:" "${odd[@]}")
  [[ $(cat "$level_path") == $((400 + made)) ]] || problems+=("level $(cat "$level_path"), expected 400 + $made")
  seq 401 $((400 + made)) | cmp -s - "$scratch/history" ||
    problems+=("logind wrote $(tr '\n' ' ' <"$scratch/history"), expected 401 to $((400 + made)) in turn")
  verdict "40 presses 33 ms apart, logind taking $delay ms a call: $made made, $dropped gave up" "${problems[@]}"
}
slow_queue 50
slow_queue 200

summary
