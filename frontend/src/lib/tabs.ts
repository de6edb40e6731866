export type TabId = 'news' | 'changelog' | 'shop' | 'addons' | 'more';

export interface Tab {
  id: TabId;
  label: string;
}

export const TABS: readonly Tab[] = [
  { id: 'news', label: 'News' },
  { id: 'changelog', label: 'Patch Notes' },
  { id: 'shop', label: 'Shop' },
  { id: 'addons', label: 'Addons' },
  { id: 'more', label: 'Connect' },
];

export type SettingsView = 'installation' | 'downloads' | 'profile' | 'launcher';
