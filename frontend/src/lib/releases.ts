// The launcher's own release history as the Patch Notes tab shows it. Some
// entries are deliberately long, unbreakable or tiny so that a change to the
// card layout shows at once whether it still holds such text.

export type ReleaseKind = 'added' | 'changed' | 'fixed' | 'removed';

export interface ReleaseEntry {
  kind: ReleaseKind | string;
  text: string;
}

export interface Release {
  version: string;
  /** Year-month-day, shown as written. */
  date: string;
  title: string;
  entries: ReleaseEntry[];
}

export interface KindInfo {
  kind: ReleaseKind;
  label: string;
  icon: 'plus' | 'cycle' | 'wrench' | 'minus';
  color: string;
}

/** Display order of the groups in a release. */
export const KINDS: readonly KindInfo[] = [
  { kind: 'added', label: 'Added', icon: 'plus', color: '--c-green-400' },
  { kind: 'changed', label: 'Changed', icon: 'cycle', color: '--c-amber-400' },
  { kind: 'fixed', label: 'Fixed', icon: 'wrench', color: '--accent' },
  { kind: 'removed', label: 'Removed', icon: 'minus', color: '--status-error' },
];

export interface EntryGroup extends KindInfo {
  entries: string[];
}

/** Groups a release's entries by kind in the fixed order; unknown kinds are left out. */
export function groupEntries(release: Pick<Release, 'entries'>): EntryGroup[] {
  return KINDS.map((k) => ({
    ...k,
    entries: release.entries.filter((e) => e.kind === k.kind).map((e) => e.text),
  })).filter((g) => g.entries.length > 0);
}

const filler = (topic: string) =>
  `Layout fixture (${topic}): a deliberately long paragraph that runs well past the width of a card so that wrapping, ` +
  'line height and the bullet alignment can be judged at a glance. It says nothing new about the launcher: it only has ' +
  'to be long enough to wrap three or four times in a normal window, and to keep wrapping cleanly when the window is ' +
  'narrowed to its smallest useful size, without pushing the group rule or the count out of place.';

const unbroken =
  'Layout-fixture-an-unbroken-hyphenated-word-long-enough-to-overflow-any-card-unless-the-entry-is-allowed-to-break-anywhere-inside-it';

export const RELEASES: readonly Release[] = [
  {
    version: '1.5.0-beta',
    date: '2026-05-19',
    title: 'Stress-test fixtures & layout hardening',
    entries: [
      { kind: 'added', text: filler('long added entry') },
      { kind: 'added', text: filler('second long added entry') },
      { kind: 'changed', text: unbroken },
      { kind: 'fixed', text: filler('long fixed entry') },
      { kind: 'removed', text: filler('long removed entry') },
    ],
  },
  {
    version: '1.4.0',
    date: '2026-05-15',
    title: 'Drag-drop installs across drives',
    entries: [
      { kind: 'added', text: 'Drop Wow.exe or the game folder anywhere on the window to register an installation.' },
      {
        kind: 'added',
        text: 'Profiles on another drive than the base installation are copied once instead of linked, with a notice before the long copy starts.',
      },
      { kind: 'added', text: filler('paragraph-long release note') },
      { kind: 'changed', text: 'The settings dialog opens on the installation view after a successful drop.' },
      { kind: 'changed', text: 'Dropped folders are checked for a full client before they are offered.' },
      { kind: 'fixed', text: 'A drop over the play strip no longer opens the file in the window.' },
    ],
  },
  {
    version: '1.3.0',
    date: '2026-04-30',
    title: 'Profile materialization',
    entries: [
      { kind: 'added', text: 'Each realm gets its own profile built from one shared base installation.' },
      { kind: 'added', text: 'The realm list file is written into the profile before every start.' },
      { kind: 'fixed', text: 'Profiles of realms with spaces in their names are found again after a restart.' },
    ],
  },
  {
    version: '1.2.1',
    date: '2026-04-12',
    title: 'Hotfix — auth handshake',
    entries: [
      { kind: 'fixed', text: 'Manifest signatures are verified before any file of the manifest is fetched.' },
      { kind: 'fixed', text: 'A realm whose manifest failed verification no longer shows as up to date.' },
    ],
  },
  {
    version: '1.2.0',
    date: '2026-04-02',
    title: 'News-first layout',
    entries: [
      { kind: 'added', text: 'The launcher opens on the realm news, with a featured article above the rest.' },
      { kind: 'added', text: 'Sample news is shown while a realm publishes no feed.' },
      { kind: 'changed', text: 'The play button moved to a strip along the bottom of the window.' },
      { kind: 'removed', text: 'The separate news window.' },
    ],
  },
  {
    version: '1.1.0',
    date: '2026-03-18',
    title: 'Patcher rewrite — chunked downloads',
    entries: [
      { kind: 'added', text: 'Large files download in chunks that resume where they stopped.' },
      { kind: 'added', text: 'Every downloaded file is checked against the manifest before it is put in place.' },
      { kind: 'changed', text: 'Progress shows the current file, its position in the sync and the speed.' },
      { kind: 'fixed', text: 'A cancelled download no longer leaves a partial file behind.' },
      { kind: 'fixed', text: 'Syncs of realms with optional files honour the optional-files setting.' },
      { kind: 'removed', text: 'The single-stream downloader.' },
    ],
  },
  {
    version: '1.0.2',
    date: '2026-03-05',
    title: 'First-run polish',
    entries: [
      { kind: 'changed', text: 'The first start looks for existing installations before asking for a folder.' },
      { kind: 'fixed', text: 'The folder picker remembers the last folder chosen.' },
      { kind: 'fixed', text: 'Installations on paths with non-English characters are recognised.' },
    ],
  },
  {
    version: '1.0.1',
    date: '2026-02-22',
    title: 'Day-one hotfix',
    entries: [
      { kind: 'fixed', text: 'The game starts from the profile folder, so its settings stay per realm.' },
      { kind: 'fixed', text: 'Short.' },
    ],
  },
  {
    version: '1.0.0',
    date: '2026-02-20',
    title: 'Initial release',
    entries: [
      { kind: 'added', text: 'One-click play for the realm, with update checks against its signed manifest.' },
      { kind: 'added', text: 'Realm selector, news and patch notes.' },
      { kind: 'added', text: 'Game client download and unpacking for players without an installation.' },
      { kind: 'added', text: filler('first release') },
    ],
  },
];
