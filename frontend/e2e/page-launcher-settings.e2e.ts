// The launcher's own settings in the dialog (download limits, what the window
// does when the game starts, notifications): every control labelled and
// reachable with the keyboard, a change kept across a reload, bad values
// refused with a message; and the notification when long work ends while
// the page is in the background.
import type { Page } from '@playwright/test';
import {
  call,
  expect,
  join,
  listDir,
  readJson,
  recordEvents,
  removeFile,
  test,
  type EventRecorder,
} from './harness/index.js';
import { expectNoSeriousAxeFindings, shot } from './page-support.js';

const REALM = 'taldrove-demo';

type Settings = {
  downloadLimitKBps: number;
  downloadLimitWhilePlayingKBps: number;
  onGameStart: string;
  notifications: boolean;
};

async function openLauncherSettings(page: Page) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await expect(dialog).toBeVisible();
  await dialog.getByRole('tab', { name: 'Launcher' }).click();
  await expect(dialog.getByRole('region', { name: 'Launcher settings' })).toBeVisible();
  return dialog;
}

const activeId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? '');

test.describe('the launcher settings view', () => {
  test.use({ viewport: { width: 1280, height: 800 } });

  test('labels every control, answers the keyboard, keeps a change across a reload and refuses bad values', async ({
    page,
    context,
    launcher,
  }, info) => {
    await context.grantPermissions(['notifications'], { origin: launcher.origin });
    const dialog = await openLauncherSettings(page);
    const limit = dialog.getByRole('textbox', { name: 'Limit for all downloads (KiB/s, 0 = no limit)' });
    const playing = dialog.getByRole('textbox', { name: 'Limit while playing (KiB/s, 0 = same as above)' });
    const apply = dialog.getByRole('button', { name: 'Apply limits' });
    const onStart = dialog.getByRole('combobox', { name: 'Launcher window' });
    const notify = dialog.getByRole('checkbox', { name: /long download or install ends/ });
    for (const control of [limit, playing, apply, onStart, notify]) await expect(control).toBeVisible();
    await expect(limit).toHaveValue('0');
    await expectNoSeriousAxeFindings(page);
    await shot(page, info, 'launcher-settings');

    // Tab from the view's own tab reaches each control, in reading order.
    await dialog.getByRole('tab', { name: 'Launcher' }).focus();
    const reached: string[] = [];
    for (let i = 0; i < 8 && !reached.includes('notifications'); i++) {
      await page.keyboard.press('Tab');
      const id = await activeId(page);
      const checkbox = await page.evaluate(
        () => (document.activeElement as HTMLInputElement | null)?.type === 'checkbox',
      );
      const name = checkbox
        ? 'notifications'
        : id || ((await page.evaluate(() => document.activeElement?.textContent)) ?? '');
      reached.push(name.trim());
    }
    expect(reached).toEqual(['limit-kbps', 'limit-playing-kbps', 'Apply limits', 'on-game-start', 'notifications']);

    // Everything set with the keyboard alone.
    await limit.focus();
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.type('256');
    await page.keyboard.press('Tab');
    await page.keyboard.press('ControlOrMeta+a');
    await page.keyboard.type('64');
    await page.keyboard.press('Enter');
    await expect(dialog.getByRole('status')).toHaveText('Saved.');
    await onStart.focus();
    await onStart.selectOption('minimize');
    await notify.focus();
    await page.keyboard.press('Space');
    await expect(notify).toBeChecked();
    const want: Settings = {
      downloadLimitKBps: 256,
      downloadLimitWhilePlayingKBps: 64,
      onGameStart: 'minimize',
      notifications: true,
    };
    await expect.poll(() => call<Settings>(page, 'GetSettings')).toEqual(want);
    // Kept in the launcher's configuration folder, not in the page.
    const configHome = join(launcher.home, '.config');
    const folders = listDir(configHome);
    expect(folders).toHaveLength(1);
    expect(readJson(join(configHome, folders[0], 'settings.json'))).toEqual(want);

    await page.reload();
    const again = await openLauncherSettings(page);
    await expect(again.getByRole('textbox', { name: /Limit for all downloads/ })).toHaveValue('256');
    await expect(again.getByRole('textbox', { name: /Limit while playing/ })).toHaveValue('64');
    await expect(again.getByRole('combobox', { name: 'Launcher window' })).toHaveValue('minimize');
    await expect(again.getByRole('checkbox', { name: /long download or install ends/ })).toBeChecked();

    // Refused: by the page (not a number) and by the launcher (out of range).
    // The message says why, and nothing changes.
    const cases = [
      { typed: 'fast', message: 'Enter a whole number of KiB/s (0 for no limit).' },
      { typed: '-5', message: 'Enter a whole number of KiB/s (0 for no limit).' },
      { typed: '99999999', message: /must be between 0 \(no limit\) and 10485760, not 99999999/ },
    ];
    for (const c of cases) {
      await again.getByRole('textbox', { name: /Limit for all downloads/ }).fill(c.typed);
      await again.getByRole('button', { name: 'Apply limits' }).press('Enter');
      await expect(again.getByRole('alert')).toHaveText(c.message);
      expect(await call<Settings>(page, 'GetSettings')).toEqual(want);
    }
    await expectNoSeriousAxeFindings(page);
    await shot(page, info, 'launcher-settings-refused');
  });
});

// Headless Chromium shows no desktop notifications and counts every page as
// focused, so the page's view of both is replaced before it loads: the
// Notification class records what would be shown, and the test says when
// the window loses focus.
async function recordNotifications(page: Page) {
  await page.addInitScript(() => {
    const w = window as unknown as { __shown: { title: string; body: string }[]; __focused: boolean };
    w.__shown = [];
    w.__focused = true;
    class Recorded {
      static permission = 'granted';
      static requestPermission = async () => 'granted';
      constructor(title: string, options?: { body?: string }) {
        w.__shown.push({ title, body: options?.body ?? '' });
      }
    }
    Object.defineProperty(window, 'Notification', { value: Recorded, configurable: true, writable: true });
    Document.prototype.hasFocus = () => w.__focused;
  });
  const streamOpen = page.waitForResponse((r) => new URL(r.url()).pathname === '/bridge/events');
  await page.reload();
  await streamOpen;
  return {
    blur: () => page.evaluate(() => ((window as unknown as { __focused: boolean }).__focused = false)),
    shown: () => page.evaluate(() => (window as unknown as { __shown: unknown[] }).__shown),
  };
}

// Events arrive in order on the one stream: once a settings change sent after
// the call is seen, a "work:finished" of the call would have been seen too.
async function settledAfter(page: Page, events: EventRecorder, change: Partial<Settings>) {
  const before = (await events.named('settings:changed')).length;
  await call(page, 'SetSettings', change);
  await expect.poll(async () => (await events.named('settings:changed')).length).toBe(before + 1);
}

test('long work that ends while the page is in the background notifies; short work and switched-off notifications do not', async ({
  page,
  realm,
}) => {
  test.slow();
  const profile = await call<{ root: string }>(page, 'CreateProfile', REALM, realm.installDir);
  // The launcher's own limit makes the 12 MiB patch take about 15 s.
  await call(page, 'SetSettings', { downloadLimitKBps: 800, notifications: true });
  const notes = await recordNotifications(page);
  const events = await recordEvents(page, ['work:finished', 'settings:changed']);

  await notes.blur();
  await call(page, 'SyncServer', REALM, false);
  await expect.poll(notes.shown).toEqual([{ title: 'Sync finished', body: 'Taldrove Demo' }]);
  const finished = await events.named<{ operation: string; seconds: number; ok: boolean }>('work:finished');
  expect(finished).toHaveLength(1);
  expect(finished[0]).toMatchObject({ operation: 'SyncServer', ok: true });
  expect(finished[0].seconds).toBeGreaterThanOrEqual(10);

  // Short work: a check that finds everything in place.
  await call(page, 'SyncServer', REALM, false);
  await settledAfter(page, events, { downloadLimitKBps: 800 });
  expect(await events.named('work:finished')).toHaveLength(1);

  // Switched off: the same long sync again (its largest file taken away) sends nothing.
  await settledAfter(page, events, { notifications: false });
  const largest = [...(realm.manifest(REALM).files ?? [])].sort((a, b) => b.size - a.size)[0];
  removeFile(join(profile.root, largest.path));
  await call(page, 'SyncServer', REALM, false);
  await settledAfter(page, events, { downloadLimitKBps: 0 });
  expect(await events.named('work:finished')).toHaveLength(1);
  expect(await notes.shown()).toHaveLength(1);
});
