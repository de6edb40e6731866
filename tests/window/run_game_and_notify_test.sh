#!/usr/bin/env bash
# What the real window does when long work ends and when a game starts, under
# Xvfb with a window manager (openbox: it keeps the iconic state and the focus
# as a desktop does) and a session bus of the test's own whose notification
# service records what it is sent. One probe run takes the calls from this
# script on its standard input, so each happens where the script wants it.
#   run_game_and_notify_test.sh PROBE OTHER_WINDOW NOTIFICATION_RECORDER
set -uo pipefail

if [ "${1:-}" != --inner ]; then
  for tool in xvfb-run dbus-run-session openbox xprop xdotool; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
      exit 77
    fi
  done
  # A display and a session bus of our own; both go however this ends.
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- "$0" --inner "$@"
fi
shift
probe=$1 other_window=$2 recorder=$3

# shellcheck source=window_test_lib.sh
source "$(dirname "$0")/window_test_lib.sh"

# The game: a Wow.exe for the launcher to find, and a stand-in wine first on
# PATH that records where and with what it was started, then runs on as a
# game does (its process id is the one recorded).
mkdir -p "$work/game" "$work/bin"
echo "not a real game" >"$work/game/Wow.exe"
printf '#!/bin/sh\necho "$$ $PWD $1" >>"%s"\nexec sleep 300\n' "$work/games.log" >"$work/bin/wine"
chmod +x "$work/bin/wine"
export PATH=$work/bin:$PATH
unset WINE

pids=()
# KEEP_WORK=1 keeps the test's folder (logs, the probe's output) to look at.
cleanup() {
  exec 3>&- 2>/dev/null
  [ -f "$work/games.log" ] && while read -r pid _; do kill "$pid" 2>/dev/null; done <"$work/games.log"
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# wait_until SECONDS COMMAND...: until the command succeeds.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  while [ $SECONDS -lt $end ]; do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
wm_state() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/.*window state: //p'; }
in_state() { [ "$(wm_state "$1")" = "$2" ]; }
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
demands_attention() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_DEMANDS_ATTENTION; }
games() { cat "$work/games.log" 2>/dev/null | grep -c .; }
has_games() { [ "$(games)" -ge "$1" ]; }
# A child that ended stays a zombie until waited for.
ended() {
  local s
  s=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -z "$s" ] || [[ $s == Z* ]]
}

openbox --sm-disable >"$work/wm.log" 2>&1 &
pids+=($!)
wait_until 20 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || { echo "FAIL: openbox did not start"; exit 1; }
# GLib sends org.freedesktop.Notifications, unless a desktop owns its own
# org.gtk.Notifications (none does on this bus).
"$recorder" "$work/notify.log" >"$work/recorder.out" 2>&1 &
pids+=($!)
wait_line "$work/recorder.out" '^READY$' 20 || { echo "FAIL: no notification service"; cat "$work/recorder.out"; exit 1; }
touch "$work/notify.log"

mkfifo "$work/calls"
# A GLib or GTK critical (a call on a widget that is gone, say) ends the
# launcher with a failure, where it would only print a line.
G_DEBUG=fatal-criticals "$probe" --commands <"$work/calls" >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
pids+=("$probe_pid")
exec 3>"$work/calls"
answers=0
# call OP ARGS: runs one call in the probe and waits for its answer.
call() {
  echo "$1 $2" >&3
  answers=$((answers + 1))
  local end=$((SECONDS + 60))
  while [ "$(grep -c '^ANSWER ' "$work/probe.out")" -lt $answers ]; do
    [ $SECONDS -lt $end ] || { fail "no answer to $1 $2"; return 1; }
    sleep 0.05
  done
}

# The window's id, searched afresh each try: while GTK makes its windows an
# id can go stale between a search and its use (X answers BadWindow).
find_window() { win=$(xdotool search --onlyvisible --pid "$probe_pid" --name '^Taldrove Launcher$' 2>/dev/null | head -1); [ -n "$win" ]; }
wait_until 60 find_window
[ -n "$win" ] || { echo "FAIL: no window"; tail -20 "$work/probe.err"; exit 1; }
wait_until 20 is_active "$win" || fail "the new window never had the focus"

# 1. Long work ends (a sync or verification of a realm without a profile
# fails at once, which the player hears of as much as a success). Only when the
# window is not focused and the player asked for notifications is one sent.
call ProbeNotifyAfter '["0"]'
call SetSettings '[{"notifications":true}]'
call SyncServer '["taldrove",false]'        # focused: none
"$other_window" >/dev/null 2>&1 &
pids+=($!)
other_pid=$!
find_other() { other=$(xdotool search --onlyvisible --pid "$other_pid" --name '^drag-source$' 2>/dev/null | head -1); [ -n "$other" ]; }
wait_until 20 find_other || fail "no other window"
xdotool windowactivate --sync "$other" 2>/dev/null
is_active "$other" || fail "another window could not take the focus"
call SetSettings '[{"notifications":false}]'
call SyncServer '["taldrove",false]'        # switched off: none
call SetSettings '[{"notifications":true}]'
call SyncServer '["taldrove",false]'        # one
call VerifyServer '["taldrove"]'           # one more, so nothing else can still be on its way
wait_line "$work/notify.log" '^NOTIFY Verification' 20 || fail "no notification after long work in the background"
mapfile -t sent <"$work/notify.log"
if [ ${#sent[@]} -ne 2 ] || [[ "${sent[0]}" != "NOTIFY Sync failed|Taldrove: "?* ]] ||
  [[ "${sent[1]}" != "NOTIFY Verification failed|Taldrove: "?* ]]; then
  fail "notifications sent: $(printf '[%s] ' "${sent[@]}")"
fi
# Where no notification shows, the taskbar entry asks for attention too.
wait_until 10 demands_attention "$win" || fail "the window asks for no attention"

# 2. A game starts through wine, and the window does as the player chose.
wait_line "$work/probe.out" '^REPORT OK ' 60 || fail "the probe page did not load: $(grep '^REPORT' "$work/probe.out")"
xdotool windowactivate --sync "$win" 2>/dev/null
for action in stay minimize close; do
  call SetSettings "[{\"onGameStart\":\"$action\"}]"
  games_before=$(games)
  # From the page, as Play is called: its answer comes back after the window
  # did as asked (after a close, to a window that is gone).
  call ProbePageCall "[\"ProbeStartGame\",\"[\\\"$work/game\\\"]\"]"
  wait_until 20 has_games $((games_before + 1)) &&
    [ "$(tail -1 "$work/games.log")" = "$(tail -1 "$work/games.log" | cut -d' ' -f1) $work/game $work/game/Wow.exe" ] ||
    fail "$action: the game did not start through wine: $(cat "$work/games.log" 2>/dev/null)"
  case $action in
    stay)
      wait_line "$work/probe.out" '^REPORT CALLED ProbeStartGame null$' 20 || fail "stay: $(tail -1 "$work/probe.out")"
      # Nothing is asked of the window; give a wrong request time to show.
      sleep 1
      in_state "$win" Normal && xwininfo -id "$win" | grep -q IsViewable && is_active "$win" ||
        fail "stay: the window is $(wm_state "$win") and not as it was"
      ;;
    minimize)
      wait_until 20 in_state "$win" Iconic || fail "minimize: the window is $(wm_state "$win")"
      kill -0 "$probe_pid" 2>/dev/null || fail "minimize: the launcher ended"
      ;;
    close)
      if wait_until 20 ended "$probe_pid"; then
        wait "$probe_pid"
        status=$?
        [ $status = 0 ] || fail "close: the launcher ended with status $status"
      else
        fail "close: the launcher still runs ($(ps -o stat=,wchan= -p "$probe_pid"))"
      fi
      ;;
  esac
done
# The games outlive the launcher's window.
while read -r pid _; do kill -0 "$pid" 2>/dev/null || fail "game process $pid ended with the launcher"; done <"$work/games.log"

if [ $failures -ne 0 ]; then
  echo "--- probe stdout"; cat "$work/probe.out"; echo "--- probe stderr"; tail -20 "$work/probe.err"
  exit 1
fi
echo "game start and notification test passed"
