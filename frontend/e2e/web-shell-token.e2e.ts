// The web shell's token stays with the launcher's own page: the browser
// shares cookies between all ports of 127.0.0.1, so anything the shell gave
// the browser to send by itself would reach every other local server. Here a
// neighbour server on another 127.0.0.1 port records everything the browser
// sends it, while the page works, reloads and then leaves for the neighbour.
import type { Request } from '@playwright/test';
import { call, exists, expect, join, startNeighbour, test } from './harness/index.js';

// Another local site. Its page tries what a hostile one would: frame the
// launcher, and post to its bridge with whatever credentials the browser adds.
function hostilePage(launcherOrigin: string): string {
  return `<!doctype html><html><head><title>neighbour</title></head><body>
<iframe id="framed" src="${launcherOrigin}/"></iframe>
<script>
  const body = JSON.stringify({ op: 'CreateProfile', args: ['taldrove-demo', '/'] });
  Promise.allSettled([
    fetch('${launcherOrigin}/bridge/call', { method: 'POST', mode: 'no-cors', credentials: 'include', body }),
    fetch('${launcherOrigin}/bridge/events', { credentials: 'include' }),
    fetch('/echo', { method: 'POST', body: document.cookie + '|' + location.href + '|' + document.referrer }),
  ]).then(() => setTimeout(() => (document.title = 'done'), 1500));
</script></body></html>`;
}

test('the token stays with the launcher page: reload, then another 127.0.0.1 port sees nothing of it', async ({
  page,
  launcher,
  context,
}) => {
  const { token, origin } = launcher;
  // The address bar lost the token at once, and the browser holds nothing
  // that it would send on its own.
  expect(page.url()).toBe(`${origin}/`);
  expect(await context.cookies()).toEqual([]);
  expect(await page.evaluate(() => document.cookie)).toBe('');
  expect(await call(page, 'GetServers')).toHaveLength(2);

  // Every request after a reload: the token only ever in the header, only to /bridge/.
  const requests: Request[] = [];
  context.on('request', (r) => requests.push(r));
  const streamOpen = page.waitForResponse((r) => new URL(r.url()).pathname === '/bridge/events' && r.ok());
  await page.reload();
  await streamOpen;
  expect(page.url()).toBe(`${origin}/`);
  const servers = await call<{ id: string }[]>(page, 'GetServers');
  expect(servers.map((s) => s.id)).toEqual(['taldrove-demo', 'taldrove-demo-ptr']);
  expect(await context.cookies()).toEqual([]);
  const bridgeRequests = requests.filter((r) => r.url().startsWith(`${origin}/bridge/`));
  // The page's start-up calls and its event stream, each with the header.
  expect([...new Set(bridgeRequests.map((r) => new URL(r.url()).pathname))].sort()).toEqual([
    '/bridge/call',
    '/bridge/events',
  ]);
  for (const r of requests) {
    expect(r.url()).not.toContain(token);
    const headers = await r.allHeaders();
    const carried = r.url().startsWith(`${origin}/bridge/`) ? token : undefined;
    expect(headers['x-launcher-token'], r.url()).toBe(carried);
    expect(JSON.stringify({ ...headers, 'x-launcher-token': undefined })).not.toContain(token);
  }

  // The page leaves for another local site, which tries to use the launcher.
  const other = await startNeighbour(hostilePage(origin));
  const otherOrigin = other.origin;
  try {
    await page.goto(`${otherOrigin}/`);
    await expect(page).toHaveTitle('done', { timeout: 20_000 });
    // A second tab of the same browser visits it too.
    const second = await context.newPage();
    await second.goto(`${otherOrigin}/`);
    await expect(second).toHaveTitle('done', { timeout: 20_000 });

    expect(other.seen.length).toBeGreaterThanOrEqual(4);
    expect(other.seen.some((s) => s.url === '/echo')).toBe(true);
    expect(JSON.stringify(other.seen)).not.toContain(token);

    // The launcher would not be framed, and ran nothing for the neighbour.
    for (const p of [page, second]) {
      const framed = p.frames().filter((f) => f !== p.mainFrame());
      expect(framed).toHaveLength(1);
      expect(framed[0].url().startsWith(origin)).toBe(false);
    }
    expect(exists(join(launcher.profilesRoot, 'taldrove-demo'))).toBe(false);
  } finally {
    await other.stop();
  }

  // Back at the launcher in the same tab: the tab still holds the token,
  // and the page works without it in the address.
  const back = page.waitForResponse((r) => new URL(r.url()).pathname === '/bridge/events' && r.ok());
  await page.goto(`${origin}/`);
  await back;
  expect(await call(page, 'GetServers')).toHaveLength(2);
});

test('a tab that never had the token gets the page but no bridge', async ({ launcher, context }) => {
  const fresh = await context.newPage();
  const refused = fresh.waitForResponse((r) => new URL(r.url()).pathname === '/bridge/events');
  await fresh.goto(`${launcher.origin}/`);
  expect((await refused).status()).toBe(403);
  // A failed call rejects with {message, kind}.
  const answer = await fresh.evaluate(() =>
    window.launcher!.call('GetServers', []).then(
      () => 'resolved',
      (e: unknown) => e,
    ),
  );
  expect(answer).toEqual({ message: 'forbidden: missing or wrong token', kind: 'permission' });
  // A program still reaches the bridge with the token as a header or in the query.
  for (const [url, headers] of [
    [`${launcher.origin}/bridge/call`, { 'X-Launcher-Token': launcher.token }],
    [`${launcher.origin}/bridge/call?token=${launcher.token}`, {}],
  ] as const) {
    const res = await fetch(url, { method: 'POST', headers, body: '{"op":"GetBranding","args":[]}' });
    expect(res.status).toBe(200);
    expect(await res.json()).toHaveProperty('result.launcherName');
  }
});
