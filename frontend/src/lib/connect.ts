// The Connect tab's links, built from the selected realm and the build settings.
import type { Server } from './bridge';
import type { IconName } from '../components/Icon.svelte';

export interface LinkTile {
  label: string;
  /** "" when the realm has no such link; the tile is then shown as coming soon. */
  href: string;
  desc: string;
  icon: IconName;
}

export function linkTiles(realm: Server | undefined, communityChatUrl: string): LinkTile[] {
  return [
    { label: 'Website', href: realm?.website ?? '', desc: 'Official realm portal', icon: 'globe' },
    { label: 'Discord', href: communityChatUrl, desc: 'Community chat & support', icon: 'chat' },
    { label: 'Forums', href: realm?.forums ?? '', desc: 'Discussions & guides', icon: 'book' },
    { label: 'Donate', href: realm?.donate ?? '', desc: 'Support the realm', icon: 'heart' },
    { label: 'Wiki', href: realm?.wiki ?? '', desc: 'Game knowledge base', icon: 'scroll' },
    { label: 'Vote', href: realm?.vote ?? '', desc: 'Rate us on listings', icon: 'star' },
  ];
}

/** Accounts are made on the realm's own site; without one, on the realm service's. */
export function registrationUrl(realm: Server | undefined, realmWebsiteBase: string): string {
  const site = realm?.website ?? '';
  return `${site !== '' ? site : realmWebsiteBase}/register`;
}
