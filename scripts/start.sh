#!/usr/bin/env bash
# Does all set-up, builds the launcher and starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh"
cmake --preset release >/dev/null
cmake --build --preset release

bin="$root/build/release/bin"
cat <<'MSG'
start: the launcher's window and the local demo realm are not built yet.
start: running what exists: the backend through taldrove-cli (start-up, then
start: GetBranding and GetServers over the operation table the window will use).
MSG
"$bin/taldrove-cli" GetBranding
"$bin/taldrove-cli" GetServers
