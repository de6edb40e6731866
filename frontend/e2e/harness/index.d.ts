// Types of the end-to-end harness (implemented in index.js and its modules,
// which use Node's APIs directly).
import type { Page } from '@playwright/test';
import { expect } from '@playwright/test';

export { expect };

export interface ManifestFile {
  path: string;
  url: string;
  size: number;
  sha256: string;
  required: boolean;
  label?: string;
}

export interface Manifest {
  schema_version: number;
  server_id: string;
  client_version: string;
  realmlist: string;
  locale: string;
  min_launcher_version: string;
  files: ManifestFile[] | null;
}

export interface NewsItem {
  title: string;
  date: string;
  body: string;
  url?: string;
  category?: string;
}

export interface LoggedRequest {
  method: string;
  path: string;
  status: number;
  bytes: number;
}

export declare class Realm {
  /** The demo working folder (key pair, settings). */
  readonly dir: string;
  /** This run's realm folder (www, install, logs). */
  readonly root: string;
  /** e.g. http://127.0.0.1:8724 — the build's realmWebsiteBase. */
  readonly websiteBase: string;
  /** host:port of the logon listener — the build's default logon address. */
  readonly logonAddress: string;
  readonly pubkey: string;
  readonly clientSha256: string;
  /** The fake base installation, as a player would type it. */
  readonly installDir: string;
  readonly www: string;
  readonly accountsFile: string;
  readonly accessLog: string;
  stopLogon(): void;
  startLogon(): void;
  manifest(serverId: string): Manifest;
  news(): NewsItem[];
  status(): { success: boolean; summary: { total_online_players: number; online_realms: number } };
  /** Moves a served file (path below www/) away; call the result to put it back. */
  hide(rel: string): () => void;
  /** Serves a file (path below www/) as a new version; call the result to put the old one back. */
  republish(rel: string): () => void;
  /** nginx's access log entries for one request path. */
  requests(urlPath: string): LoggedRequest[];
}

export interface Launcher {
  /** http://127.0.0.1:PORT/?token=TOKEN as taldrove-web printed it. */
  url: string;
  origin: string;
  token: string;
  home: string;
  dataHome: string;
  bin: string;
  winePrefix: string;
  /** Where the launcher's search finds the demo installation. */
  detectedInstallDir: string;
  profilesRoot: string;
  profilesFile: string;
  stateFile: string;
  /** Written by the stub wine when the game is started: cwd=, arg=, exe= lines. */
  wineLog: string;
  stderr(): string;
  /** Ends the process; removes its home unless keepFiles (another launcher works in it). */
  stop(options?: { keepFiles?: boolean }): Promise<void>;
}

export interface HarnessFixtures {
  launcher: Launcher;
}
export interface HarnessWorkerFixtures {
  realm: Realm;
}

export declare const test: import('@playwright/test').TestType<
  import('@playwright/test').PlaywrightTestArgs & import('@playwright/test').PlaywrightTestOptions & HarnessFixtures,
  import('@playwright/test').PlaywrightWorkerArgs &
    import('@playwright/test').PlaywrightWorkerOptions &
    HarnessWorkerFixtures
>;

export declare class BridgeError extends Error {}

export interface LauncherEvent {
  name: string;
  payload: unknown;
}

export interface EventRecorder {
  all(): Promise<LauncherEvent[]>;
  clear(): Promise<void>;
  named<T = unknown>(name: string): Promise<T[]>;
}

export declare function call<T = unknown>(page: Page, op: string, ...args: unknown[]): Promise<T>;
export declare function rejection(page: Page, op: string, ...args: unknown[]): Promise<string>;
export declare function recordEvents(page: Page, names: string[]): Promise<EventRecorder>;
export declare function sha256File(file: string): string;
export declare function readText(file: string): string;
export declare function readJson<T = unknown>(file: string): T;
/** Overwrites the start of an existing file in place (same inode and size). */
export declare function damageInPlace(file: string, bytes?: string): void;
/** Deletes a file. */
export declare function removeFile(file: string): void;
export declare function exists(file: string): boolean;
export declare function listDir(dir: string): string[];
export declare function sameFile(a: string, b: string): boolean;
/** Node's path.join and path.dirname, so the browser tests need no Node typings. */
export declare function join(...parts: string[]): string;
export declare function dirname(p: string): string;
/**
 * Starts another taldrove-web with a private home, like the `launcher`
 * fixture; extra environment (for example another launcher's XDG_DATA_HOME)
 * wins. The caller stops it.
 */
export declare function startLauncher(realm: Realm, extraEnv?: Record<string, string>): Promise<Launcher>;
/** How the stub wine was started: working folder, arguments, first bytes of the program. */
export interface GameStart {
  cwd: string;
  args: string[];
  exe: string;
}
/** Waits (up to 15 s) until the launcher has started the game through the stub wine. */
export declare function gameStart(launcher: Launcher, timeoutMs?: number): Promise<GameStart>;

/** One request that the neighbour server received. */
export interface SeenRequest {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}
/** Another web server on 127.0.0.1: serves `pageHtml` at "/", records every request. */
export interface Neighbour {
  /** http://127.0.0.1:PORT */
  origin: string;
  seen: SeenRequest[];
  stop(): Promise<void>;
}
export declare function startNeighbour(pageHtml: string): Promise<Neighbour>;
