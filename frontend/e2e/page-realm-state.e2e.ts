// Each realm shows its own truth, at the two window sizes players use most:
// a sync of one realm stays with that realm when another is shown, the
// settings dialog keeps its action in view, focus stays with the work, the
// Wine error reads in full and the browser tab carries the window title.
import type { Page } from '@playwright/test';
import { call, expect, startLauncher, test } from './harness/index.js';
import { expectNoSeriousAxeFindings, shot, stripCentre } from './page-support.js';

const REALM = 'taldrove-demo';
const SIZES = [
  { width: 1024, height: 640 },
  { width: 1280, height: 800 },
];

async function chooseRealm(page: Page, name: string) {
  await page.locator('#realm-trigger').click();
  await page.getByRole('option', { name, exact: true }).click();
  await expect(page.locator('#realm-trigger')).toHaveText(name);
}

/** Whether the backend answers realm states (the page then shows incomplete installs as such). */
async function hasRealmStates(page: Page): Promise<boolean> {
  try {
    await call(page, 'GetRealmState', REALM);
    return true;
  } catch {
    return false;
  }
}

const focusedName = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return a && a !== document.body ? (a.getAttribute('aria-label') ?? a.textContent ?? '').trim() : '<body>';
  });

for (const size of SIZES) {
  test.describe(`at ${size.width}×${size.height}`, () => {
    test.use({ viewport: size });

    test('the tab is titled as the window', async ({ page }) => {
      const branding = await call<{ windowTitle: string }>(page, 'GetBranding');
      expect(branding.windowTitle).not.toBe('');
      await expect(page).toHaveTitle(branding.windowTitle);
    });

    test('a sync stays with its realm while another is shown; Cancel and focus follow the shown realm', async ({
      page,
      realm,
    }, info) => {
      test.slow();
      await call(page, 'CreateProfile', REALM, realm.installDir);
      // The sync must outlast two screenshots and two accessibility scans on a
      // loaded machine: the launcher's own limit holds the 12 MiB patch to ~24 s.
      await call(page, 'SetSettings', { downloadLimitKBps: 512 });
      await page.reload();
      await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
      const check = page.getByRole('button', { name: /check for updates/i });
      const cancel = page.getByRole('button', { name: 'Cancel' });

      await check.focus();
      await page.keyboard.press('Enter');
      await expect(cancel).toBeVisible();
      await expect.poll(() => focusedName(page)).toBe('Cancel');
      await expect(stripCentre(page).getByRole('progressbar')).toBeVisible();
      await expect(stripCentre(page)).toContainText(/ of .* · file \d+ of \d+/, { timeout: 20_000 });
      await shot(page, info, `syncing-${size.width}`);
      await expectNoSeriousAxeFindings(page);

      await chooseRealm(page, 'Taldrove Demo PTR');
      await expect(page.locator('.hero .state')).toHaveText('Setup required');
      await expect(stripCentre(page).getByRole('progressbar')).toHaveCount(0);
      await expect(stripCentre(page)).toContainText('Setup required for this realm');
      await expect(stripCentre(page)).toContainText('Taldrove Demo: updating');
      await expect(cancel).toHaveCount(0);
      await expect(check).toBeDisabled();
      await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
      await shot(page, info, `other-realm-note-${size.width}`);
      await expectNoSeriousAxeFindings(page);

      await page.getByRole('button', { name: 'Show Taldrove Demo' }).click();
      await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
      await cancel.focus();
      await page.keyboard.press('Enter');
      await expect(stripCentre(page)).toContainText(/Sync cancelled — Check Update resumes it/, { timeout: 5_000 });
      await expect(page.locator('footer .line.neutral')).toHaveCount(1);
      await expect.poll(() => focusedName(page)).not.toBe('<body>');
      await expect(check).toBeEnabled();
      await shot(page, info, `cancelled-${size.width}`);
      await expectNoSeriousAxeFindings(page);

      // The PTR never caught the demo realm's outcome.
      await chooseRealm(page, 'Taldrove Demo PTR');
      await expect(stripCentre(page)).toHaveText('Setup required for this realm');
    });

    test('the dialog keeps its primary action in view, one height for every view', async ({ page, realm }, info) => {
      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await expect(dialog).toBeVisible();
      await page.locator('#manual-input').fill(realm.installDir);
      await dialog.getByRole('button', { name: 'Validate' }).click();
      await expect(page.locator('#detected-select')).toHaveValue(realm.installDir);
      // No size is claimed that the build does not know.
      await expect(dialog.getByRole('button', { name: /^Download Game Client/ })).toHaveText('Download Game Client');

      const heights: number[] = [];
      for (const [tab, action] of [
        ['Installation', 'Install for this realm'],
        ['Downloads', 'Verify files'],
        ['Profile', 'Close'],
      ] as const) {
        await dialog.getByRole('tab', { name: tab }).click();
        const button = dialog.getByRole('button', { name: action, exact: true }).last();
        await expect(button).toBeInViewport({ ratio: 1 });
        const box = (await dialog.boundingBox())!;
        const b = (await button.boundingBox())!;
        expect(b.y + b.height).toBeLessThanOrEqual(box.y + box.height);
        heights.push(Math.round(box.height));
        await shot(page, info, `dialog-${tab.toLowerCase()}-${size.width}`);
      }
      expect(new Set(heights).size).toBe(1);
      await expectNoSeriousAxeFindings(page);

      // Enter on Install: focus goes to the install's Cancel inside the dialog, never to <body>.
      await dialog.getByRole('tab', { name: 'Installation' }).click();
      await dialog.getByRole('button', { name: 'Install for this realm' }).focus();
      await page.keyboard.press('Enter');
      await expect.poll(() => focusedName(page)).not.toBe('<body>');
      const inside = await page.evaluate(() => !!document.activeElement?.closest('dialog'));
      expect(inside).toBe(true);
      await expect(page.locator('#manual-input')).toBeVisible();
      // The install either shows its progress and Cancel in the dialog or has already finished it.
      await expect(
        dialog.getByRole('progressbar').or(page.locator('.hero .state', { hasText: 'Installed' })),
      ).toBeVisible();
    });

    test('focus rings stand out at 3:1 from their button and the page', async ({ page }) => {
      const ratios = await page.evaluate(() => {
        const lum = (c: string) => {
          const m = c.match(/[\d.]+/g)!.map(Number);
          const ch = m.slice(0, 3).map((v) => {
            const s = v / 255;
            return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
        };
        const ratio = (a: string, b: string) => {
          const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
          return (x + 0.05) / (y + 0.05);
        };
        const root = getComputedStyle(document.documentElement);
        const probe = document.createElement('div');
        document.body.append(probe);
        const colourOf = (v: string) => {
          probe.style.color = root.getPropertyValue(v).trim();
          return getComputedStyle(probe).color;
        };
        const ring = colourOf('--accent');
        const gap = colourOf('--c-carbon-950');
        const brightRing = colourOf('--fg-bright');
        probe.remove();
        // The ring's outer colour against its painted gap; the gap against a bright button.
        return {
          ringOnGap: ratio(ring, gap),
          gapOnBrightButton: ratio(gap, brightRing),
          brightRingOnGap: ratio(brightRing, gap),
        };
      });
      for (const [what, r] of Object.entries(ratios)) expect(r, what).toBeGreaterThanOrEqual(3);
    });
  });
}

test('the Wine-missing error reads in full, led by the player’s sentence', async ({ page, realm }, info) => {
  test.slow();
  // A launcher whose PATH holds no Wine at all.
  const bare = await startLauncher(realm, { PATH: '/usr/bin:/bin' });
  try {
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.goto(bare.url);
    await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
    await call(page, 'CreateProfile', REALM, realm.installDir);
    await call(page, 'SyncServer', REALM, false);
    await page.reload();
    const play = page.getByRole('button', { name: 'Play' });
    await expect(play).toBeEnabled();
    await play.focus();
    await page.keyboard.press('Enter');
    const alert = page.locator('footer').getByRole('alert');
    await expect(alert.locator('.msg')).toHaveText(
      'Wine is not installed: install it, or set WINE to the Wine program',
    );
    // Nothing is cut: the sentence fits its box.
    const cut = await alert
      .locator('.msg')
      .evaluate((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1);
    expect(cut).toBe(false);
    await alert.getByText('Details').click();
    await expect(alert.locator('.full')).toContainText('set WINE to the Wine program');
    await expect.poll(() => focusedName(page)).not.toBe('<body>');
    await shot(page, info, 'wine-missing');
    await expectNoSeriousAxeFindings(page);
  } finally {
    await bare.stop();
  }
});

test('a cancelled first install reads as incomplete after a restart, and Play is not offered', async ({
  page,
  realm,
  launcher,
}, info) => {
  test.slow();
  test.skip(!(await hasRealmStates(page)), 'the backend of this build keeps no realm states');
  await page.getByRole('button', { name: /Get started Install for this realm/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await page.locator('#manual-input').fill(realm.installDir);
  await dialog.getByRole('button', { name: 'Validate' }).click();
  await dialog.getByRole('button', { name: 'Install for this realm' }).click();
  const cancel = dialog.getByRole('button', { name: 'Cancel' });
  await expect(cancel).toBeVisible();
  await expect(dialog.getByRole('progressbar')).toBeVisible();
  await cancel.click();
  await expect(dialog.locator('.work')).toHaveText(/Install cancelled — Check Update finishes it/, { timeout: 5_000 });

  // A new launcher on the same data: the realm is not installed and cannot be played.
  // The first launcher's process ends but its files stay: the second one
  // works in them (the fixture removes them when the test is over).
  const again = await startLauncher(realm, { XDG_DATA_HOME: launcher.dataHome });
  try {
    await launcher.stop({ keepFiles: true });
    await page.goto(again.url);
    await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
    await expect(page.locator('.hero .state')).toHaveText('Install incomplete');
    await expect(stripCentre(page)).toHaveText('Install incomplete — Check Update finishes it');
    await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
    await expect(page.getByRole('button', { name: /check for updates/i })).toBeEnabled();
    await shot(page, info, 'incomplete-after-restart');
    await expectNoSeriousAxeFindings(page);
  } finally {
    await again.stop();
  }
});
