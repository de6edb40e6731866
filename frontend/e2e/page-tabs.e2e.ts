// The five content tabs against the demo realm: its news feed (and the sample
// news when it has none), the release history, the shop placeholder, add-on
// installs into a real profile and the Connect tab's live status.
import type { Page } from '@playwright/test';
import { call, expect, test, type Realm } from './harness/index.js';
import { expectNoSeriousAxeFindings, shot } from './page-support.js';
import { ensureBuildSettings } from './page-tabs-settings.js';

const REALM = 'taldrove-demo';

async function demoSettings(page: Page, realm: Realm) {
  await ensureBuildSettings(page, {
    realmWebsiteBase: realm.websiteBase,
    defaultLogonAddress: realm.logonAddress,
    communityChatUrl: 'https://chat.taldrove.invalid/demo',
  });
  await expect(page.locator('#realm-trigger')).toHaveText('Taldrove Demo');
}

async function openTab(page: Page, name: string) {
  await page.getByRole('tab', { name, exact: true }).click();
  await expect(page.getByRole('tab', { name, exact: true })).toHaveAttribute('aria-selected', 'true');
}

test('news from the demo feed, and the sample news once the feed is gone', async ({ page, realm }, info) => {
  await demoSettings(page, realm);
  const feed = realm.news();
  const panel = page.locator('#panel-news');
  await expect(panel.getByRole('article')).toHaveCount(feed.length);
  await expect(panel.getByRole('article').first().locator('h3')).toHaveText(feed[0].title);
  await expect(panel.getByText('Sample data — no live feed configured.')).toHaveCount(0);
  for (const link of await panel.getByRole('link').all()) {
    await expect(link).toHaveAttribute('rel', 'noopener noreferrer');
  }
  await shot(page, info, 'tab-news');
  await expectNoSeriousAxeFindings(page);

  const restore = realm.hide('news/api.json');
  try {
    await panel.getByRole('button', { name: 'Refresh news' }).click();
    await expect(panel.getByText('Sample data — no live feed configured.')).toBeVisible();
    await expect(panel.getByRole('article')).toHaveCount(10);
    await expect(panel.getByRole('article').first().locator('h3')).toHaveText('Patch 3.3.5a — Fall of the Lich King');
    // The cards rise into place and stay there.
    await expect(panel.getByRole('article').first()).toHaveCSS('opacity', '1');
    await shot(page, info, 'tab-news-sample');
  } finally {
    restore();
  }
});

test('patch notes and shop, reached from the keyboard', async ({ page, realm }, info) => {
  await demoSettings(page, realm);
  await page.locator('#tab-news').focus();
  await page.keyboard.press('ArrowRight');
  await expect(page.locator('#tab-changelog')).toBeFocused();
  await expect(page.locator('#panel-changelog')).toBeVisible();
  await expect(page.locator('#panel-news')).toBeHidden();
  await expect(page.locator('#panel-changelog').getByRole('article')).toHaveCount(9);
  // The unbroken fixture word stays inside its card.
  const overflow = await page
    .locator('#panel-changelog article')
    .first()
    .evaluate((el) => el.scrollWidth - el.clientWidth);
  expect(overflow).toBeLessThanOrEqual(0);
  await shot(page, info, 'tab-changelog');
  await expectNoSeriousAxeFindings(page);

  await page.keyboard.press('ArrowRight');
  await expect(page.locator('#panel-shop')).toBeVisible();
  await expect(page.locator('#panel-shop')).toContainText('Cash-shop integration for Taldrove Demo not yet wired.');
  await shot(page, info, 'tab-shop');
  await expectNoSeriousAxeFindings(page);
});

test('an add-on installs with progress, then switches off and on', async ({ page, realm }, info) => {
  test.slow();
  await call(page, 'CreateProfile', REALM, realm.installDir);
  await page.reload();
  await demoSettings(page, realm);
  await openTab(page, 'Addons');
  const card = page.getByRole('article', { name: 'QuestHelper' });
  await expect(card.getByText('Available')).toBeVisible();

  // Remember every step text the card showed, however briefly.
  await card.evaluate((el) => {
    const w = window as unknown as { stepsSeen: string[] };
    w.stepsSeen = [];
    new MutationObserver(() => {
      const step = el.querySelector('.step')?.textContent ?? '';
      if (step && w.stepsSeen.at(-1) !== step) w.stepsSeen.push(step);
    }).observe(el, { childList: true, subtree: true, characterData: true });
  });
  await card.getByRole('button', { name: 'Install Addon' }).click();
  await expect(page.locator('#panel-addons [role="alert"]')).toHaveText('QuestHelper installed successfully!');
  await expect(card.getByText('Installed')).toBeVisible();
  const steps = await page.evaluate(() => (window as unknown as { stepsSeen: string[] }).stepsSeen);
  expect(steps[0]).toBe('Installing...');
  expect(steps).toContain('Installing (100%)...');
  await shot(page, info, 'tab-addons');
  await expectNoSeriousAxeFindings(page);

  await card.getByRole('button', { name: 'Disable' }).click();
  await expect(card.getByText('Disabled')).toBeVisible();
  await card.getByRole('button', { name: 'Enable' }).click();
  await expect(card.getByText('Installed')).toBeVisible();
  await expect(card.getByRole('button', { name: 'Disable' })).toBeVisible();
  await expect(card.getByRole('button', { name: 'Reinstall' })).toBeEnabled();
});

test('Connect shows the live status and turns Offline when the logon server stops', async ({ page, realm }, info) => {
  await demoSettings(page, realm);
  await openTab(page, 'Connect');
  const panel = page.locator('#panel-more');
  const value = (label: string) => panel.locator('.row', { hasText: label }).locator('.value');
  await expect(value('Server Status:')).toHaveText('Online');
  await expect(value('Latency:')).toHaveText(/^\d+ ms$/);
  await expect(value('Online Players:')).toHaveText(`${realm.status().summary.total_online_players} players`);
  await expect(panel.getByRole('link', { name: /Go to Registration Portal/ })).toHaveAttribute(
    'href',
    `${realm.websiteBase}/register`,
  );
  await expect(panel.getByRole('link', { name: /Forums/ })).toHaveAttribute('href', `${realm.websiteBase}/forums`);
  await shot(page, info, 'tab-connect');
  await expectNoSeriousAxeFindings(page);

  realm.stopLogon();
  try {
    // The next six-second check finds the logon server gone.
    await expect(value('Server Status:')).toHaveText('Offline', { timeout: 30_000 });
    await expect(panel.getByText('Latency:')).toHaveCount(0);
    await shot(page, info, 'tab-connect-offline');
  } finally {
    realm.startLogon();
  }
});
