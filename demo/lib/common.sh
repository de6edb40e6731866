# Shared by the demo realm scripts: where things live and how settings are kept.
# Sourced, never run.

demo_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repo_root=$(cd "$demo_src/.." && pwd)
# shellcheck source=demo/lib/fill_template.sh
. "$demo_src/lib/fill_template.sh"

die() { echo "demo: $*" >&2; exit 1; }
say() { echo "demo: $*"; }

# The working folder holds the key pair, the generated config.toml and (by
# default) the realm's content. It lives outside the repository so nothing
# generated or secret can be committed by accident.
default_work_dir() {
  local cache=${XDG_CACHE_HOME:-}
  if [ -z "$cache" ]; then
    [ -n "${HOME:-}" ] || die "neither XDG_CACHE_HOME nor HOME is set; pass --dir"
    cache=$HOME/.cache
  fi
  echo "$cache/taldrove-demo"
}

# Absolute form of a path that may not exist yet.
abs_path() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
  esac
}


# Settings written by `init` and read by every later step (and by the demo
# build): ports, addresses and the public key compiled into the demo build.
settings_file() { echo "$1/settings.env"; }

load_settings() {
  local f
  f=$(settings_file "$1")
  [ -f "$f" ] || die "no demo settings in $1 (run: demo/realm.sh init --dir $1)"
  # shellcheck disable=SC1090
  . "$f"
}

# True when something accepts TCP connections on 127.0.0.1:$1.
port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The process with this pid is alive and its command line mentions $2 (guards
# against a recycled pid after a crash or reboot).
pid_is_ours() {
  local pid=$1 marker=$2
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$marker"
}

# Stops the process recorded in a pid file (SIGTERM, then SIGKILL after ~5 s)
# and removes the file.
stop_pidfile() {
  local file=$1 marker=$2 pid i
  [ -f "$file" ] || return 0
  pid=$(cat "$file" 2>/dev/null || true)
  if pid_is_ours "$pid" "$marker"; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 50); do
      pid_is_ours "$pid" "$marker" || break
      sleep 0.1
    done
    if pid_is_ours "$pid" "$marker"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$file"
}
