// How the news tab reads the feed: which failures mean "this realm has no
// feed", how categories are coloured and how feed dates are shown.

/**
 * A realm without a feed answers 404; the backend's message then names the
 * status or says "not found". Such a realm shows the sample news, not an error.
 */
export function meansNoFeed(failure: string): boolean {
  return /\b404\b/.test(failure) || /not found/i.test(failure);
}

const categoryColors: Record<string, string> = {
  patch: '--accent',
  event: '--c-green-400',
  news: '--fg-soft',
  lore: '--c-amber-400',
};

/** The token that colours a category pill; feeds write categories in any case. */
export function categoryColor(category: string): string {
  return categoryColors[category.toLowerCase()] ?? '--fg-mute';
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const shownParts: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric' };

/**
 * "2026-05-12" → "May 12, 2026" (in an American locale). A bare date is a
 * calendar day, the same everywhere: read as a local moment it would turn into
 * the day before west of Greenwich. A date with a time is a moment, shown as
 * the reader's local day. Anything unreadable is shown as the feed wrote it.
 */
export function formatNewsDate(text: string, locale?: string): string {
  if (text === '') return '';
  try {
    const day = DATE_ONLY.exec(text);
    if (day) {
      const [y, m, d] = day.slice(1).map(Number);
      const utc = new Date(Date.UTC(y, m - 1, d));
      // 2026-02-31 would roll over into March; it is not a day, so it is shown as written.
      if (utc.getUTCFullYear() !== y || utc.getUTCMonth() !== m - 1 || utc.getUTCDate() !== d) return text;
      return utc.toLocaleDateString(locale, { ...shownParts, timeZone: 'UTC' });
    }
    const moment = new Date(text);
    if (Number.isNaN(moment.getTime())) return text;
    return moment.toLocaleDateString(locale, shownParts);
  } catch {
    return text;
  }
}
