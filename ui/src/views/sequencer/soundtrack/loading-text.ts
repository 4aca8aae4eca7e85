// What the soundtrack's load button and lane say while a file is prepared, and how they show a
// decode failure in the page's language.
import { fill } from '../../../lib/i18n/format';
import { ERROR_DECODE } from '../../../lib/audio/soundtrack-player.svelte';

export interface LoadingTexts {
  loading: string;
  loadingShare: string;
  preparing: string;
  decodeFailed: string;
}

/**
 * "Loading…" before the bytes come, with their share while they arrive; once all have arrived the
 * file is still handed over and decoded for a while, which is said as such rather than by a share
 * that no longer moves.
 */
export function loadingText(received: number | null, decoding: boolean, t: LoadingTexts): string {
  if (decoding || received === 100) return t.preparing;
  return received === null ? t.loading : fill(t.loadingShare, { share: received });
}

const DECODE_PREFIX = `${ERROR_DECODE}: `;

/** The player's error as the lane shows it: a decode failure in the page's language, with its file's name. */
export function shownError(error: string, t: LoadingTexts): string {
  return error.startsWith(DECODE_PREFIX) ? fill(t.decodeFailed, { name: error.slice(DECODE_PREFIX.length) }) : error;
}
