// Add-ons from the demo realm's archives: install all five catalogue
// entries into a profile, list them, switch some off and on again.
import { call, exists, expect, join, listDir, recordEvents, rejection, test } from './harness/index.js';

const REALM = 'taldrove-demo';

// The page's catalogue: archive <id>-<branch>.zip on the realm website.
const CATALOGUE = [
  {
    id: 'details',
    branch: 'master',
    name: 'Details! Damage Meter',
    folders: ['Details', 'Details_TinyThreat', 'Details_EncounterDetails'],
  },
  {
    id: 'dbm',
    branch: 'master',
    name: 'Deadly Boss Mods (DBM)',
    folders: ['DBM-Core', 'DBM-Icecrown', 'DBM-Ulduar', 'DBM-Coliseum'],
  },
  { id: 'questhelper', branch: 'master', name: 'QuestHelper', folders: ['QuestHelper'] },
  { id: 'bagnon', branch: 'master', name: 'Bagnon', folders: ['Bagnon', 'Bagnon_GuildBank', 'Bagnon_VoidStorage'] },
  { id: 'atlasloot', branch: 'main', name: 'AtlasLoot Enhanced', folders: ['AtlasLoot'] },
];

interface AddonProgress {
  name: string;
  downloaded: number;
  total: number;
  pct: number;
}

test('the catalogue installs from the demo realm and switches off and on', async ({ page, realm }) => {
  expect(await rejection(page, 'CheckInstalledAddons', REALM)).toBe('profile not created');
  const profile = await call<{ root: string }>(page, 'CreateProfile', REALM, realm.installDir);
  const addons = join(profile.root, 'Interface', 'AddOns');
  expect(await call(page, 'CheckInstalledAddons', REALM)).toEqual([]);

  const events = await recordEvents(page, ['addon:progress', 'status:message']);
  for (const entry of CATALOGUE) {
    const url = `${realm.websiteBase}/addons/${entry.id}-${entry.branch}.zip`;
    await call(page, 'DownloadAndExtractAddon', REALM, url, entry.name);

    const progress = (await events.named<AddonProgress>('addon:progress')).filter((p) => p.name === entry.name);
    expect(progress.length, entry.name).toBeGreaterThan(0);
    expect(progress.at(-1)).toMatchObject({ pct: 100 });
    expect(progress.at(-1)!.downloaded).toBe(progress.at(-1)!.total);
    // Each add-on lands in the folder named after its .toc, never in the
    // archive's <repo>-<branch> root folder.
    for (const folder of entry.folders) {
      expect(exists(join(addons, folder, `${folder}.toc`)), folder).toBe(true);
    }
  }
  const statuses = await events.named<string>('status:message');
  expect(statuses).toContain('QuestHelper installed successfully!');
  expect(listDir(addons).some((n) => /-(master|main)$/.test(n))).toBe(false);

  const everyFolder = CATALOGUE.flatMap((e) => e.folders);
  const installed = await call<string[]>(page, 'CheckInstalledAddons', REALM);
  expect([...installed].sort()).toEqual([...everyFolder].sort());

  const bagnon = CATALOGUE.find((e) => e.id === 'bagnon')!.folders;
  await call(page, 'ToggleAddon', REALM, bagnon, false);
  const off = await call<string[]>(page, 'CheckInstalledAddons', REALM);
  for (const f of bagnon) {
    expect(off).toContain(`${f}.disabled`);
    expect(off).not.toContain(f);
  }
  await call(page, 'ToggleAddon', REALM, bagnon, true);
  expect([...(await call<string[]>(page, 'CheckInstalledAddons', REALM))].sort()).toEqual([...everyFolder].sort());
});

test('an add-on the realm does not serve fails and leaves the add-on folder as it was', async ({ page, realm }) => {
  const profile = await call<{ root: string }>(page, 'CreateProfile', REALM, realm.installDir);
  const url = `${realm.websiteBase}/addons/missing-master.zip`;
  expect(await rejection(page, 'DownloadAndExtractAddon', REALM, url, 'Missing')).toBe('server returned status: 404');
  expect(await call(page, 'CheckInstalledAddons', REALM)).toEqual([]);
  // Not a ZIP archive: the realm's front page.
  expect(await rejection(page, 'DownloadAndExtractAddon', REALM, `${realm.websiteBase}/`, 'Page')).toMatch(
    /^read zip: /,
  );
  expect(await call(page, 'CheckInstalledAddons', REALM)).toEqual([]);
  expect(exists(join(profile.root, 'Interface', 'AddOns'))).toBe(true);
});
