# Starts and stops the demo realm's processes: nginx (the website, patches and
# archives), the account service behind it and the logon listener. Each runs
# from the realm folder with its own pid file. Sourced by demo/realm.sh.

realm_running() {
  local realm=$1 f
  for f in nginx register logon; do
    if [ -f "$realm/run/$f.pid" ] && pid_is_ours "$(cat "$realm/run/$f.pid")" "$realm"; then return 0; fi
  done
  return 1
}

# wait_until PID COMMAND [ARG...]: waits (up to ~10 s) until the command
# succeeds, or the process PID has died.
wait_until() {
  local pid=$1 i
  shift
  for i in $(seq 100); do
    if "$@"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# An http answer from the realm's status address.
http_answers() { curl -fsS -o /dev/null "http://127.0.0.1:$1/api/server-status"; }

start_logon() {
  local realm=$1
  local pidf="$realm/run/logon.pid"
  if [ -f "$pidf" ] && pid_is_ours "$(cat "$pidf")" "$realm"; then return 0; fi
  logon_port_free
  # The realm folder rides along on the command line so stop can tell this
  # process from an unrelated one that got the same pid.
  node "$demo_src/services/logon-listener.mjs" 127.0.0.1 "$DEMO_LOGON_PORT" "$realm" \
    >>"$realm/logs/logon.log" 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$pidf"
  wait_until "$pid" port_in_use "$DEMO_LOGON_PORT" || {
    tail -n 5 "$realm/logs/logon.log" >&2
    die "the logon listener did not start"
  }
}

logon_port_free() {
  if port_in_use "$DEMO_LOGON_PORT"; then
    die "port $DEMO_LOGON_PORT is in use: another demo realm (./scripts/start.sh or a test run) or a logon server is running"
  fi
}

stop_logon() { stop_pidfile "$1/run/logon.pid" "$1"; }

cmd_start() {
  local dir=$1 realm=$2
  load_settings "$dir"
  [ -f "$realm/nginx.conf" ] || die "no realm content in $realm (run: demo/realm.sh generate)"
  command -v nginx >/dev/null || die "nginx is not installed (run: scripts/setup.sh)"
  command -v node >/dev/null || die "node is not installed (run: scripts/setup.sh)"
  if realm_running "$realm"; then die "the demo realm in $realm is already running (demo/realm.sh stop)"; fi
  if port_in_use "$DEMO_HTTP_PORT"; then
    die "port $DEMO_HTTP_PORT is in use: another demo realm (./scripts/start.sh or a test run) or another server is running"
  fi
  # Both ports before anything starts, so a busy one leaves nothing running.
  logon_port_free
  mkdir -p "$realm/logs" "$realm/run" "$realm/data"
  # Settings may have changed since the content was made (another user, root).
  write_nginx_conf "$realm"

  # Whatever ends this start early (a die included) stops what it started.
  trap "cmd_stop $(printf '%q %q' "$dir" "$realm")" EXIT
  node "$demo_src/services/register-service.mjs" "$realm/run/register.sock" "$realm/data/accounts.json" \
    >>"$realm/logs/register.log" 2>&1 </dev/null &
  echo $! >"$realm/run/register.pid"

  # -e keeps even nginx's first log lines out of the system log folder.
  nginx -p "$realm/" -c "$realm/nginx.conf" -e "$realm/logs/error.log" >>"$realm/logs/nginx.out" 2>&1 </dev/null &
  local nginx_pid=$!
  echo "$nginx_pid" >"$realm/run/nginx.pid"

  if ! wait_until "$nginx_pid" http_answers "$DEMO_HTTP_PORT"; then
    tail -n 5 "$realm/logs/error.log" "$realm/logs/nginx.out" >&2 2>/dev/null || true
    die "nginx did not start"
  fi
  if ! wait_until "$(cat "$realm/run/register.pid")" test -S "$realm/run/register.sock"; then
    tail -n 5 "$realm/logs/register.log" >&2
    die "the account service did not start"
  fi
  start_logon "$realm"
  trap - EXIT
  say "realm up: website $DEMO_WEBSITE_BASE, logon $DEMO_LOGON_ADDRESS"
}

cmd_stop() {
  local dir=$1 realm=$2
  stop_logon "$realm"
  stop_pidfile "$realm/run/nginx.pid" "$realm"
  stop_pidfile "$realm/run/register.pid" "$realm"
  rm -f "$realm/run/register.sock"
}
