// The realm's web services as the launcher reads them: news, status, logon
// latency, account registration and the full client download.
import { call, exists, expect, join, readText, recordEvents, rejection, test } from './harness/index.js';

test('news, status and logon latency come from the demo realm', async ({ page, realm }) => {
  const feed = realm.news();
  expect(await call(page, 'FetchNews', 'taldrove-demo')).toEqual(feed);
  // The second realm names no feed: the website's default one is read.
  expect(await call(page, 'FetchNews', 'taldrove-demo-ptr')).toEqual(feed);
  expect(await rejection(page, 'FetchNews', 'nope')).toBe('unknown server "nope"');

  const status = realm.status();
  expect(await call(page, 'GetServerStatus')).toEqual({
    success: true,
    isOnline: true,
    onlinePlayers: status.summary.total_online_players,
  });

  expect(await call<number>(page, 'PingServer', '')).toBeGreaterThanOrEqual(0);
  expect(await call<number>(page, 'PingServer', realm.logonAddress)).toBeGreaterThanOrEqual(0);
  realm.stopLogon();
  try {
    expect(await rejection(page, 'PingServer', '')).not.toBe('');
  } finally {
    realm.startLogon();
  }
  expect(await call<number>(page, 'PingServer', '')).toBeGreaterThanOrEqual(0);
});

test('a realm whose feed is gone reports the failure', async ({ page, realm }) => {
  const restore = realm.hide('news/api.json');
  try {
    expect(await rejection(page, 'FetchNews', 'taldrove-demo')).toBe('news http 404');
  } finally {
    restore();
  }
});

test('accounts are registered through the realm website', async ({ page, realm }) => {
  const name = `Thrall${Date.now() % 100000}`;
  const password = 'LokTar0gar';
  expect(await call(page, 'RegisterAccount', name, 'thrall@example.org', password)).toBe(
    'Account registered successfully!',
  );
  expect(await rejection(page, 'RegisterAccount', name, 'thrall@example.org', password)).toBe(
    'That account name is already taken.',
  );
  expect(await rejection(page, 'RegisterAccount', 'x', 'thrall@example.org', password)).toBe(
    'Account name must be 3 to 16 letters or digits.',
  );
  // The realm keeps a hash, never the password itself.
  const stored = readText(realm.accountsFile);
  expect(stored).toContain(name);
  expect(stored).not.toContain(password);
});

test('the full client downloads from the demo realm and is an installation', async ({ page, launcher }) => {
  const dest = join(launcher.home, 'Games');
  const events = await recordEvents(page, ['status:message', 'download:start']);
  const game = await call<string>(page, 'DownloadAndExtractClient', dest);
  expect(game).toBe(join(dest, 'Taldrove'));
  expect(await call(page, 'ValidateInstall', game)).toEqual({ root: game, locale: 'enUS' });
  expect(exists(join(game, 'client.zip'))).toBe(false);
  expect(await events.named('download:start')).toEqual([
    { file: 'Taldrove_3.3.5a.zip', totalSize: expect.any(Number), index: 1, ofTotal: 1 },
  ]);
  expect((await events.named('status:message')).at(-1)).toBe('Installation complete!');
});
