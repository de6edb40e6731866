#!/usr/bin/env bash
# Builds the demo build: a release build whose compiled-in config.toml and
# build settings point at the local demo realm (demo/realm.sh). It lives in
# its own build folder (build/demo, or $TALDROVE_DEMO_BUILD) so the other
# builds keep the repository's configuration. Safe to run again: it only
# rebuilds what changed.
#
# The demo key pair and settings live in the demo working folder
# ($TALDROVE_DEMO_DIR, else ~/.cache/taldrove-demo); this script makes them on
# first use.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=${TALDROVE_DEMO_BUILD:-$root/build/demo}
demo_dir=${TALDROVE_DEMO_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/taldrove-demo}

configure() {
  # Release: the demo and the browser tests need speed, not sanitizers.
  cmake --preset release -B "$build" -D TALDROVE_TESTS=OFF -D TALDROVE_BENCH=OFF "$@" >/dev/null
}

# The operator's tool makes the key pair the configuration needs, so it is
# built first.
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "demo-build: configuring $build"
  configure
fi
cmake --build "$build" --target taldrove-manifest
"$root/demo/realm.sh" init --dir "$demo_dir" --manifest-tool "$build/bin/taldrove-manifest"

# shellcheck disable=SC1091
. "$demo_dir/settings.env"
configure -D "TALDROVE_CONFIG=$DEMO_CONFIG" \
  -D "TALDROVE_WEBSITE_BASE=$DEMO_WEBSITE_BASE" \
  -D "TALDROVE_LOGON_ADDRESS=$DEMO_LOGON_ADDRESS" \
  -D "TALDROVE_COMMUNITY_CHAT_URL=$DEMO_COMMUNITY_CHAT_URL" \
  -D "TALDROVE_CLIENT_SHA256=$DEMO_CLIENT_SHA256"
echo "demo-build: building $build"
cmake --build "$build"
echo "demo-build: done: $build/bin (realm settings in $demo_dir/settings.env)"
