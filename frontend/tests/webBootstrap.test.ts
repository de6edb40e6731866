// The bootstrap as the web shell serves it: an answer is held back until the
// page's event stream has delivered every event sent before it, so listeners
// see an operation's events before its answer, as in the window.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import bootstrap from '../../src/shell/bridge/launcher-bridge.js?raw';

interface Launcher {
  call(op: string, args?: unknown[]): Promise<unknown>;
  on(name: string, fn: (payload: unknown) => void): () => void;
}

// The event stream as the shell sends it: the test writes frames by hand into
// the body of the page's fetch of /bridge/events.
class FakeStream {
  static last: FakeStream | null = null;
  private controller!: ReadableStreamDefaultController<Uint8Array>;
  readonly ok = true;
  readonly body: ReadableStream<Uint8Array>;
  constructor(readonly headers: Headers) {
    this.body = new ReadableStream({ start: (c) => void (this.controller = c) });
    FakeStream.last = this;
  }
  write(text: string) {
    this.controller.enqueue(new TextEncoder().encode(text));
  }
  sendHello(before: number) {
    this.write(`: connected\n\nevent: hello\ndata: ${JSON.stringify({ before })}\n\n`);
  }
  sendEvent(id: number, name: string, payload: unknown) {
    this.write(`id: ${id}\ndata: ${JSON.stringify({ name, payload })}\n\n`);
  }
}

// One answer per call, in order: the body and the X-Launcher-Events value.
let answers: { body: unknown; last: number | null; status?: number }[] = [];
let calls: { url: string; headers: Headers }[] = [];

interface FakeWindow {
  launcher?: Launcher;
  location: { href: string };
  history: { state: unknown; replaceState(state: unknown, title: string, url: string): void };
  sessionStorage: Storage;
  addEventListener(): void;
}

// A tab's session storage, kept across loads of the page in the test.
function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => Array.from(m.keys())[i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

// Runs the bootstrap against a window of its own (window.launcher cannot be
// replaced once set), with a fetch that opens a fake stream for the events
// and gives `answers` to calls.
function load(href = 'http://127.0.0.1:4000/?token=t0k', storage = memoryStorage()): FakeWindow {
  const fakeWindow: FakeWindow = {
    addEventListener() {},
    location: { href },
    history: {
      state: null,
      replaceState(_s, _t, url) {
        fakeWindow.location.href = new URL(url, fakeWindow.location.href).href;
      },
    },
    sessionStorage: storage,
  };
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const headers = new Headers(init.headers);
    if (url === '/bridge/events') return new FakeStream(headers) as unknown as Response;
    calls.push({ url, headers });
    const a = answers.shift()!;
    const out = new Headers();
    if (a.last !== null) out.set('X-Launcher-Events', String(a.last));
    return new Response(JSON.stringify(a.body), { status: a.status ?? 200, headers: out });
  });
  new Function('window', 'fetch', bootstrap)(fakeWindow, fetch);
  return fakeWindow;
}

// Lets fetch's promise chain run: only for checking that something has not
// happened yet. What must happen is waited for.
const settle = () => new Promise((r) => setTimeout(r, 0));

// The event stream a page just loaded opens (the last test's may still be there).
async function streamOf(before: FakeStream | null): Promise<FakeStream> {
  await vi.waitFor(() => expect(FakeStream.last).not.toBe(before));
  return FakeStream.last!;
}

beforeEach(() => {
  answers = [];
  calls = [];
});
afterEach(() => {
  vi.useRealTimers();
});

it('an answer waits for the events sent before it, then comes after them', async () => {
  const before = FakeStream.last;
  const launcher = load().launcher!;
  const source = await streamOf(before);
  source.sendHello(7);
  const seen: string[] = [];
  launcher.on('status:message', (p) => seen.push(String(p)));

  answers.push({ body: { result: 'done' }, last: 9 });
  const answer = launcher.call('SyncServer', ['r', false]).then((r) => seen.push(`answer ${r}`));
  await settle();
  expect(seen).toEqual([]); // events 8 and 9 have not arrived yet
  source.sendEvent(8, 'status:message', 'Syncing');
  await vi.waitFor(() => expect(seen).toEqual(['Syncing']));
  source.sendEvent(9, 'status:message', 'Sync complete');
  await answer;
  expect(seen).toEqual(['Syncing', 'Sync complete', 'answer done']);
});

it('a failure waits as well, and answers need not wait for events the stream began after', async () => {
  const before = FakeStream.last;
  const launcher = load().launcher!;
  const source = await streamOf(before);
  answers.push({ body: { error: 'server returned status: 404' }, last: 3 });
  const failed = launcher.call('SyncServer', ['r', false]);
  const outcome = vi.fn();
  failed.then(outcome, outcome);
  await settle();
  expect(outcome).not.toHaveBeenCalled(); // the stream has not opened yet
  source.sendHello(5); // events 1-5 went before this stream opened
  await expect(failed).rejects.toEqual({ message: 'server returned status: 404', kind: 'internal' });

  answers.push({ body: { result: 1 }, last: 5 });
  await expect(launcher.call('GetServers')).resolves.toBe(1);
});

it('an answer without a number, or a stream that never catches up, holds nothing for long', async () => {
  const launcher = load().launcher!;
  answers.push({ body: { error: 'forbidden: missing or wrong token' }, last: null, status: 403 });
  await expect(launcher.call('GetServers')).rejects.toEqual({
    message: 'forbidden: missing or wrong token',
    kind: 'internal',
  });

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

it('the token leaves the address at once, travels only in the header, and outlives a reload', async () => {
  const storage = memoryStorage();
  let before = FakeStream.last;
  const first = load('http://127.0.0.1:4000/?token=t0k&x=1#news', storage);
  expect(first.location.href).toBe('http://127.0.0.1:4000/?x=1#news');
  let stream = await streamOf(before);
  expect(stream.headers.get('X-Launcher-Token')).toBe('t0k');
  answers.push({ body: { result: 1 }, last: 0 });
  stream.sendHello(0);
  await expect(first.launcher!.call('GetServers')).resolves.toBe(1);
  expect(calls[0].url).toBe('/bridge/call');
  expect(calls[0].headers.get('X-Launcher-Token')).toBe('t0k');

  // The reloaded page has no token in its address; the tab's storage has it.
  before = stream;
  const again = load('http://127.0.0.1:4000/', storage);
  stream = await streamOf(before);
  expect(stream.headers.get('X-Launcher-Token')).toBe('t0k');
  answers.push({ body: { result: 2 }, last: 0 });
  stream.sendHello(0);
  await expect(again.launcher!.call('GetServers')).resolves.toBe(2);
  expect(calls[1].headers.get('X-Launcher-Token')).toBe('t0k');

  // A new address (a new run of the shell) replaces the kept token.
  load('http://127.0.0.1:4000/?token=n3w', storage);
  expect((await streamOf(stream)).headers.get('X-Launcher-Token')).toBe('n3w');
});

it('frames split across reads, with CR LF endings and several data lines, arrive whole', async () => {
  const before = FakeStream.last;
  const launcher = load().launcher!;
  const source = await streamOf(before);
  const seen: unknown[] = [];
  launcher.on('x', (p) => seen.push(p));
  source.write('event: hello\r\ndata: {"before":0}\r\n\r\nid: 1\ndata: {"name":"x",');
  await settle();
  expect(seen).toEqual([]);
  source.write('\ndata: "payload":[1]}\n\n: keep-alive\n\n');
  await vi.waitFor(() => expect(seen).toEqual([[1]]));
});
