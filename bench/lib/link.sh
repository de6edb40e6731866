# Sourced by the benchmarks that need a real network path (root only): a
# shellcheck shell=bash
# second network namespace for the client, joined to the caller's own by an
# emulated link (bench/lib/link_emulator.c, one TUN device on each side) that
# holds each packet for a one-way delay and loses a share of them, so kernel
# TCP at both ends meets a true round trip and true loss. The caller runs in
# a namespace of its own (unshare --net), where the server listens on
# $link_server_ip; the client's commands run under $link_client_ip through
# "${link_exec[@]}".
#
#   link_start EMULATOR [OPTIONS]   (re)starts the emulator, its options as in
#                                   link_emulator.c (-d MS -l PCT -r MBIT -m MTU),
#                                   making the client's namespace on first use
#   link_stop                       ends the emulator (its devices go with it)
#   link_remove                     ends it and removes the client's namespace
#                                   (safe to call when nothing runs, e.g. from a trap)
# The emulator's counts of each run (forwarded, lost, over the queue) go to
# $link_log.

link_server_ip=10.77.0.1
link_client_ip=10.77.0.2
link_ns=
link_pid=
link_log=
link_exec=()

link_start() {
  local emulator=$1 mtu=1500 prev=
  shift
  for arg in "$@"; do
    [ "$prev" = -m ] && mtu=$arg
    prev=$arg
  done
  link_stop
  if [ -z "$link_ns" ]; then
    link_ns=taldrove-bench-$$
    ip netns add "$link_ns"
    ip -n "$link_ns" link set lo up
    link_exec=(nsenter "--net=/run/netns/$link_ns" --)
  fi
  local out
  out=$(mktemp "${TMPDIR:-/tmp}/taldrove-link.XXXXXX")
  link_log=${link_log:-$out.log}
  # /proc/self/ns/net is read by the emulator before it enters the client's
  # namespace: it names this script's own.
  "$emulator" /proc/self/ns/net "$link_ns" -n tl0 "$@" > "$out" 2>> "$link_log" &
  link_pid=$!
  for _ in $(seq 50); do grep -q ready "$out" 2>/dev/null && break; sleep 0.1; done
  rm -f "$out"
  kill -0 "$link_pid" 2>/dev/null || { echo "link emulator did not start:" >&2; cat "$link_log" >&2; return 1; }
  # A TUN device drops what its queue towards the emulator cannot hold (500
  # packets by default): a sender's burst while the emulator waits for a core
  # would be lost there, far beyond the loss asked for. A long queue makes
  # such a wait a delay instead, as a router's buffer would.
  ip addr add "$link_server_ip/24" dev tl0
  ip link set tl0 mtu "$mtu" txqueuelen 100000 up
  ip -n "$link_ns" addr add "$link_client_ip/24" dev tl0
  ip -n "$link_ns" link set tl0 mtu "$mtu" txqueuelen 100000 up
}

link_stop() {
  if [ -n "$link_pid" ]; then
    kill "$link_pid" 2>/dev/null && wait "$link_pid" 2>/dev/null || true
  fi
  link_pid=
}

link_remove() {
  link_stop
  [ -n "$link_ns" ] && ip netns del "$link_ns" 2>/dev/null
  link_ns=
  [ -n "$link_log" ] && rm -f "$link_log"
  link_log=
}

# Packets the kernel dropped at the devices (its queue towards a busy emulator
# full, or its backlog full when the emulator delivers a burst): loss beyond
# the emulator's own, which a loaded machine adds. One line per side.
link_drops() {
  local awk_prog='$1 == "tl0:" { print "rx dropped " $5 ", tx dropped " $13 }'
  echo "server side: $(awk "$awk_prog" /proc/net/dev); client side: $("${link_exec[@]}" awk "$awk_prog" /proc/net/dev)"
}
