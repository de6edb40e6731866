#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only interface is
# loopback (127.0.0.1, ::1), so a test that reaches for an outside name or
# address fails at once instead of waiting on DNS, and no test traffic can
# leave the machine. Needs root, or sudo for the namespace (the command then
# still runs as the calling user).
#   scripts/loopback-only.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

if [ "${1:-}" = --inner ]; then
  shift
  ip link set lo up
  if [ -n "${TALDROVE_LOOPBACK_UID:-}" ]; then
    exec setpriv --reuid="$TALDROVE_LOOPBACK_UID" --regid="$TALDROVE_LOOPBACK_GID" --init-groups -- "$@"
  fi
  exec "$@"
fi

# Already in such a namespace (a nested call): nothing more to do.
if [ "$(ip -o link show | cut -d: -f2 | tr -d " ")" = lo ]; then exec "$@"; fi

self=$(realpath "${BASH_SOURCE[0]}")
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- "$self" --inner "$@"
fi
exec sudo --preserve-env TALDROVE_LOOPBACK_UID="$(id -u)" TALDROVE_LOOPBACK_GID="$(id -g)" PATH="$PATH" \
  unshare --net -- "$self" --inner "$@"
