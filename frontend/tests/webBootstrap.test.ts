// The bootstrap as the web shell serves it: an answer is held back until the
// page's event stream has delivered every event sent before it, so listeners
// see an operation's events before its answer, as in the window.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import bootstrap from '../../src/shell/bridge/launcher-bridge.js?raw';

interface Launcher {
  call(op: string, args?: unknown[]): Promise<unknown>;
  on(name: string, fn: (payload: unknown) => void): () => void;
}

// Stands in for the browser's EventSource; the test delivers frames by hand.
class FakeSource {
  static last: FakeSource | null = null;
  onmessage: ((e: { data: string; lastEventId: string }) => void) | null = null;
  private hello: ((e: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSource.last = this;
  }
  addEventListener(name: string, fn: (e: { data: string }) => void) {
    if (name === 'hello') this.hello = fn;
  }
  sendHello(before: number) {
    this.hello?.({ data: JSON.stringify({ before }) });
  }
  sendEvent(id: number, name: string, payload: unknown) {
    this.onmessage?.({ data: JSON.stringify({ name, payload }), lastEventId: String(id) });
  }
}

// One answer per call, in order: the body and the X-Launcher-Events value.
let answers: { body: unknown; last: number | null; status?: number }[] = [];

// Runs the bootstrap against a window of its own (window.launcher cannot be
// replaced once set), with the fake stream and a fetch that gives `answers`.
function load(): Launcher {
  const fakeWindow: Record<string, unknown> = { addEventListener() {} };
  const fetch = vi.fn(async () => {
    const a = answers.shift()!;
    const headers = new Headers();
    if (a.last !== null) headers.set('X-Launcher-Events', String(a.last));
    return new Response(JSON.stringify(a.body), { status: a.status ?? 200, headers });
  });
  new Function('window', 'EventSource', 'fetch', bootstrap)(fakeWindow, FakeSource, fetch);
  return fakeWindow.launcher as Launcher;
}

// Lets fetch's promise chain run.
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  answers = [];
});
afterEach(() => {
  vi.useRealTimers();
});

it('an answer waits for the events sent before it, then comes after them', async () => {
  const launcher = load();
  const source = FakeSource.last!;
  source.sendHello(7);
  const seen: string[] = [];
  launcher.on('status:message', (p) => seen.push(String(p)));

  answers.push({ body: { result: 'done' }, last: 9 });
  const answer = launcher.call('SyncServer', ['r', false]).then((r) => seen.push(`answer ${r}`));
  await settle();
  expect(seen).toEqual([]); // events 8 and 9 have not arrived yet
  source.sendEvent(8, 'status:message', 'Syncing');
  await settle();
  expect(seen).toEqual(['Syncing']);
  source.sendEvent(9, 'status:message', 'Sync complete');
  await answer;
  expect(seen).toEqual(['Syncing', 'Sync complete', 'answer done']);
});

it('a failure waits as well, and answers need not wait for events the stream began after', async () => {
  const launcher = load();
  const source = FakeSource.last!;
  answers.push({ body: { error: 'server returned status: 404' }, last: 3 });
  const failed = launcher.call('SyncServer', ['r', false]);
  const outcome = vi.fn();
  failed.then(outcome, outcome);
  await settle();
  expect(outcome).not.toHaveBeenCalled(); // the stream has not opened yet
  source.sendHello(5); // events 1-5 went before this stream opened
  await expect(failed).rejects.toBe('server returned status: 404');

  answers.push({ body: { result: 1 }, last: 5 });
  await expect(launcher.call('GetServers')).resolves.toBe(1);
});

it('an answer without a number, or a stream that never catches up, holds nothing for long', async () => {
  const launcher = load();
  answers.push({ body: { error: 'forbidden: missing or wrong token' }, last: null, status: 403 });
  await expect(launcher.call('GetServers')).rejects.toBe('forbidden: missing or wrong token');

  vi.useFakeTimers();
  answers.push({ body: { result: 'late' }, last: 4 });
  const answer = launcher.call('GetServers');
  const outcome = vi.fn();
  answer.then(outcome);
  await vi.advanceTimersByTimeAsync(2900);
  expect(outcome).not.toHaveBeenCalled();
  await vi.advanceTimersByTimeAsync(200);
  expect(outcome).toHaveBeenCalledWith('late');
});
