// Playwright fixtures for the end-to-end tests:
//   realm     the running demo realm (addresses, files, logon listener control)
//   launcher  a taldrove-web process with a private home, stopped after the test
//   page      the launcher's page, opened with its token, its event stream live
// and small helpers to drive the backend through the page's window.launcher.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test as base, expect } from '@playwright/test';
import { startLauncher } from './launcher.js';
import { startNeighbour } from './neighbour.js';
import { Realm } from './realm.js';

export { expect, startLauncher, startNeighbour };

export const test = base.extend({
  realm: [
    // eslint-disable-next-line no-empty-pattern
    async ({}, use) => {
      await use(new Realm());
    },
    { scope: 'worker' },
  ],

  launcher: async ({ realm }, use, testInfo) => {
    const launcher = await startLauncher(realm);
    try {
      await use(launcher);
    } finally {
      const log = launcher.stderr();
      await launcher.stop();
      if (log) await testInfo.attach('taldrove-web stderr', { body: log, contentType: 'text/plain' });
    }
  },

  page: async ({ page, launcher }, use) => {
    // Events sent before the page subscribes are lost, so wait until the
    // shell has accepted the page's event stream.
    const streamOpen = page.waitForResponse((r) => new URL(r.url()).pathname === '/bridge/events');
    await page.goto(launcher.url);
    await streamOpen;
    await use(page);
  },
});

export class BridgeError extends Error {}

// Calls a bound operation through window.launcher; resolves with its result,
// or throws a BridgeError whose message is the backend's error text.
export async function call(page, op, ...args) {
  const answer = await page.evaluate(
    async ([o, a]) => {
      try {
        return { ok: true, value: await window.launcher.call(o, a) };
      } catch (e) {
        return { ok: false, error: typeof e === 'string' ? e : String(e && e.message ? e.message : e) };
      }
    },
    [op, args],
  );
  if (!answer.ok) throw new BridgeError(answer.error);
  return answer.value;
}

// The error text a bound operation rejects with; fails the test if it resolves.
export async function rejection(page, op, ...args) {
  try {
    const value = await call(page, op, ...args);
    throw new Error(`${op} resolved with ${JSON.stringify(value)} where an error was expected`);
  } catch (e) {
    if (e instanceof BridgeError) return e.message;
    throw e;
  }
}

// Records every event of the given names, in arrival order, from now on.
export async function recordEvents(page, names) {
  const key = `__e2eEvents${Math.random().toString(36).slice(2)}`;
  await page.evaluate(
    ([k, ns]) => {
      const log = (window[k] = []);
      for (const n of ns) window.launcher.on(n, (payload) => log.push({ name: n, payload }));
    },
    [key, names],
  );
  return {
    all: () => page.evaluate((k) => window[k].slice(), key),
    clear: () => page.evaluate((k) => void (window[k].length = 0), key),
    async named(name) {
      return (await this.all()).filter((e) => e.name === name).map((e) => e.payload);
    },
  };
}

export function sha256File(file) {
  return createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

export function readText(file) {
  return fs.readFileSync(file, 'utf8');
}

export function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Overwrites the start of an existing file in place (same name, same inode,
// same size), as a disk error or a careless tool would damage it.
export function damageInPlace(file, bytes = 'damaged') {
  const fd = fs.openSync(file, 'r+');
  try {
    fs.writeSync(fd, bytes, 0);
  } finally {
    fs.closeSync(fd);
  }
}

// Deletes a file, as a player tidying up by hand would.
export function removeFile(file) {
  fs.rmSync(file);
}

export function exists(file) {
  return fs.existsSync(file);
}

export function listDir(dir) {
  return fs.readdirSync(dir).sort();
}

// True when both paths name one file on disk (a hard link, not a copy).
export function sameFile(a, b) {
  const sa = fs.statSync(a);
  const sb = fs.statSync(b);
  return sa.dev === sb.dev && sa.ino === sb.ino;
}

export const join = (...parts) => path.join(...parts);
export const dirname = (p) => path.dirname(p);

// What the stub wine recorded when the launcher started the game: Play
// returns once the process is started, so this waits (up to 15 s) for it.
export async function gameStart(launcher, timeoutMs = 15_000) {
  const until = Date.now() + timeoutMs;
  while (!fs.existsSync(launcher.wineLog)) {
    if (Date.now() > until) throw new Error(`the game was not started within ${timeoutMs} ms (no ${launcher.wineLog})`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const lines = fs.readFileSync(launcher.wineLog, 'utf8').split('\n');
  const value = (k) => lines.filter((l) => l.startsWith(`${k}=`)).map((l) => l.slice(k.length + 1));
  return { cwd: value('cwd')[0] ?? '', args: value('arg'), exe: value('exe')[0] ?? '' };
}
