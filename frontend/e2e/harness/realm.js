// The demo realm as the tests see it: generated fresh for each run into the
// run's scratch folder (signed with the demo build's key), started once by the
// global set-up and stopped by its teardown.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { demoBinDir, demoWorkDir, realmScript, runRoot } from './paths.js';

function realmCommand(args) {
  const r = spawnSync(realmScript(), args, { encoding: 'utf8' });
  if (r.error) throw new Error(`demo/realm.sh ${args[0]}: ${r.error.message}`);
  if (r.status !== 0) {
    throw new Error(`demo/realm.sh ${args.join(' ')} failed (${r.status}):\n${r.stdout}${r.stderr}`);
  }
  return r.stdout;
}

// KEY=VALUE lines of the working folder's settings.env.
export function readSettings(dir = demoWorkDir()) {
  const file = path.join(dir, 'settings.env');
  if (!fs.existsSync(file)) {
    throw new Error(`no demo settings at ${file}: build the demo build first (scripts/demo-build.sh)`);
  }
  const settings = {};
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const m = /^([A-Z0-9_]+)=(.*)$/.exec(line.trim());
    if (m) settings[m[1]] = m[2];
  }
  return settings;
}

export class Realm {
  constructor(root = path.join(runRoot(), 'realm'), dir = demoWorkDir()) {
    this.dir = dir;
    this.root = root;
    const s = readSettings(dir);
    this.websiteBase = s.DEMO_WEBSITE_BASE;
    this.logonAddress = s.DEMO_LOGON_ADDRESS;
    this.pubkey = s.DEMO_PUBKEY;
    this.clientSha256 = s.DEMO_CLIENT_SHA256;
    this.installDir = path.join(root, 'install', 'World of Warcraft 3.3.5a');
    this.www = path.join(root, 'www');
    this.accountsFile = path.join(root, 'data', 'accounts.json');
    this.accessLog = path.join(root, 'logs', 'access.log');
  }

  #args(command) {
    return [command, '--dir', this.dir, '--realm', this.root];
  }

  generate() {
    realmCommand([...this.#args('generate'), '--manifest-tool', path.join(demoBinDir(), 'taldrove-manifest')]);
  }

  start() {
    realmCommand(this.#args('start'));
  }

  stop() {
    realmCommand(this.#args('stop'));
  }

  stopLogon() {
    realmCommand(this.#args('logon-stop'));
  }

  startLogon() {
    realmCommand(this.#args('logon-start'));
  }

  // The manifest (the signed envelope's "manifest") the realm serves for a realm id.
  manifest(serverId) {
    const rel = serverId === 'taldrove-demo-ptr' ? 'ptr/latest/manifest.json' : 'patches/latest/manifest.json';
    return JSON.parse(fs.readFileSync(path.join(this.www, rel), 'utf8')).manifest;
  }

  news() {
    return JSON.parse(fs.readFileSync(path.join(this.www, 'news', 'api.json'), 'utf8'));
  }

  status() {
    return JSON.parse(fs.readFileSync(path.join(this.www, 'api', 'server-status.json'), 'utf8'));
  }

  // Takes a served file away until the returned function puts it back, so a
  // test can show what the launcher does when the realm answers 404.
  hide(rel) {
    const file = path.join(this.www, rel);
    const away = `${file}.hidden`;
    fs.renameSync(file, away);
    return () => fs.renameSync(away, file);
  }

  // Makes nginx serve a served file as a new version (its modification time,
  // and so its ETag and Last-Modified, move a day on) until the returned
  // function puts the old time back.
  republish(rel) {
    const file = path.join(this.www, rel);
    const { atime, mtime } = fs.statSync(file);
    const later = new Date(mtime.getTime() + 86_400_000);
    fs.utimesSync(file, later, later);
    return () => fs.utimesSync(file, atime, mtime);
  }

  // nginx's access log lines for one path (method, path, status, bytes, range).
  requests(urlPath) {
    if (!fs.existsSync(this.accessLog)) return [];
    return fs
      .readFileSync(this.accessLog, 'utf8')
      .split('\n')
      .filter((l) => l.includes(` ${urlPath} `))
      .map((l) => {
        const m = /"(\w+) (\S+) [^"]*" (\d{3}) (\d+)/.exec(l);
        return m ? { method: m[1], path: m[2], status: Number(m[3]), bytes: Number(m[4]) } : null;
      })
      .filter(Boolean);
  }
}
