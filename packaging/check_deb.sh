#!/usr/bin/env bash
# Builds the Debian package from an optimised build, installs it with apt-get
# on this machine, checks what it put where and that it runs, then removes it.
# Needs root (or sudo).   packaging/check_deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The installed web shell starts, answers with its token and stops on
# SIGTERM. Run in a namespace with only loopback and with the tests'
# environment, so its start-up check cannot reach out.
if [ "${1:-}" = --check-web-shell ]; then
  work=$2
  mapfile -t test_env < <(grep -E '^[A-Za-z_][A-Za-z0-9_]*=' "$root/tests/test.env")
  env "${test_env[@]}" HOME="$work/home" XDG_DATA_HOME="$work/home/data" /usr/bin/taldrove-web >"$work/web.out" 2>&1 &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do [ -s "$work/web.out" ] && break; sleep 0.1; done
  url=$(head -1 "$work/web.out")
  if ! curl -fsS -o /dev/null "$url"; then
    echo "package: taldrove-web does not answer ($url)"
    cat "$work/web.out"
    exit 1
  fi
  kill -TERM "$pid"
  wait "$pid" || { echo "package: taldrove-web did not stop cleanly on SIGTERM (status $?)"; exit 1; }
  trap - EXIT
  exit 0
fi

build=${1:-$root/build/package}
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

work=$(mktemp -d)
installing=0
# Removes the package (also after a failed or interrupted install) and the
# temporary files, whichever way the check ends.
cleanup() {
  local status=$?
  if [ "$installing" = 1 ]; then
    "${sudo_cmd[@]}" apt-get remove -y -qq taldrove >/dev/null || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "package: building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALDROVE_TESTS=OFF -DTALDROVE_BENCH=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/taldrove_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(realpath "$(ls "$build"/taldrove_*.deb)")  # apt-get takes a file only as a path
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends

export DEBIAN_FRONTEND=noninteractive
installing=1
# Waits for a dpkg lock that another apt run holds instead of failing.
"${sudo_cmd[@]}" apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$deb" >/dev/null

for f in /usr/bin/taldrove /usr/bin/taldrove-web /usr/share/applications/taldrove.desktop \
         /usr/share/icons/hicolor/scalable/apps/taldrove.svg \
         /usr/share/icons/hicolor/{16x16,32x32,48x48,256x256}/apps/taldrove.png; do
  [ -e "$f" ] || { echo "package: $f is missing"; exit 1; }
done
[ "$(dpkg-query -W -f='${Version}' taldrove)" = 1.0.0 ] || { echo "package: wrong version"; exit 1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate /usr/share/applications/taldrove.desktop; fi

mkdir -p "$work/home"
"$root/scripts/loopback-only.sh" "$root/packaging/check_deb.sh" --check-web-shell "$work"
echo "package: installed, checked and removed cleanly"
