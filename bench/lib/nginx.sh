# Sourced by the benchmark scripts: Debian's nginx serving a folder on a free
# loopback port, in the foreground of a working folder of the script's own.
#
#   nginx_start WORK PROBE SERVER [HTTP]
# serves WORK/www, with the directives SERVER added to its server block and
# HTTP to its http block, and waits until GET /PROBE answers. Sets nginx_pid
# and nginx_port; on failure prints nginx's error log and returns 1.
# nginx_stop ends it (safe to call when nothing runs, e.g. from a trap).

nginx_pid=
nginx_port=

nginx_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=demo/lib/fill_template.sh
. "$nginx_lib/../../demo/lib/fill_template.sh"

nginx_try() {
  local work=$1 probe=$2 server=$3 http=$4 port=$5
  mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
  # The demo realm's template, which the tests fill too. Paths stand inside
  # double quotes there.
  local quoted=${work//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  fill_template "$nginx_lib/../../demo/nginx.conf.in" "$work/nginx/nginx.conf" \
    "MAIN=" "RUN=$quoted/nginx/tmp" "LOGS=$quoted/nginx/logs" "ROOT=$quoted/www" "PORT=$port" \
    "HTTP=  access_log off;
  $http" "SERVER=    $server"
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null -I "http://127.0.0.1:$port/$probe" && return 0
    kill -0 "$nginx_pid" 2>/dev/null || { nginx_pid=; return 1; }
    sleep 0.1
  done
  nginx_stop
  return 1
}

nginx_start() {
  local candidate
  for _ in $(seq 20); do
    candidate=$(shuf -i 20000-60000 -n 1)
    if nginx_try "$1" "$2" "$3" "${4:-}" "$candidate"; then nginx_port=$candidate; return 0; fi
  done
  echo "nginx did not start" >&2
  cat "$1/nginx/logs/error.log" >&2 2>/dev/null || true
  return 1
}

nginx_stop() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  fi
  nginx_pid=
}
