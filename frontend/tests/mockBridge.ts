// A stand-in for the shells' `window.launcher`: answers calls from a table,
// records them in order, and lets a test fire events as the backend would.
import type { DetectedInstall, Server } from '../src/lib/bridge';

type Handler = (...args: any[]) => unknown;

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

export function installMockBridge(handlers: Record<string, Handler> = {}): MockBridge {
  const table = new Map<string, Handler>(Object.entries(handlers));
  const listeners = new Map<string, ((p: unknown) => void)[]>();
  const calls: { op: string; args: unknown[] }[] = [];
  window.launcher = {
    call(op, args) {
      calls.push({ op, args });
      const fn = table.get(op);
      if (!fn) return Promise.reject(`unexpected call ${op}`);
      try {
        return Promise.resolve(fn(...args));
      } catch (err) {
        return Promise.reject(err);
      }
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

/** Lets every pending promise callback and Svelte update run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}
