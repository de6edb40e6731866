// The one way the page words a running transfer: a sync, a verify, the game
// client download and an add-on install all read the same.
import type { TransferProgress } from './bridge';
import { formatBytes, roundPct } from './format';

/** Share done, 0 to 100. Nothing known yet reads 0; a total of 0 bytes that is reached reads 100. */
export function progressPct(p: TransferProgress | null | undefined): number {
  if (!p) return 0;
  if (p.totalBytes <= 0) return p.fileCount > 0 && p.fileIndex >= p.fileCount ? 100 : 0;
  return Math.min(100, Math.max(0, (p.doneBytes / p.totalBytes) * 100));
}

/** "20 s left", "3 min 5 s left", "1 h 12 min left"; nothing while unknown. */
export function etaText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '';
  const s = Math.round(seconds);
  if (s < 60) return `${s} s left`;
  if (s < 3600) {
    const rest = s % 60;
    return `${Math.floor(s / 60)} min${rest ? ` ${rest} s` : ''} left`;
  }
  const min = Math.floor((s % 3600) / 60);
  return `${Math.floor(s / 3600)} h${min ? ` ${min} min` : ''} left`;
}

/**
 * "12.3 MB of 45.1 MB · 1.5 MB/s · 20 s left · file 2 of 4". A speed of 0, an
 * unknown time and a file number before the first file are left out rather
 * than shown as nonsense.
 */
export function progressText(p: TransferProgress | null | undefined): string {
  if (!p) return 'Preparing…';
  const parts = [`${formatBytes(p.doneBytes)} of ${formatBytes(p.totalBytes)}`];
  if (p.bytesPerSec > 0) parts.push(`${formatBytes(p.bytesPerSec)}/s`);
  const eta = etaText(p.etaSeconds);
  if (eta) parts.push(eta);
  if (p.fileCount > 0 && p.fileIndex > 0) parts.push(`file ${Math.min(p.fileIndex, p.fileCount)} of ${p.fileCount}`);
  return parts.join(' · ');
}

/** The whole percent a bar announces, never above 100. */
export function progressPctText(p: TransferProgress | null | undefined): string {
  return `${Math.min(100, roundPct(progressPct(p)))} %`;
}
