// The whole road through the page: a typed path, an install for the realm,
// the sync's progress in the play strip, then Play.
import { expect, readText, test } from './harness/index.js';
import { expectNoSeriousAxeFindings, shot, stripCentre } from './page-support.js';

test('install from a typed path, sync and play', async ({ page, realm, launcher }, info) => {
  // A real profile, a real sync of several files and a game start: the longest road in the suite.
  test.slow();
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');

  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await expect(dialog).toBeVisible();
  await page.locator('#manual-input').fill(realm.installDir);
  await dialog.getByRole('button', { name: 'Validate' }).click();
  await expect(page.locator('#detected-select')).toHaveValue(realm.installDir);
  await expect(dialog.getByRole('alert')).toHaveCount(0);

  await shot(page, info, 'dialog-open');
  await expectNoSeriousAxeFindings(page);

  // Hold the sync's call at the shell's door so the syncing state can be looked at.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  let syncHeld!: () => void;
  const syncArrived = new Promise<void>((r) => (syncHeld = r));
  await page.route('**/bridge/call', async (route) => {
    if (route.request().postDataJSON()?.op === 'SyncServer') {
      syncHeld();
      await held;
    }
    await route.continue();
  });
  // Remember everything the strip's centre showed, however briefly. The web
  // shell carries events and call replies on two connections, so a sync's last
  // status line can land just after its reply and replace the page's own
  // closing line; what matters here is that the page showed it.
  await page.evaluate(() => {
    const w = window as unknown as { stripSeen: string[] };
    w.stripSeen = [];
    const note = () => {
      const centre = document.querySelector('footer .centre');
      const text = centre?.querySelector('[role="progressbar"]') ? 'progress' : (centre?.textContent?.trim() ?? '');
      if (w.stripSeen.at(-1) !== text) w.stripSeen.push(text);
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  const stripShowed = (text: string) =>
    expect.poll(() => page.evaluate(() => (window as unknown as { stripSeen: string[] }).stripSeen)).toContain(text);

  await dialog.getByRole('button', { name: 'Install for this realm' }).click();
  await syncArrived;
  await expect(dialog.getByRole('button', { name: 'Installing…' })).toBeDisabled();
  await expect(page.locator('footer [role="progressbar"]')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
  await page.getByRole('button', { name: 'Close', exact: true }).last().click();
  await expect(dialog).toHaveCount(0);
  await shot(page, info, 'syncing');
  release();

  await stripShowed('Ready to play');
  await stripShowed('progress');
  await expect(page.locator('.hero .state')).toHaveText('Installed');
  await expect(page.getByRole('button', { name: 'Settings' })).not.toHaveClass(/alert/);
  const play = page.getByRole('button', { name: 'Play' });
  await expect(play).toBeEnabled();
  await shot(page, info, 'installed');

  await play.click();
  await expect(stripCentre(page)).toHaveText('Wow.exe launched');
  // The game starts detached: its runner may write the log just after Play has answered.
  await expect
    .poll(() => {
      try {
        return readText(launcher.wineLog);
      } catch {
        return '';
      }
    })
    .toContain('Wow.exe');

  await page.getByRole('button', { name: /check for updates/i }).click();
  await stripShowed('Up to date');
  await expect(play).toBeEnabled();
});

test('a failed validation explains itself in the dialog and the strip', async ({ page, realm }) => {
  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await page.locator('#manual-input').fill(`${realm.root}/no-such-game`);
  await dialog.getByRole('button', { name: 'Validate' }).click();
  const error = dialog.getByRole('alert');
  await expect(error).toHaveText(/^Invalid install: .+/);
  await expect(stripCentre(page)).toHaveText(/^\s*Invalid install: .+/);
  await expectNoSeriousAxeFindings(page);
  // Escape works once focus is inside the dialog.
  await page.locator('#manual-input').focus();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
});
