// The add-ons the launcher offers. Archive addresses live only here: the realm
// operator hosts the archives it vouches for under its own website, so a
// player never installs code from an address the realm does not stand behind.
import { buildSettings } from './bridge';

export interface AddonEntry {
  /** Key of the running-install map. */
  id: string;
  /** Shown on the card, passed to the backend and matched against progress events; must be unique. */
  name: string;
  description: string;
  /** Zip archive of the add-on's source tree. */
  url: string;
  /** The add-on's folders under the profile's AddOns folder. */
  folders: string[];
}

interface CatalogueSource {
  id: string;
  name: string;
  description: string;
  /** Branch of the public source repository whose archive the realm mirrors. */
  branch: string;
  folders: string[];
}

const sources: CatalogueSource[] = [
  {
    id: 'details',
    name: 'Details! Damage Meter',
    description: 'The most powerful, reliable and beautiful damage meter for Wrath of the Lich King.',
    branch: 'master',
    folders: ['Details', 'Details_TinyThreat', 'Details_EncounterDetails'],
  },
  {
    id: 'dbm',
    name: 'Deadly Boss Mods (DBM)',
    description: 'Real-time boss alerts, timers, and warnings for WotLK raids and dungeons.',
    branch: 'master',
    folders: ['DBM-Core', 'DBM-Icecrown', 'DBM-Ulduar', 'DBM-Coliseum'],
  },
  {
    id: 'questhelper',
    name: 'QuestHelper',
    description: 'Calculates the optimal path to complete your quests and shows objectives on your map.',
    branch: 'master',
    folders: ['QuestHelper'],
  },
  {
    id: 'bagnon',
    name: 'Bagnon',
    description: 'Consolidates all inventory bags into a single, searchable frame with item coloring.',
    branch: 'master',
    folders: ['Bagnon', 'Bagnon_GuildBank', 'Bagnon_VoidStorage'],
  },
  {
    id: 'atlasloot',
    name: 'AtlasLoot Enhanced',
    description: 'Loot tables browser showing boss drops, sets, rep rewards, and crafting materials.',
    branch: 'main',
    folders: ['AtlasLoot'],
  },
];

/** Where the realm serves an add-on's archive. */
export function addonArchiveUrl(websiteBase: string, id: string, branch: string): string {
  return `${websiteBase.replace(/\/+$/, '')}/addons/${id}-${branch}.zip`;
}

/** The catalogue with this build's archive addresses. */
export function addonCatalogue(websiteBase = buildSettings().realmWebsiteBase): AddonEntry[] {
  return sources.map(({ branch, ...rest }) => ({
    ...rest,
    folders: [...rest.folders],
    url: addonArchiveUrl(websiteBase, rest.id, branch),
  }));
}
