#!/usr/bin/env bash
# The local demo realm: a realm service made of real parts on 127.0.0.1.
#
#   demo/realm.sh init      [--dir DIR] [--manifest-tool PATH]
#       key pair, settings.env and the demo build's config.toml in DIR
#   demo/realm.sh generate  [--dir DIR] [--realm REALM] [--manifest-tool PATH] [--force]
#       the realm's content in REALM: fake installation, signed patch sets,
#       news, status, client and add-on archives, nginx.conf
#   demo/realm.sh start|stop [--dir DIR] [--realm REALM]
#       nginx, the account service and the logon listener (in the background)
#   demo/realm.sh logon-start|logon-stop [--dir DIR] [--realm REALM]
#       only the logon listener, to show a realm whose logon server is down
#
# DIR defaults to $TALDROVE_DEMO_DIR, else ~/.cache/taldrove-demo; REALM to
# DIR/realm. Ports: TALDROVE_DEMO_HTTP_PORT (8724) and TALDROVE_DEMO_LOGON_PORT
# (3724), read by init.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/lib/common.sh"
. "$here/lib/generate.sh"
. "$here/lib/serve.sh"

# The comment block at the top of this file is the usage text.
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"; exit "${1:-2}"; }

[ $# -ge 1 ] || usage
command=$1
shift
dir=${TALDROVE_DEMO_DIR:-}
realm=""
force=0
manifest_tool_path=""
while [ $# -gt 0 ]; do
  case $1 in
    --dir) dir=${2:?--dir needs a folder}; shift 2 ;;
    --realm) realm=${2:?--realm needs a folder}; shift 2 ;;
    --manifest-tool) manifest_tool_path=${2:?--manifest-tool needs a path}; shift 2 ;;
    --force) force=1; shift ;;
    -h|--help) usage 0 ;;
    *) die "unknown option $1" ;;
  esac
done
[ -n "$dir" ] || dir=$(default_work_dir)
dir=$(abs_path "$dir")
[ -n "$realm" ] || realm=$dir/realm
realm=$(abs_path "$realm")
[ -z "$manifest_tool_path" ] || manifest_tool_path=$(abs_path "$manifest_tool_path")

case $command in
  init) cmd_init "$dir" ;;
  generate) cmd_generate "$dir" "$realm" "$force" ;;
  start) cmd_start "$dir" "$realm" ;;
  stop) cmd_stop "$dir" "$realm" ;;
  logon-start) load_settings "$dir"; start_logon "$realm" ;;
  logon-stop) stop_logon "$realm" ;;
  -h|--help|help) usage 0 ;;
  *) die "unknown command $command" ;;
esac
