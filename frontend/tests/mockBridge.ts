// A stand-in for the shells' `window.launcher`: answers calls from a table,
// records them in order, and lets a test fire events as the backend would.
import type { DetectedInstall, Server } from '../src/lib/bridge';

// Each handler names the argument types its operation takes; `never[]` lets a
// table hold them all, and the call below hands them what the page sent.
export type Handler = (...args: never[]) => unknown;

export interface MockBridge {
  calls: { op: string; args: unknown[] }[];
  ops(): string[];
  callsOf(op: string): unknown[][];
  handle(op: string, fn: Handler): void;
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

/** The build settings the mock shell hands the page. */
export const mockSettings = {
  realmWebsiteBase: 'https://realm.test',
  defaultLogonAddress: 'logon.realm.test:3724',
  communityChatUrl: 'https://chat.realm.test/invite',
};

// Bumped by every call, answer and event of the mock bridge, so settle() can
// tell a page that is still busy from one that has gone quiet.
let activity = 0;
// Answers on their way that the test does not hold back: settle() waits for
// them however late they come, so a slow answer is never looked past. Each
// bridge starts a set of its own, so a page left over from an earlier test
// keeps no later one busy.
let inFlight = new Set<Promise<unknown>>();
// The answers a test holds back on purpose (deferred): they keep nothing busy.
const held = new WeakSet<Promise<unknown>>();

export function installMockBridge(handlers: Record<string, Handler> = {}): MockBridge {
  const table = new Map<string, Handler>(Object.entries(handlers));
  const listeners = new Map<string, ((p: unknown) => void)[]>();
  const calls: { op: string; args: unknown[] }[] = [];
  const pending = (inFlight = new Set());
  window.launcher = {
    call(op, args) {
      activity++;
      calls.push({ op, args });
      const fn = table.get(op);
      if (!fn) return Promise.reject(`unexpected call ${op}`);
      let answer: Promise<unknown>;
      let isHeld = false;
      try {
        const raw = (fn as (...a: unknown[]) => unknown)(...args);
        isHeld = raw instanceof Promise && held.has(raw);
        answer = Promise.resolve(raw);
      } catch (err) {
        answer = Promise.reject(err);
      }
      if (!isHeld) pending.add(answer);
      const answered = () => {
        activity++;
        pending.delete(answer);
      };
      answer.then(answered, answered);
      return answer;
    },
    on(event, fn) {
      listeners.set(event, [...(listeners.get(event) ?? []), fn]);
    },
    settings: { ...mockSettings },
  };
  return {
    calls,
    ops: () => calls.map((c) => c.op),
    callsOf: (op) => calls.filter((c) => c.op === op).map((c) => c.args),
    handle: (op, fn) => void table.set(op, fn),
    emit(event, payload) {
      activity++;
      for (const fn of listeners.get(event) ?? []) fn(payload);
    },
    listenerCount: (event) => (listeners.get(event) ?? []).length,
  };
}

/** A promise the test settles by hand, to look at the page while a call is in flight. */
export function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  held.add(promise);
  return { promise, resolve, reject };
}

export function realm(id: string, name = id, extra: Partial<Server> = {}): Server {
  return {
    id,
    name,
    manifestUrl: `https://${id}.example/manifest.json`,
    website: `https://${id}.example`,
    newsFeedUrl: '',
    forums: '',
    donate: '',
    wiki: '',
    vote: '',
    ...extra,
  };
}

export function install(root: string, locale = 'enUS'): DetectedInstall {
  return { root, locale };
}

/**
 * Waits until the page has gone quiet: no bridge call, answer or event and no
 * change to the document for several turns of the event loop in a row (at
 * least five turns in all). A page that is still answering is waited for
 * instead of being looked at half-way, and one that never goes quiet fails
 * the test. An answer still on its way keeps the page busy, however late it
 * comes; calls whose answer the test holds back (deferred) do not. The bound
 * counts turns, not time, so a busy machine that slows every turn does not
 * trip it.
 *
 * Its use is the point where nothing more will happen: before checking that
 * something did not happen, or before acting on a page whose last answer
 * shows nothing. For something that must appear, wait for it with
 * waitFor/findBy.
 */
export async function settle(maxTurns = 1000): Promise<void> {
  let changes = 0;
  const observer = new MutationObserver(() => void changes++);
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  try {
    let seen = -1;
    let quietTurns = 0;
    for (let turn = 0; quietTurns < 4; turn++) {
      if (turn === maxTurns) throw new Error(`settle: the page was still changing after ${maxTurns} turns`);
      await new Promise((r) => setTimeout(r, 0));
      quietTurns = activity + changes === seen && inFlight.size === 0 ? quietTurns + 1 : 0;
      seen = activity + changes;
    }
  } finally {
    observer.disconnect();
  }
}
