// The road of one installation through the bridge: find and validate the
// demo install, make a profile, sync it from the demo realm, start the game.
import {
  call,
  dirname,
  exists,
  expect,
  gameStart,
  join,
  readJson,
  readText,
  recordEvents,
  rejection,
  sameFile,
  sha256File,
  startLauncher,
  test,
} from './harness/index.js';

const REALM = 'taldrove-demo';

interface Server {
  id: string;
  name: string;
  manifestUrl: string;
  newsFeedUrl: string;
}
interface Profile {
  serverId: string;
  root: string;
  locale: string;
  exists: boolean;
}
interface StartPayload {
  file: string;
  totalSize: number;
  index: number;
  ofTotal: number;
}
interface ProgressPayload {
  file: string;
  downloaded: number;
  total: number;
  bytesPerSec: number;
  overallPct: number;
}

test('install for the demo realm, sync it and play', async ({ page, realm, launcher }) => {
  const servers = await call<Server[]>(page, 'GetServers');
  expect(servers.map((s) => s.id)).toEqual([REALM, 'taldrove-demo-ptr']);
  expect(servers[0].manifestUrl).toBe(`${realm.websiteBase}/patches/latest/manifest.json`);

  // The search finds the demo install on the Wine prefix's D: drive.
  expect(await call(page, 'DetectInstalls')).toContainEqual({ root: launcher.detectedInstallDir, locale: 'enUS' });
  expect(await call(page, 'ValidateInstall', realm.installDir)).toEqual({ root: realm.installDir, locale: 'enUS' });

  const profile = await call<Profile>(page, 'CreateProfile', REALM, realm.installDir);
  expect(profile).toMatchObject({ serverId: REALM, locale: 'enUS', exists: true });
  expect(dirname(profile.root)).toBe(launcher.profilesRoot);
  // Base files are hard links into the player's installation, not copies.
  expect(sameFile(join(profile.root, 'Wow.exe'), join(realm.installDir, 'Wow.exe'))).toBe(true);

  const manifest = realm.manifest(REALM);
  const all = manifest.files ?? [];
  const big = all.find((f) => f.required && f.size >= 8 * 1024 * 1024);
  expect(big, 'the demo patch set has a required file of 8 MiB or more').toBeDefined();
  const bigPath = new URL(big!.url).pathname;
  const earlierRequests = realm.requests(bigPath).length;

  const events = await recordEvents(page, [
    'status:message',
    'download:start',
    'download:progress',
    'download:done',
    'download:error',
  ]);
  await call(page, 'SyncServer', REALM, false);

  const required = all.filter((f) => f.required);
  const optional = all.filter((f) => !f.required);
  expect(required.length).toBeGreaterThanOrEqual(3);
  expect(optional.length).toBeGreaterThanOrEqual(1);

  const log = await events.all();
  const statuses = log.filter((e) => e.name === 'status:message').map((e) => e.payload);
  expect(statuses[0]).toBe(`Syncing Taldrove Demo \u2014 ${all.length} files`);
  expect(statuses.at(-1)).toBe('Sync complete');
  expect(await events.named('download:error')).toEqual([]);

  // Files are fetched side by side: each is started and done once, in any order.
  const byFile = (a: { file: string }, b: { file: string }) => a.file.localeCompare(b.file);
  const starts = await events.named<StartPayload>('download:start');
  expect([...starts].sort(byFile)).toEqual(
    required.map((f, i) => ({ file: f.path, totalSize: f.size, index: i + 1, ofTotal: required.length })).sort(byFile),
  );
  const dones = await events.named<{ file: string }>('download:done');
  expect([...dones].sort(byFile)).toEqual(required.map((f) => ({ file: f.path })).sort(byFile));
  // Progress comes only between a file's start and its done, for that file.
  for (const f of required) {
    const at = (name: string) =>
      log.findIndex((e) => e.name === name && (e.payload as { file: string }).file === f.path);
    const first = at('download:start');
    const done = at('download:done');
    expect(first).toBeLessThan(done);
    log.forEach((e, i) => {
      if (e.name !== 'download:progress') return;
      const p = e.payload as ProgressPayload;
      if (p.file !== f.path) return;
      expect(i).toBeGreaterThan(first);
      expect(i).toBeLessThan(done);
      expect(p.total).toBe(f.size);
      expect(p.overallPct).toBeGreaterThanOrEqual(0);
      expect(p.overallPct).toBeLessThanOrEqual(100);
    });
  }

  // Every required file is in the profile with its digest; the optional pack is not.
  for (const f of required) expect(sha256File(join(profile.root, f.path)), f.path).toBe(f.sha256);
  for (const f of optional) expect(exists(join(profile.root, f.path)), f.path).toBe(false);
  // The player's installation is untouched.
  for (const f of all) expect(exists(join(realm.installDir, f.path)), f.path).toBe(false);

  // The file of 4 MiB and more went in parallel byte ranges, the small ones as one stream.
  const bigGets = realm
    .requests(bigPath)
    .slice(earlierRequests)
    .filter((r) => r.method === 'GET');
  expect(bigGets.length).toBeGreaterThanOrEqual(2);
  expect(bigGets.every((r) => r.status === 206)).toBe(true);
  expect(bigGets.reduce((n, r) => n + r.bytes, 0)).toBe(big!.size);

  expect(readText(join(profile.root, 'Data', 'enUS', 'realmlist.wtf'))).toBe(`set realmlist ${manifest.realmlist}\r\n`);
  // The installation's own realm list still names its old server.
  expect(readText(join(realm.installDir, 'Data', 'enUS', 'realmlist.wtf'))).toContain('logon.example.com');

  const manifestUrl = new URL(servers[0].manifestUrl);
  const etag = (await fetch(manifestUrl, { method: 'HEAD' })).headers.get('etag');
  const state = readJson<{ servers: Record<string, { etag: string; manifestHash: string; lastChecked: number }> }>(
    launcher.stateFile,
  );
  expect(state.servers[REALM].etag).toBe(etag);
  expect(state.servers[REALM].manifestHash).toMatch(/^[0-9a-f]{64}$/);
  expect(state.servers[REALM].lastChecked).toBeGreaterThan(0);

  await call(page, 'Play', REALM);
  expect(await gameStart(launcher)).toEqual({
    cwd: profile.root,
    args: [join(profile.root, 'Wow.exe')],
    exe: 'fake:Wow.exe',
  });
});

test('a full sync adds the optional files, and the next sync finds everything in place', async ({ page, realm }) => {
  const profile = await call<Profile>(page, 'CreateProfile', REALM, realm.installDir);
  const all = realm.manifest(REALM).files ?? [];
  const events = await recordEvents(page, ['status:message', 'download:start', 'download:done']);

  await call(page, 'SyncServer', REALM, true);
  // Files travel side by side, so they start in any order; each keeps its
  // number in the manifest.
  const started = (await events.named<StartPayload>('download:start')).map(
    (s) => [s.file, s.index, s.ofTotal] as const,
  );
  expect([...started].sort((a, b) => a[1] - b[1])).toEqual(all.map((f, i) => [f.path, i + 1, all.length]));
  for (const f of all) expect(sha256File(join(profile.root, f.path)), f.path).toBe(f.sha256);

  await events.clear();
  const before = realm.requests(new URL(all[0].url).pathname).length;
  await call(page, 'SyncServer', REALM, true);
  expect(await events.named('download:start')).toEqual([]);
  expect(await events.named('download:done')).toEqual(all.map((f) => ({ file: f.path })));
  expect(await events.named('status:message')).toEqual([
    `Syncing Taldrove Demo \u2014 ${all.length} files`,
    'Sync complete',
  ]);
  // A file whose digest already matches costs no request.
  expect(realm.requests(new URL(all[0].url).pathname).length).toBe(before);
});

test('the next start asks for the manifest with its ETag and the realm answers 304', async ({
  page,
  realm,
  launcher,
}) => {
  await call(page, 'CreateProfile', REALM, realm.installDir);
  await call(page, 'SyncServer', REALM, false);
  const manifestPath = '/patches/latest/manifest.json';
  const seen = realm.requests(manifestPath).length;

  // Start-up's update check sends the stored ETag; nginx finds it current.
  const again = await startLauncher(realm, { XDG_DATA_HOME: launcher.dataHome });
  try {
    await expect
      .poll(() =>
        realm
          .requests(manifestPath)
          .slice(seen)
          .map((r) => `${r.method} ${r.status}`),
      )
      .toContain('GET 304');
  } finally {
    await again.stop();
  }
});

test('sync and play refuse what cannot work', async ({ page }) => {
  expect(await rejection(page, 'SyncServer', 'no-such-realm', false)).toBe('unknown server "no-such-realm"');
  expect(await rejection(page, 'SyncServer', 'taldrove-demo-ptr', false)).toBe('create profile before syncing');
  expect(await rejection(page, 'Play', 'taldrove-demo-ptr')).toBe('profile not created');
  expect(await rejection(page, 'ValidateInstall', '/nonexistent/WoW')).toBe(
    'not a valid WoW 3.3.5 install: missing Wow.exe',
  );
});
