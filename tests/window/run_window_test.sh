#!/usr/bin/env bash
# The real window under Xvfb: the probe page's bridge calls and events, a
# screenshot, drops by a real drag from another X client (refused over an
# unmarked element, taken over the marked page), and the launcher's own page.
#   run_window_test.sh PROBE DRAG_SOURCE TALDROVE ARTIFACT_DIR
set -uo pipefail

if [ "${1:-}" != --inner ]; then
  # A display of our own; xvfb-run removes it however this ends.
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --inner "$@"
fi
shift
probe=$1 drag_source=$2 taldrove=$3 artifacts=$4
mkdir -p "$artifacts"

# shellcheck source=window_test_lib.sh
source "$(dirname "$0")/window_test_lib.sh"

# The player's default browser, as GIO finds it: records what it was asked to open.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\necho "$1" >>"%s"\n' "$work/browser.log" >"$work/fake-browser"
chmod +x "$work/fake-browser"
printf '[Desktop Entry]\nType=Application\nName=Fake browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n' \
  "$work/fake-browser" >"$XDG_DATA_HOME/applications/fake-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/https=fake-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# 1. Bridge calls, rejections, ordered events and refused navigation.
"$probe" >"$work/probe.out" 2>"$work/probe.err" &
probe_pid=$!
pids+=("$probe_pid")
if ! wait_line "$work/probe.out" '^REPORT (OK|FAIL)' 90; then
  fail "the probe page reported nothing"; cat "$work/probe.err"
fi
grep -q '^FIRST-CALL ' "$work/probe.out" || fail "no bridge call reached the shell"
grep -E '^REPORT (OK|FAIL)' "$work/probe.out" | grep -q '^REPORT OK ' || fail "$(grep '^REPORT' "$work/probe.out")"

win=$(wait_window 20 --name '^Taldrove Launcher$')
if [ -z "$win" ]; then
  fail "no window titled 'Taldrove Launcher'"
else
  import -window "$win" "$artifacts/window-probe.png" || fail "screenshot"
  # A window that paints nothing (no GL under Xvfb, say) gives one colour.
  colours=$(identify -format '%k' "$artifacts/window-probe.png" 2>/dev/null || echo 0)
  [ "$colours" -gt 2 ] || fail "the screenshot is blank ($colours colours)"
  eval "$(xdotool getwindowgeometry --shell "$win")"  # X Y WIDTH HEIGHT
  size="${WIDTH}x${HEIGHT}"
  [ "$size" = 1100x720 ] || fail "window is $size, not 1100x720"

  # 2. Real drags from another X client, each offering a folder of its own.
  mkdir -p "$work/refused folder" "$work/dropped folder"
  drag_source_pid=""
  offer() {
    if [ -n "$drag_source_pid" ]; then
      kill "$drag_source_pid" 2>/dev/null
      wait "$drag_source_pid" 2>/dev/null
    fi
    "$drag_source" "$1" >/dev/null 2>&1 &
    drag_source_pid=$!
    pids+=("$drag_source_pid")
    wait_window 20 --pid "$drag_source_pid" --name '^drag-source$' >/dev/null ||
      fail "no drag source"
  }
  drag_to() {
    xdotool mousemove 40 40; sleep 0.2
    xdotool mousedown 1; sleep 0.2
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
      xdotool mousemove $((40 + ($1 - 40) * i / 10)) $((40 + ($2 - 40) * i / 10)); sleep 0.1
    done
    sleep 0.5
    xdotool mouseup 1; sleep 0.5
  }
  # One folder over the element without the drop-target mark (bottom-right
  # corner): refused. Another over the marked page: its path reaches the drop
  # handler and the page hears back. Drops reach the handler in order, so
  # once the second is there a wrongly taken first one would be too: no
  # waiting for a wrong drop that may come late.
  offer "$work/refused folder"
  drag_to $((X + WIDTH - 60)) $((Y + HEIGHT - 40))
  offer "$work/dropped folder"
  drag_to $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  wait_line "$work/probe.out" '^DROP .*dropped folder' 20 || fail "the drop never reached the drop handler"
  grep -q '^DROP .*refused folder' "$work/probe.out" && fail "a drop over an unmarked element was taken"
  want="DROP [\"$work/dropped folder\"]"
  got=$(grep '^DROP .*dropped folder' "$work/probe.out" | head -1)
  [ "$got" = "$want" ] || fail "dropped: $got, expected: $want"
  wait_line "$work/probe.out" '^REPORT drop:error ' 20 || fail "the page heard no drop:error"

  # 3. A click on an outside link opens it in the default browser, not here.
  windows_before=$(xdotool search --onlyvisible --pid "$probe_pid" --name . 2>/dev/null | grep -c .)
  xdotool mousemove $((X + 150)) $((Y + 350)) click 1
  wait_line "$work/browser.log" '^https://example.invalid/news\?id=7$' 20 ||
    fail "the outside link did not reach the default browser: $(cat "$work/browser.log" 2>/dev/null)"
  [ "$(xdotool search --onlyvisible --pid "$probe_pid" --name . 2>/dev/null | grep -c .)" -le "$windows_before" ] ||
    fail "the link opened a second window"
fi
# The probe page stayed for all of the above (it reports leaving as FAIL).
grep -q '^REPORT FAIL' "$work/probe.out" && fail "$(grep '^REPORT FAIL' "$work/probe.out")"
stop_all() {
  kill "${pids[@]}" 2>/dev/null
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
}
stop_all

# 4. The launcher's own page in the same window: it calls the backend.
"$probe" --real-page >"$work/real.out" 2>"$work/real.err" &
real_pid=$!
pids+=("$real_pid")
wait_line "$work/real.out" '^FIRST-CALL ' 90 || fail "the launcher's page made no bridge call"
sleep 2
# By process: the windows of the probes before may still be going away.
win=$(wait_window 20 --pid "$real_pid" --name '^Taldrove Launcher$')
[ -n "$win" ] && import -window "$win" "$artifacts/window-page.png"

# 5. The taldrove executable itself opens its window.
stop_all
"$taldrove" >"$work/taldrove.out" 2>&1 &
taldrove_pid=$!
pids+=("$taldrove_pid")
win=$(wait_window 60 --pid "$taldrove_pid" --name '^Taldrove Launcher$')
[ -n "$win" ] || fail "taldrove opened no window"

stop_all

# 6. A fatal start-up failure (a malformed profiles.json) is shown in a
# message dialog; closing it stops the program in order, with status 0.
mkdir -p "$XDG_DATA_HOME/Taldrove/profiles"
echo '{broken' >"$XDG_DATA_HOME/Taldrove/profiles/profiles.json"
"$taldrove" >"$work/fatal.out" 2>&1 &
fatal_pid=$!
pids+=("$fatal_pid")
# The dialog is the window that comes second. A window id can go stale
# between the search and its use (X answers BadWindow), so each try searches
# afresh, and Return is pressed until the program has ended.
dialog_seen=0 status=timeout
for _ in $(seq 1 600); do
  if ! kill -0 "$fatal_pid" 2>/dev/null; then wait "$fatal_pid"; status=$?; break; fi
  wins=$(xdotool search --onlyvisible --pid "$fatal_pid" --name '^Taldrove Launcher$' 2>/dev/null)
  if [ "$(echo "$wins" | grep -c .)" -ge 2 ]; then
    dialog=$(echo "$wins" | tail -1)
    if [ $dialog_seen = 0 ]; then
      dialog_seen=1
      import -window "$dialog" "$artifacts/window-fatal.png" 2>/dev/null
    fi
    xdotool windowfocus --sync "$dialog" key Return 2>/dev/null
  fi
  sleep 0.1
done
if [ $dialog_seen = 0 ]; then
  fail "no dialog for a fatal start-up failure"
else
  [ "$status" = 0 ] || fail "after the dialog taldrove ended with status $status"
fi

if [ $failures -ne 0 ]; then
  echo "--- probe stdout"; cat "$work/probe.out"; echo "--- probe stderr"; tail -20 "$work/probe.err"
  exit 1
fi
echo "window test passed; screenshots in $artifacts"
