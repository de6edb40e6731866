// The page against the real shell: answers land on the realm that asked, a
// failed launch leaves Play usable, the settings dialog is a real modal, and
// a feed cannot turn a non-web address into a link.
import type { Page, Route } from '@playwright/test';
import { call, expect, test, type Realm } from './harness/index.js';
import { expectNoSeriousAxeFindings, stripCentre } from './page-support.js';

const REALM = 'taldrove-demo';
const PTR = 'taldrove-demo-ptr';

async function chooseRealm(page: Page, name: string) {
  await page.locator('#realm-trigger').click();
  await page.getByRole('option', { name, exact: true }).click();
  await expect(page.locator('#realm-trigger')).toHaveText(name);
}

/** The op and arguments of a bridge call the page made. */
function callOf(route: Route): { op: string; args: unknown[] } {
  return route.request().postDataJSON() ?? { op: '', args: [] };
}

/** Reopening and closing the dialog makes the page check the realm's profile again. */
async function recheckProfile(page: Page) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('dialog')).toHaveCount(0);
}

async function makeProfile(page: Page, realm: Realm, id: string) {
  await call(page, 'CreateProfile', id, realm.installDir);
}

test('a profile answer held for one realm does not land on the next', async ({ page, realm }) => {
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
  await makeProfile(page, realm, PTR);

  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  let arrived!: () => void;
  const ptrAsked = new Promise<void>((r) => (arrived = r));
  await page.route('**/bridge/call', async (route) => {
    const c = callOf(route);
    // The PTR's profile and realm state answers are both held back.
    if ((c.op === 'GetProfile' || c.op === 'GetRealmState') && c.args[0] === PTR) {
      if (c.op === 'GetProfile') arrived();
      await held;
    }
    await route.continue();
  });

  await chooseRealm(page, 'Taldrove Demo PTR');
  await ptrAsked;
  await chooseRealm(page, 'Taldrove Demo');
  const hero = page.locator('.hero .state');
  await expect(hero).toHaveText('Setup required');
  release();
  // The PTR's "exists" and its state reach the page now; they must not mark
  // the demo realm as set up.
  await page.waitForTimeout(500);
  await expect(hero).toHaveText('Setup required');
  await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
  await expect(page.getByRole('button', { name: /check for updates/i })).toBeDisabled();

  // Back on the PTR its own answer applies: a profile whose files were never
  // fetched is an unfinished install, not a playable one.
  await page.unroute('**/bridge/call');
  await chooseRealm(page, 'Taldrove Demo PTR');
  await expect(hero).toHaveText('Install incomplete');
  await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
  await expect(page.getByRole('button', { name: /check for updates/i })).toBeEnabled();
});

test('a failed launch shows why and leaves Play available', async ({ page, realm }) => {
  // A real sync of the demo realm comes first: Play needs an installed realm.
  test.slow();
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
  await makeProfile(page, realm, REALM);
  await recheckProfile(page);
  const play = page.getByRole('button', { name: 'Play' });
  const check = page.getByRole('button', { name: /check for updates/i });
  await expect(page.locator('.hero .state')).toHaveText('Install incomplete');
  await expect(play).toBeDisabled();
  await check.click();
  await expect(page.locator('.hero .state')).toHaveText('Installed', { timeout: 60_000 });
  await expect(play).toBeEnabled();

  // The backend's answer to a launch without Wine, as the shell delivers it.
  const failure = '"wine" not found in PATH: install Wine to play on this system, or set WINE to the Wine program';
  await page.route('**/bridge/call', async (route) => {
    if (callOf(route).op === 'Play') {
      await route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ error: failure, kind: 'not-found' }),
      });
      return;
    }
    await route.continue();
  });
  await play.click();
  await expect(stripCentre(page)).toContainText('Wine is not installed: install it, or set WINE to the Wine program');
  await expect(play).toBeEnabled();
  await expect(page.getByRole('button', { name: /check for updates/i })).toBeEnabled();

  // Once the cause is mended, Play works and the launch's error goes.
  await page.unroute('**/bridge/call');
  await play.click();
  await expect(stripCentre(page)).toHaveText('Wow.exe launched');
  await expect(play).toBeEnabled();
});

test('the settings dialog holds focus while open and gives it back on close', async ({ page }) => {
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const insideDialog = () => page.evaluate(() => !!document.activeElement?.closest('dialog'));
  // The platform's modal lets Tab leave the page for the browser's own
  // controls (the document then has no focused element of its own), but
  // never hands focus to anything behind the dialog.
  const behindDialog = () =>
    page.evaluate(() => {
      const a = document.activeElement;
      return !!a && a !== document.body && a !== document.documentElement && !a.closest('dialog');
    });

  for (const opener of [
    page.getByRole('button', { name: 'Settings', exact: true }),
    page.getByRole('button', { name: /Get started Install for this realm/ }),
  ]) {
    await opener.click();
    await expect(dialog).toBeVisible();
    // The platform's modal: the page behind it is inert.
    expect(await page.evaluate(() => !!document.querySelector('dialog:modal'))).toBe(true);
    expect(await insideDialog()).toBe(true);
    // More presses than the dialog has controls, both ways round: focus never
    // reaches Play or anything else behind the dialog.
    for (const key of ['Tab', 'Shift+Tab']) {
      let inside = 0;
      for (let i = 0; i < 14; i++) {
        await page.keyboard.press(key);
        expect(await behindDialog(), `${key} #${i + 1}`).toBe(false);
        if (await insideDialog()) inside++;
      }
      // Focus keeps coming back into the dialog: it leaves it at most for
      // the browser's controls, once per round.
      expect(inside, key).toBeGreaterThanOrEqual(12);
    }
    await expectNoSeriousAxeFindings(page);
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(opener).toBeFocused();
  }
});

test('a news address that is not a web address is shown as text, not as a link', async ({ page }) => {
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
  const feed = [
    {
      title: 'Featured trap',
      date: '2026-05-12',
      body: 'x',
      url: 'javascript:alert(document.domain)',
      category: 'news',
    },
    { title: 'Local file', date: '2026-05-11', body: 'y', url: 'file:///etc/passwd' },
    { title: 'Real article', date: '2026-05-10', body: 'z', url: 'https://taldrove.invalid/news/1' },
  ];
  await page.route('**/bridge/call', async (route) => {
    if (callOf(route).op === 'FetchNews') {
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result: feed }) });
      return;
    }
    await route.continue();
  });
  const panel = page.locator('#panel-news');
  await panel.getByRole('button', { name: 'Refresh news' }).click();
  await expect(panel.getByRole('article')).toHaveCount(3);
  await expect(panel.getByText('javascript:alert(document.domain)')).toBeVisible();
  await expect(panel.getByText('file:///etc/passwd')).toBeVisible();
  const hrefs = await panel.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  expect(hrefs).toEqual(['https://taldrove.invalid/news/1']);
  await expectNoSeriousAxeFindings(page);
});
