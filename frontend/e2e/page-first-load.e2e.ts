// What a player sees when the launcher opens against a realm they have not set up.
import { call, expect, test } from './harness/index.js';
import { expectNoSeriousAxeFindings, shot, stripCentre } from './page-support.js';

test('first load: branding, first realm selected, setup required', async ({ page }, info) => {
  const branding = await call<{ windowTitle: string }>(page, 'GetBranding');
  const trigger = page.locator('#realm-trigger');
  await expect(trigger).toHaveText('Taldrove Demo');
  await expect(page.locator('.brand .name')).toHaveText('Taldrove Launcher');
  // The browser tab reads as the window's title does.
  await expect(page).toHaveTitle(branding.windowTitle);

  // The realm's colour is the accent; the steel tones stay as they are.
  const tokens = await page.evaluate(() => {
    const s = getComputedStyle(document.documentElement);
    return [s.getPropertyValue('--accent').trim(), s.getPropertyValue('--accent-soft').trim()];
  });
  expect(tokens).toEqual(['#2e7d32', '#6fcfe5']);
  await expect(page.locator('header.topbar')).toHaveCSS('border-bottom-color', 'rgb(46, 125, 50)');

  await expect(page.getByRole('heading', { name: 'Taldrove Demo', exact: true })).toBeVisible();
  await expect(page.locator('.hero .state')).toHaveText('Setup required');
  await expect(stripCentre(page)).toHaveText('Setup required for this realm');
  await expect(page.getByRole('button', { name: 'Play' })).toBeDisabled();
  await expect(page.getByRole('button', { name: /check for updates/i })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Settings' })).toHaveClass(/alert/);

  // Files dropped anywhere on the page reach the shell.
  const dropTarget = await page.evaluate(() =>
    getComputedStyle(document.elementFromPoint(550, 400)!).getPropertyValue('--launcher-drop-target').trim(),
  );
  expect(dropTarget).toBe('drop');

  await shot(page, info, 'no-profile');
  await expectNoSeriousAxeFindings(page);
});

test('the realm selector works from the keyboard', async ({ page }) => {
  const trigger = page.locator('#realm-trigger');
  await expect(trigger).toHaveText('Taldrove Demo');
  await trigger.focus();
  await page.keyboard.press('ArrowDown');
  await expect(page.getByRole('option', { name: 'Taldrove Demo', exact: true })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(page.getByRole('option', { name: 'Taldrove Demo PTR' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(trigger).toHaveText('Taldrove Demo PTR');
  await expect(trigger).toBeFocused();
  await expect(page.getByRole('listbox')).toHaveCount(0);
  // The second realm has no website: the hero shows no link.
  await expect(page.locator('.hero a')).toHaveCount(0);
  // Space opens the list rather than letting the button's click shut it again.
  await page.keyboard.press('Space');
  await expect(trigger).toHaveAttribute('aria-expanded', 'true');
  await expect(page.getByRole('option', { name: 'Taldrove Demo PTR' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(trigger).toBeFocused();
  await expect(page.getByRole('listbox')).toHaveCount(0);
});
