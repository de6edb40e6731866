#!/usr/bin/env bash
# Builds the Debian package from an optimised build, installs it with apt-get
# on this machine, checks what it put where and that it runs, then removes it.
# Needs root (or sudo).   packaging/check_deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/package}
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

echo "package: building (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALDROVE_TESTS=OFF -DTALDROVE_BENCH=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/taldrove_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(realpath "$(ls "$build"/taldrove_*.deb)")  # apt-get takes a file only as a path
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get install -y -qq "$deb" >/dev/null
trap '"${sudo_cmd[@]}" apt-get remove -y -qq taldrove >/dev/null' EXIT

for f in /usr/bin/taldrove /usr/bin/taldrove-web /usr/share/applications/taldrove.desktop \
         /usr/share/icons/hicolor/scalable/apps/taldrove.svg \
         /usr/share/icons/hicolor/{16x16,32x32,48x48,256x256}/apps/taldrove.png; do
  [ -e "$f" ] || { echo "package: $f is missing"; exit 1; }
done
[ "$(dpkg-query -W -f='${Version}' taldrove)" = 1.0.0 ] || { echo "package: wrong version"; exit 1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate /usr/share/applications/taldrove.desktop; fi

# The installed web shell starts, answers with its token and stops on SIGTERM.
home=$(mktemp -d)
out=$(mktemp)
HOME=$home XDG_DATA_HOME=$home/data /usr/bin/taldrove-web >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do [ -s "$out" ] && break; sleep 0.1; done
url=$(head -1 "$out")
curl -fsS -o /dev/null "$url" || { echo "package: taldrove-web does not answer ($url)"; kill "$pid"; exit 1; }
kill -TERM "$pid"
wait "$pid"
rm -rf "$home" "$out"
echo "package: installed, checked and removed cleanly"
