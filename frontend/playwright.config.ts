// End-to-end tests: the page served by taldrove-web from the demo build,
// against the local demo realm, in Debian's chromium (no browser download).
// Run through tests/e2e/run.sh (CTest), or `npx playwright test` after
// scripts/demo-build.sh.
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: './e2e',
  testMatch: /.*\.(spec|e2e)\.ts$/,
  globalSetup: './e2e/harness/global-setup.js',
  // One realm with fixed ports serves the run, and some tests change it
  // (stop the logon listener, hide the news feed): one test at a time.
  workers: 1,
  fullyParallel: false,
  retries: 0,
  timeout: 90_000,
  expect: { timeout: 15_000 },
  reporter: [['list']],
  outputDir: '../test-artifacts/playwright',
  use: {
    browserName: 'chromium',
    headless: true,
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      // Without the background-networking switches chromium keeps trying to
      // reach hosts it cannot reach here.
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
    screenshot: 'only-on-failure',
    trace: 'retain-on-failure',
  },
});
