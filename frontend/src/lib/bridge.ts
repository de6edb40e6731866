// The page's only door to the backend. Both shells define `window.launcher`
// before the page's module runs; nothing else in the page may touch it, so
// that tests can swap it for a mock and the operation names live in one place.

export interface BrandingDTO {
  launcherName: string;
  windowTitle: string;
  primaryColor: string;
}

export interface Server {
  id: string;
  name: string;
  manifestUrl: string;
  website: string;
  newsFeedUrl: string;
  forums: string;
  donate: string;
  wiki: string;
  vote: string;
}

export interface DetectedInstall {
  root: string;
  locale: string;
}

export interface ProfileDTO {
  serverId: string;
  root: string;
  locale: string;
  exists: boolean;
}

export interface NewsItem {
  title: string;
  date: string;
  body: string;
  url?: string;
  category?: string;
}

export interface ServerStatusDTO {
  success: boolean;
  isOnline: boolean;
  onlinePlayers: number;
}

export interface StartPayload {
  file: string;
  totalSize: number;
  index: number;
  ofTotal: number;
}

export interface ProgressPayload {
  file: string;
  downloaded: number;
  total: number;
  bytesPerSec: number;
  overallPct: number;
}

export interface DonePayload {
  file: string;
}

export interface ErrorPayload {
  file: string;
  message: string;
}

export interface UpdatePayload {
  serverId: string;
  serverName: string;
  fileCount: number;
}

export interface AddonProgressPayload {
  name: string;
  downloaded: number;
  total: number;
  pct: number;
}

/** Why a call failed, as the backend classified it; the page decides on this, never on the words. */
export type ErrorKind =
  | 'cancelled'
  | 'stalled'
  | 'network'
  | 'http-status'
  | 'digest'
  | 'signature'
  | 'disk-full'
  | 'permission'
  | 'not-found'
  | 'invalid-argument'
  | 'busy'
  | 'needs-repair'
  | 'internal';

const ERROR_KINDS: readonly ErrorKind[] = [
  'cancelled',
  'stalled',
  'network',
  'http-status',
  'digest',
  'signature',
  'disk-full',
  'permission',
  'not-found',
  'invalid-argument',
  'busy',
  'needs-repair',
  'internal',
];

export interface Failure {
  message: string;
  kind: ErrorKind;
}

/** Where a realm's files stand. `syncing` and `verifying` mean a run is going on now. */
export type RealmStateName = 'none' | 'incomplete' | 'ready' | 'update-available' | 'syncing' | 'verifying';

export interface RealmError {
  kind: ErrorKind;
  text: string;
}

export interface RealmStateDTO {
  serverId: string;
  state: RealmStateName;
  /** Manifest content hash the realm's files are at; "" when none was ever completed. */
  installedHash: string;
  latestHash: string;
  lastError: RealmError | null;
}

/** One report on a running transfer, over the whole run (not one file). */
export interface TransferProgress {
  doneBytes: number;
  totalBytes: number;
  /** 1-based; 0 before the first file. */
  fileIndex: number;
  fileCount: number;
  path: string;
  bytesPerSec: number;
  /** -1 while unknown. */
  etaSeconds: number;
}

export interface SyncProgressPayload extends TransferProgress {
  serverId: string;
}

export interface ClientProgressPayload extends TransferProgress {
  targetDir: string;
}

export interface AddonTransferPayload extends TransferProgress {
  serverId: string;
  /** The add-on's name, as DownloadAndExtractAddon and CancelAddon take it. */
  addon: string;
}

/** Event names and the payload each one carries. */
export interface LauncherEvents {
  'download:start': StartPayload;
  'download:progress': ProgressPayload;
  'download:done': DonePayload;
  'download:error': ErrorPayload;
  'update:available': UpdatePayload;
  'status:message': string;
  'drop:install': DetectedInstall;
  'drop:error': string;
  'addon:progress': AddonProgressPayload;
  'realm:state': RealmStateDTO;
  'sync:progress': SyncProgressPayload;
  'client:progress': ClientProgressPayload;
  'addon:transfer': AddonTransferPayload;
}

export type LauncherEventName = keyof LauncherEvents;

/** Values fixed per build in the backend and handed to the page by the shells. */
export interface BuildSettings {
  realmWebsiteBase: string;
  defaultLogonAddress: string;
  communityChatUrl: string;
}

/** What the shells provide on `window.launcher`. */
export interface LauncherHost {
  call(op: string, args: unknown[]): Promise<unknown>;
  on(event: string, fn: (payload: unknown) => void): void;
  settings?: Partial<BuildSettings>;
}

declare global {
  interface Window {
    launcher?: LauncherHost;
  }
}

function host(): LauncherHost {
  const h = window.launcher;
  if (!h) throw new Error('launcher bridge is not available');
  return h;
}

async function call<T>(op: string, ...args: unknown[]): Promise<T> {
  return (await host().call(op, args)) as T;
}

/**
 * The text to show for a failed call. The shells reject with the backend's
 * error text as a plain string; anything else (an Error from the bridge
 * itself, say) shows its message, and only as a last resort its string form.
 */
export function failureText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && 'message' in err && typeof err.message === 'string') {
    return err.message;
  }
  return String(err);
}

/**
 * A failed call as text and kind. The shells reject with `{message, kind}`;
 * an older shell's plain string, or anything without a known kind, counts as
 * `internal`.
 */
export function failureOf(err: unknown): Failure {
  const message = failureText(err);
  const raw = err && typeof err === 'object' && 'kind' in err ? (err as { kind: unknown }).kind : undefined;
  const kind = ERROR_KINDS.find((k) => k === raw) ?? 'internal';
  return { message, kind };
}

export const GetBranding = () => call<BrandingDTO>('GetBranding');
export const GetServers = () => call<Server[] | null>('GetServers');
export const DetectInstalls = () => call<DetectedInstall[] | null>('DetectInstalls');
export const GetProfile = (serverId: string) => call<ProfileDTO>('GetProfile', serverId);
export const SyncServer = (serverId: string, full: boolean) => call<void>('SyncServer', serverId, full);
/** Reads every file of the realm's profile again and repairs what differs; answers with the summary line. */
export const VerifyServer = (serverId: string) => call<string>('VerifyServer', serverId);
export const GetRealmState = (serverId: string) => call<RealmStateDTO>('GetRealmState', serverId);
/** Points a realm that already has a profile at another base installation. */
export const ChangeInstallation = (serverId: string, baseRoot: string) =>
  call<ProfileDTO>('ChangeInstallation', serverId, baseRoot);
export const Play = (serverId: string) => call<void>('Play', serverId);
export const ValidateInstall = (folder: string) => call<DetectedInstall>('ValidateInstall', folder);
export const BrowseForInstall = () => call<DetectedInstall | null>('BrowseForInstall');
export const BrowseForFolder = () => call<string>('BrowseForFolder');
export const DownloadAndExtractClient = (dest: string) => call<string>('DownloadAndExtractClient', dest);
export const CreateProfile = (serverId: string, baseRoot: string) =>
  call<ProfileDTO>('CreateProfile', serverId, baseRoot);
export const FetchNews = (serverId: string) => call<NewsItem[] | null>('FetchNews', serverId);
export const CheckInstalledAddons = (serverId: string) => call<string[] | null>('CheckInstalledAddons', serverId);
export const DownloadAndExtractAddon = (serverId: string, url: string, name: string) =>
  call<void>('DownloadAndExtractAddon', serverId, url, name);
export const ToggleAddon = (serverId: string, folders: string[], enable: boolean) =>
  call<void>('ToggleAddon', serverId, folders, enable);
// Each returns at once; the stopped call then fails with kind "cancelled".
export const CancelSync = (serverId: string) => call<void>('CancelSync', serverId);
export const CancelClientDownload = () => call<void>('CancelClientDownload');
export const CancelAddon = (addonName: string) => call<void>('CancelAddon', addonName);
export const GetServerStatus = () => call<ServerStatusDTO>('GetServerStatus');
export const PingServer = (address: string) => call<number>('PingServer', address);

const fallbackSettings: BuildSettings = {
  realmWebsiteBase: 'https://taldrove.example',
  defaultLogonAddress: 'logon.taldrove.example:3724',
  communityChatUrl: 'https://chat.taldrove.example',
};

/**
 * The build's fixed settings. A shell that predates them (or a page opened
 * outside a shell) gets the release build's values, so links still point
 * somewhere sensible instead of at "undefined/register".
 */
export function buildSettings(): BuildSettings {
  const given = window.launcher?.settings ?? {};
  const pick = (key: keyof BuildSettings) => {
    const v = given[key];
    return typeof v === 'string' && v !== '' ? v : fallbackSettings[key];
  };
  return {
    realmWebsiteBase: pick('realmWebsiteBase'),
    defaultLogonAddress: pick('defaultLogonAddress'),
    communityChatUrl: pick('communityChatUrl'),
  };
}

/** Subscribes for the life of the page; the page never unsubscribes. */
export function on<E extends LauncherEventName>(event: E, fn: (payload: LauncherEvents[E]) => void): void {
  host().on(event, fn as (payload: unknown) => void);
}

/** The player's launcher settings (GetSettings / SetSettings / "settings:changed"). */
export interface LauncherSettings {
  /** KiB/s across every download together; 0 = no limit. */
  downloadLimitKBps: number;
  /** The limit while a game the launcher started runs; 0 = the same as downloadLimitKBps. */
  downloadLimitWhilePlayingKBps: number;
  onGameStart: 'stay' | 'minimize' | 'close';
  notifications: boolean;
}

/** Sent when long work ends and the player asked to hear of it (web shell only; the window notifies itself). */
export interface WorkFinishedPayload {
  operation: string;
  serverId: string;
  ok: boolean;
  seconds: number;
  title: string;
  body: string;
}

export interface Diagnostics {
  logFolder: string;
  canOpenLogFolder: boolean;
  /** Start-up facts and the support log's last lines, secrets already removed. */
  text: string;
}

/** Per add-on name: whether its archive changed since it was installed. */
export type ArchiveState = 'current' | 'changed' | 'unknown';

export const GetSettings = () => call<LauncherSettings>('GetSettings');
/** Changes the keys given; answers with every setting. */
export const SetSettings = (changes: Partial<LauncherSettings>) => call<LauncherSettings>('SetSettings', changes);
export const GetDiagnostics = () => call<Diagnostics>('GetDiagnostics');
export const OpenLogFolder = () => call<void>('OpenLogFolder');
/** Answers with the folder names removed. */
export const RemoveAddon = (serverId: string, addonName: string) => call<string[]>('RemoveAddon', serverId, addonName);
export const CheckAddonUpdates = (serverId: string, names: string[]) =>
  call<Record<string, ArchiveState>>('CheckAddonUpdates', serverId, names);

export function onSettingsChanged(fn: (s: LauncherSettings) => void): void {
  host().on('settings:changed', fn as (payload: unknown) => void);
}
export function onWorkFinished(fn: (p: WorkFinishedPayload) => void): void {
  host().on('work:finished', fn as (payload: unknown) => void);
}
