#!/usr/bin/env bash
# The README's first command: does all set-up, builds the demo build, starts
# the local demo realm and opens the launcher against it — the window when a
# display is available, otherwise the loopback web shell with the address to
# open in a browser. Ctrl-C stops the launcher and the realm.
#
#   ./scripts/start.sh          window if $DISPLAY or $WAYLAND_DISPLAY is set
#   ./scripts/start.sh --web    always the web shell (TALDROVE_WEB_PORT picks the port)
#   ./scripts/start.sh --window always the window
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mode=auto
case ${1:-} in
  "") ;;
  --web) mode=web ;;
  --window) mode=window ;;
  -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
  *) echo "start: unknown option $1 (try --help)" >&2; exit 2 ;;
esac
if [ "$mode" = auto ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then mode=window; else mode=web; fi
fi

export TALDROVE_DEMO_DIR=${TALDROVE_DEMO_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/taldrove-demo}
demo_dir=$TALDROVE_DEMO_DIR
build=${TALDROVE_DEMO_BUILD:-$root/build/demo}
started=$(date +%s)

"$root/scripts/setup.sh"
"$root/scripts/demo-build.sh"
"$root/demo/realm.sh" generate --dir "$demo_dir" --manifest-tool "$build/bin/taldrove-manifest"

stopped=0
stop_realm() {
  [ "$stopped" = 0 ] || return 0
  stopped=1
  "$root/demo/realm.sh" stop --dir "$demo_dir" || true
  echo "start: demo realm stopped"
}
trap stop_realm EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$root/demo/realm.sh" start --dir "$demo_dir"

# The demo keeps the player's side in its working folder too: profiles,
# manifest state, and a Wine prefix of its own whose D: drive holds the demo
# installation, so the launcher's search finds it and nothing the demo does
# touches the player's own files or Wine prefix.
player="$demo_dir/player"
install="$demo_dir/realm/install/World of Warcraft 3.3.5a"
mkdir -p "$player/data" "$player/wine/dosdevices"
ln -sfn "$demo_dir/realm/install" "$player/wine/dosdevices/d:"
export XDG_DATA_HOME="$player/data"
export WINEPREFIX="$player/wine"
# A fresh Wine prefix would offer to install Mono and Gecko; the demo's
# Wow.exe needs neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

. "$demo_dir/settings.env"
cat <<MSG

start: ready after $(($(date +%s) - started)) s.
start: demo realm   $DEMO_WEBSITE_BASE  (logon server $DEMO_LOGON_ADDRESS)
start: demo install $install
start: launcher data $XDG_DATA_HOME
start: try: pick the demo install in the settings dialog (it is also found by the
start:      search), press "Install for this realm" and watch the sync; then the
start:      Addons, News and Connect tabs. Play needs Wine (apt-get install wine).
MSG

if [ "$mode" = window ]; then
  echo "start: opening the launcher window (close it or press Ctrl-C to stop)"
  "$build/bin/taldrove"
else
  echo "start: no display: starting the web shell; open the address below in a browser."
  echo "start: press Ctrl-C to stop."
  "$build/bin/taldrove-web"
fi
