import { describe, expect, it } from 'vitest';
import { SEEK_SETTLE_MS, takesStatePosition } from '../../src/lib/model/pending-seek';

describe('a state position while a seek waits', () => {
  const pending = { target: 6000, at: 1000 };
  it.each([
    ['no seek waits', null, 12000, 20000, 1010, true],
    ['an older frame, before the seek was taken', pending, 12000, 20000, 1010, false],
    ['an older frame behind the target', pending, 2000, 20000, 1010, false],
    ['the seek taken', pending, 6000, 20000, 1010, true],
    ['the seek taken by a running playhead', pending, 6040, 20000, 1100, true],
    ['ahead of what a running playhead could have moved', pending, 6500, 20000, 1100, false],
    ['the end of a shorter sequence', { target: 25000, at: 1000 }, 20000, 20000, 1010, true],
    ['an older frame once the seek waited long enough', pending, 12000, 20000, 1000 + SEEK_SETTLE_MS, true],
  ] as const)('%s', (_name, seek, position, duration, now, takes) => {
    expect(takesStatePosition(seek, position, duration, now)).toBe(takes);
  });
});
