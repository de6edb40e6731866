const units = ['KB', 'MB', 'GB', 'TB'];

/** Byte count for people: "1023 B", "1.5 KB", "5.0 MB"; TB is the largest unit. */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  let value = n / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${units[unit]}`;
}

/** Whole percent with halves rounded up (99.5 → 100), as the progress text shows it. */
export function roundPct(pct: number): number {
  return Math.floor(pct + 0.5);
}

/**
 * The website as the realm hero shows it. Only a lower-case scheme is removed:
 * an address written "HTTPS://…" is shown as written.
 */
export function shortWebsite(url: string): string {
  if (url.startsWith('https://')) return url.slice('https://'.length);
  if (url.startsWith('http://')) return url.slice('http://'.length);
  return url;
}

/** "3 files", "1 file", "0 files". */
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/**
 * The example in the manual path field: the kind of folder a player on this
 * system would type. On Linux the game lives under the home folder or inside
 * a Wine prefix's drive, never at a drive letter.
 */
export function installPathExample(userAgent: string): string {
  return /Windows/i.test(userAgent) ? 'C:\\WoW 3.3.5a' : '/home/player/Games/WoW 3.3.5a';
}

/**
 * The address when it may become a link: only http and https. Anything else
 * (javascript:, file:, data:, a relative path) comes back as null and is shown
 * as text, so a feed can never make a click run code or open a local file.
 */
export function webLink(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url.trim());
    return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? url.trim() : null;
  } catch {
    return null;
  }
}
