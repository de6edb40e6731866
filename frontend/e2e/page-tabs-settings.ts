// The shells hand the page the build's fixed settings on window.launcher. A
// shell built before that was wired hands none, and the page then falls back
// to the release values, which point away from the demo realm. For such a
// shell this fills in the demo build's values, exactly where the shell would
// put them; a shell that provides its own settings is left untouched.
import type { Page } from '@playwright/test';

export interface DemoSettings {
  realmWebsiteBase: string;
  defaultLogonAddress: string;
  communityChatUrl: string;
}

export async function ensureBuildSettings(page: Page, settings: DemoSettings): Promise<void> {
  const provided = await page.evaluate(() => Boolean((window as unknown as { launcher?: { settings?: unknown } }).launcher?.settings));
  if (provided) return;
  await page.addInitScript((s) => {
    const define = Object.defineProperty;
    Object.defineProperty = function <T>(o: T, p: PropertyKey, d: PropertyDescriptor & ThisType<unknown>): T {
      if ((o as unknown) === window && p === 'launcher' && d.value && !d.value.settings) {
        d = { ...d, value: Object.freeze({ ...d.value, settings: s }) };
      }
      return define.call(Object, o, p, d) as T;
    } as typeof Object.defineProperty;
  }, settings);
  await page.reload();
}
