import { describe, expect, it } from 'vitest';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { loadingText, shownError } from '../../src/views/sequencer/soundtrack/loading-text';
import { ERROR_MISSING, decodeFailureText } from '../../src/lib/audio/soundtrack-player.svelte';

describe('what the soundtrack says while a file is prepared', () => {
  it.each([
    ['before the bytes come', null, false, 'Lädt…', 'Loading…'],
    ['while they arrive', 42, false, 'Lädt… 42 %', 'Loading… 42 %'],
    ['the last share before the end', 99, false, 'Lädt… 99 %', 'Loading… 99 %'],
    ['all arrived, not handed over yet', 100, false, 'Wird vorbereitet…', 'Preparing…'],
    ['while it is decoded', null, true, 'Wird vorbereitet…', 'Preparing…'],
  ] as const)('%s', (_name, received, decoding, german, english) => {
    expect([loadingText(received, decoding, de.sequencer.soundtrack), loadingText(received, decoding, en.sequencer.soundtrack)]).toEqual([german, english]);
  });

  it('names the file that does not decode in the page\'s language; other errors as they are', () => {
    const failure = decodeFailureText('Mein Lied: live.wav');
    expect([shownError(failure, de.sequencer.soundtrack), shownError(failure, en.sequencer.soundtrack)]).toEqual([
      'Audio konnte nicht dekodiert werden: Mein Lied: live.wav',
      'Audio could not be decoded: Mein Lied: live.wav',
    ]);
    expect(shownError(ERROR_MISSING, en.sequencer.soundtrack)).toBe(ERROR_MISSING);
  });
});
