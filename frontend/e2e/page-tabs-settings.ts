// The shells hand the page the build's fixed settings on window.launcher.
// The demo build must carry the demo realm's values, or add-on archives and
// links would point away from the realm under test.
import { expect, type Page } from '@playwright/test';

export interface DemoSettings {
  realmWebsiteBase: string;
  defaultLogonAddress: string;
  communityChatUrl: string;
}

export async function ensureBuildSettings(page: Page, settings: DemoSettings): Promise<void> {
  const provided = await page.evaluate(
    () => (window as unknown as { launcher?: { settings?: Record<string, string> } }).launcher?.settings ?? null,
  );
  expect(provided).not.toBeNull();
  expect(provided?.realmWebsiteBase).toBe(settings.realmWebsiteBase);
  expect(provided?.defaultLogonAddress).toBe(settings.defaultLogonAddress);
}
