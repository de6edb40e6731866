# Shared by the window test scripts (sourced after they are under Xvfb).
# Makes the test's folder ($work) and keeps there what WebKit and GTK write
# under HOME and the XDG folders; gives fail and wait_line.

work=$(mktemp -d)
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/run NO_AT_BRIDGE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The probe exits with _exit; leak checks would only see WebKit's globals.
export ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# wait_line FILE REGEX SECONDS
wait_line() {
  local end=$((SECONDS + $3))
  while [ $SECONDS -lt $end ]; do
    grep -Eq "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# wait_window SECONDS SEARCH-ARGS...: prints the first visible window that
# `xdotool search SEARCH-ARGS` finds, asking again until one shows or SECONDS
# pass. A search that meets a window being destroyed (another process's, just
# ended) dies with BadWindow; that is one more try, not an empty answer.
wait_window() {
  local end=$((SECONDS + $1)) id
  shift
  while [ $SECONDS -lt $end ]; do
    id=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  return 1
}
