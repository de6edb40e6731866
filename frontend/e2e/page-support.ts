// Helpers shared by the page's browser tests: accessibility scans with
// axe-core and screenshots kept as test artifacts.
import type { Page, TestInfo } from '@playwright/test';
import { expect, readText } from './harness/index.js';

interface AxeViolation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: string[] }[];
}

/** Fails on any serious or critical axe finding in the page as it is now. */
export async function expectNoSeriousAxeFindings(page: Page, scope = 'body'): Promise<void> {
  // Resolved against frontend/, where the runner starts Playwright. Run
  // through the debugging protocol: the page's policy refuses inline scripts,
  // so a <script> tag with axe's source would not run.
  // Colours are judged as they settle: a button that just changed its look
  // is still fading between two fills.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  await page.evaluate(readText('node_modules/axe-core/axe.min.js'));
  const violations = await page.evaluate(async (sel) => {
    const axe = (window as unknown as { axe: { run(ctx: unknown): Promise<{ violations: AxeViolation[] }> } }).axe;
    const result = await axe.run(document.querySelector(sel));
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => n.target),
    }));
  }, scope);
  const serious = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  expect(serious, JSON.stringify(serious, null, 2)).toEqual([]);
}

/** Saves a full-window picture of the page under this test's artifact folder. */
export async function shot(page: Page, info: TestInfo, name: string): Promise<void> {
  const path = info.outputPath(`${name}.png`);
  // Finished transitions, so a picture shows the state rather than a frame of a fade.
  await page.screenshot({ path, animations: 'disabled' });
  await info.attach(name, { path, contentType: 'image/png' });
}

/** The centre of the play strip: progress, or the one status line on show. */
export function stripCentre(page: Page) {
  return page.locator('footer .centre');
}
