# Generates the demo realm: key pair, settings and config.toml (init), and
# the realm's content (generate). Sourced by demo/realm.sh after common.sh.

# The 27 files a 3.3.5a installation needs, for one locale, in the shape the
# launcher validates: program files, Data/*.MPQ and the locale's MPQs.
install_files() {
  local l=$1
  printf '%s\n' Wow.exe WowError.exe Battle.net.dll dbghelp.dll DivxDecoder.dll ijl15.dll \
    msvcr80.dll Scan.dll unicows.dll Data/common.MPQ Data/common-2.MPQ Data/expansion.MPQ \
    Data/lichking.MPQ Data/patch.MPQ Data/patch-2.MPQ Data/patch-3.MPQ \
    "Data/$l/locale-$l.MPQ" "Data/$l/expansion-locale-$l.MPQ" "Data/$l/lichking-locale-$l.MPQ" \
    "Data/$l/patch-$l.MPQ" "Data/$l/patch-$l-2.MPQ" "Data/$l/patch-$l-3.MPQ" \
    "Data/$l/speech-$l.MPQ" "Data/$l/expansion-speech-$l.MPQ" "Data/$l/lichking-speech-$l.MPQ" \
    "Data/$l/backup-$l.MPQ" "Data/$l/base-$l.MPQ"
}

# A fake installation: every file holds a short text naming itself, so a
# profile's hard links and copies can be told apart from patch files.
make_fake_install() {
  local root=$1 rel
  mkdir -p "$root/Data/enUS"
  while IFS= read -r rel; do
    mkdir -p "$(dirname "$root/$rel")"
    printf 'fake:%s' "$rel" >"$root/$rel"
  done < <(install_files enUS)
  printf 'set realmlist logon.example.com\r\n' >"$root/Data/enUS/realmlist.wtf"
}

# Random bytes, so every patch file has its own digest.
random_file() {
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/urandom >"$1"
}

manifest_tool() {
  local tool=${manifest_tool_path:-${TALDROVE_MANIFEST_TOOL:-$repo_root/build/demo/bin/taldrove-manifest}}
  [ -x "$tool" ] || die "taldrove-manifest not found at $tool (build it: scripts/demo-build.sh, or pass --manifest-tool)"
  "$tool" "$@"
}

cmd_init() {
  local dir=$1
  mkdir -p "$dir"
  chmod 700 "$dir"
  local key="$dir/keys/manifest.key" pub="$dir/keys/manifest.pub"
  if [ ! -s "$key" ] || [ ! -s "$pub" ]; then
    say "making the demo realm's Ed25519 key pair in $dir/keys"
    mkdir -p "$dir/keys"
    chmod 700 "$dir/keys"
    rm -f "$key" "$pub"
    (umask 077 && manifest_tool keygen "$key" >"$pub.tmp")
    mv "$pub.tmp" "$pub"
  fi
  local pubkey
  pubkey=$(tr -d '[:space:]' <"$pub")
  [[ $pubkey =~ ^[0-9a-f]{64}$ ]] || die "keygen printed no public key (got '$pubkey')"

  local http_port=${TALDROVE_DEMO_HTTP_PORT:-8724} logon_port=${TALDROVE_DEMO_LOGON_PORT:-3724}
  if [ -f "$(settings_file "$dir")" ]; then
    # Keep the ports of an earlier init unless asked for others: the demo
    # build has them compiled in.
    # shellcheck disable=SC1090
    http_port=${TALDROVE_DEMO_HTTP_PORT:-$(. "$(settings_file "$dir")" && echo "$DEMO_HTTP_PORT")}
    # shellcheck disable=SC1090
    logon_port=${TALDROVE_DEMO_LOGON_PORT:-$(. "$(settings_file "$dir")" && echo "$DEMO_LOGON_PORT")}
  fi
  [[ $http_port =~ ^[0-9]+$ ]] && [ "$http_port" -ge 1 ] && [ "$http_port" -le 65535 ] || die "bad HTTP port '$http_port'"
  [[ $logon_port =~ ^[0-9]+$ ]] && [ "$logon_port" -ge 1 ] && [ "$logon_port" -le 65535 ] || die "bad logon port '$logon_port'"
  [ "$http_port" != "$logon_port" ] || die "the HTTP and logon ports must differ"

  make_client_zip "$dir/Taldrove_3.3.5a.zip"
  local client_sha
  client_sha=$(sha256sum "$dir/Taldrove_3.3.5a.zip" | cut -d' ' -f1)

  local base="http://127.0.0.1:$http_port"
  local settings
  settings=$(settings_file "$dir")
  # Sourced by the scripts, so every value is quoted for the shell (the
  # working folder's path may hold a space, '#' or '&').
  {
    echo "# Demo realm settings, written by demo/realm.sh init. The demo build compiles"
    echo "# these in; change the ports with TALDROVE_DEMO_HTTP_PORT / TALDROVE_DEMO_LOGON_PORT"
    echo "# and run init (and the demo build) again."
    printf 'DEMO_HTTP_PORT=%q\n' "$http_port"
    printf 'DEMO_LOGON_PORT=%q\n' "$logon_port"
    printf 'DEMO_PUBKEY=%q\n' "$pubkey"
    printf 'DEMO_WEBSITE_BASE=%q\n' "$base"
    printf 'DEMO_LOGON_ADDRESS=%q\n' "127.0.0.1:$logon_port"
    printf 'DEMO_COMMUNITY_CHAT_URL=%q\n' "$base/community"
    printf 'DEMO_CLIENT_SHA256=%q\n' "$client_sha"
    printf 'DEMO_CONFIG=%q\n' "$dir/config.toml"
  } >"$settings.tmp"
  mv "$settings.tmp" "$settings"

  fill_template "$demo_src/config.toml.in" "$dir/config.toml.tmp" "WEBSITE_BASE=$base" "PUBKEY=$pubkey"
  # Only rewrite when it changed, so the demo build does not relink for nothing.
  if cmp -s "$dir/config.toml.tmp" "$dir/config.toml"; then
    rm -f "$dir/config.toml.tmp"
  else
    mv "$dir/config.toml.tmp" "$dir/config.toml"
  fi
  say "settings in $settings"
}

# One add-on archive shaped like a source repository's branch archive: a root
# folder <Repo>-<branch>/ holding either the add-on itself (a .toc at its top)
# or one folder per add-on.
make_addon_zip() {
  local out=$1 top=$2 title=$3
  shift 3
  local tmp
  tmp=$(mktemp -d)
  mkdir -p "$tmp/$top"
  printf '# %s\n\nDemo copy of the add-on for the Taldrove demo realm.\n' "$title" >"$tmp/$top/README.md"
  local folder
  for folder in "$@"; do
    local at="$tmp/$top/$folder" name=$folder
    if [ "$folder" = . ]; then
      at="$tmp/$top"
      name=${top%-*}
    fi
    mkdir -p "$at"
    printf '## Interface: 30300\n## Title: %s\n## Notes: %s (demo)\n## Version: 3.3.5-demo\n\n%s.lua\n' \
      "$name" "$title" "$name" >"$at/$name.toc"
    printf -- '-- %s for the Taldrove demo realm.\nlocal addonName = ...\nprint(addonName .. " loaded")\n' \
      "$name" >"$at/$name.lua"
  done
  (cd "$tmp" && zip -qrX "$out" "$top")
  rm -rf "$tmp"
}

make_addons() {
  local dir=$1
  mkdir -p "$dir"
  rm -f "$dir"/*.zip
  make_addon_zip "$dir/details-master.zip" Details-master "Details! Damage Meter" \
    Details Details_TinyThreat Details_EncounterDetails
  make_addon_zip "$dir/dbm-master.zip" DBM-master "Deadly Boss Mods" \
    DBM-Core DBM-Icecrown DBM-Ulduar DBM-Coliseum
  # QuestHelper's repository has its .toc at the top: it installs into a
  # folder named after the .toc.
  make_addon_zip "$dir/questhelper-master.zip" QuestHelper-master "QuestHelper" .
  make_addon_zip "$dir/bagnon-master.zip" Bagnon-master "Bagnon" \
    Bagnon Bagnon_GuildBank Bagnon_VoidStorage
  make_addon_zip "$dir/atlasloot-main.zip" AtlasLoot-main "AtlasLoot Enhanced" AtlasLoot
}

# The full client archive: a small but complete fake installation under one
# top folder, as a realm's own client download would be. Its bytes depend on
# nothing but this script (fixed order, times, modes), so its SHA-256 can be
# compiled into the demo build and the launcher checks what it downloads.
make_client_zip() {
  local out=$1 tmp top="World of Warcraft 3.3.5a"
  tmp=$(mktemp -d)
  make_fake_install "$tmp/$top"
  find "$tmp/$top" -type f -exec chmod 644 {} + -exec touch -h -d '2010-06-22 00:00:00 UTC' {} +
  rm -f "$out.tmp"
  (cd "$tmp" && find "$top" -type f | LC_ALL=C sort | TZ=UTC zip -qX -D "$out.tmp" -@)
  rm -rf "$tmp"
  mv "$out.tmp" "$out"
}

# Builds and signs one realm's manifest over the files in $files_dir.
make_manifest() {
  local dir=$1 files_dir=$2 url=$3 server_id=$4 out=$5
  shift 5
  local realmlist=127.0.0.1
  # The 3.3.5a client assumes port 3724 unless the realm list names another.
  [ "$DEMO_LOGON_PORT" = 3724 ] || realmlist="127.0.0.1:$DEMO_LOGON_PORT"
  mkdir -p "$(dirname "$out")"
  manifest_tool build --dir "$files_dir" --base-url "$url" --server-id "$server_id" \
    --client-version 3.3.5a --realmlist "$realmlist" --locale enUS \
    --min-launcher-version 1.0.0 "$@" >"$out.unsigned"
  manifest_tool sign --key "$dir/keys/manifest.key" "$out.unsigned" >"$out.tmp"
  manifest_tool verify --pubkey "$DEMO_PUBKEY" "$out.tmp" >/dev/null || die "the signed manifest $out does not verify"
  rm -f "$out.unsigned"
  mv "$out.tmp" "$out"
}

cmd_generate() {
  local dir=$1 realm=$2 force=$3
  load_settings "$dir"
  local stamp="$realm/.generated"
  if [ "$force" != 1 ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$DEMO_PUBKEY $DEMO_HTTP_PORT $DEMO_LOGON_PORT $DEMO_CLIENT_SHA256" ]; then
    say "realm content already in $realm (pass --force to make it anew)"
    return 0
  fi
  if realm_running "$realm"; then die "the demo realm in $realm is running; stop it first"; fi

  say "generating the demo realm in $realm"
  rm -rf "$realm/www" "$realm/install" "$realm/run" "$stamp"
  mkdir -p "$realm/www" "$realm/logs" "$realm/run" "$realm/data"
  local www="$realm/www"

  make_fake_install "$realm/install/World of Warcraft 3.3.5a"

  # The main realm's patch set: one file large enough to be fetched in
  # parallel byte ranges, two small ones, and an optional texture pack.
  local files="$www/patches/files"
  random_file "$files/Data/patch-4.MPQ" $((12 * 1024 * 1024))
  random_file "$files/Data/enUS/patch-enUS-4.MPQ" $((3 * 1024 * 1024))
  random_file "$files/Data/patch-5.MPQ" $((256 * 1024 + 17))
  random_file "$files/Data/patch-H.MPQ" $((5 * 1024 * 1024))
  # Delta files for the files of 4 MiB or more; build never lists them.
  manifest_tool chunk --dir "$files" >/dev/null
  make_manifest "$dir" "$files" "$DEMO_WEBSITE_BASE/patches/files" taldrove-demo \
    "$www/patches/latest/manifest.json" --optional 'Data/patch-H.MPQ'

  # The test realm's smaller patch set.
  local ptr="$www/ptr/files"
  random_file "$ptr/Data/patch-4.MPQ" $((1024 * 1024))
  random_file "$ptr/Data/patch-P.MPQ" $((512 * 1024))
  make_manifest "$dir" "$ptr" "$DEMO_WEBSITE_BASE/ptr/files" taldrove-demo-ptr \
    "$www/ptr/latest/manifest.json"

  mkdir -p "$www/news" "$www/api"
  fill_template "$demo_src/site/news.json.in" "$www/news/api.json" "WEBSITE_BASE=$DEMO_WEBSITE_BASE"
  cp "$demo_src/site/server-status.json" "$www/api/server-status.json"
  cp "$demo_src/site/index.html" "$demo_src/site/site.html" "$www/"
  cp "$dir/Taldrove_3.3.5a.zip" "$www/Taldrove_3.3.5a.zip"
  make_addons "$www/addons"

  write_nginx_conf "$realm"
  echo "$DEMO_PUBKEY $DEMO_HTTP_PORT $DEMO_LOGON_PORT $DEMO_CLIENT_SHA256" >"$stamp"
  say "realm ready: install at $realm/install/World of Warcraft 3.3.5a"
}

write_nginx_conf() {
  local realm=$1 user_line="" server
  # As root, nginx would hand its workers to "nobody", who cannot read a
  # realm folder under root's home; the demo serves only this folder on
  # loopback, so the workers keep the invoking user.
  if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
  # The realm's path stands inside double quotes there: escape what nginx
  # reads specially in them.
  local quoted=${realm//\\/\\\\}
  quoted=${quoted//\"/\\\"}
  # The realm's own locations go into the template the tests and benchmarks
  # fill too, so all three meet the same nginx.
  fill_template "$demo_src/nginx-realm.conf.in" "$realm/nginx-realm.conf" "REALM=$quoted"
  server=$(<"$realm/nginx-realm.conf")
  rm -f "$realm/nginx-realm.conf"
  fill_template "$demo_src/nginx.conf.in" "$realm/nginx.conf" \
    "MAIN=$user_line" "RUN=$quoted/run" "LOGS=$quoted/logs" "ROOT=$quoted/www" \
    "PORT=$DEMO_HTTP_PORT" "HTTP=" "SERVER=$server"
}
