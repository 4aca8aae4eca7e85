import { describe, expect, it } from 'vitest';
import { labelSpan } from '../../src/views/sequencer/timeline/segment-label';

// A segment's label keeps out of the crossfade marks of its row.
describe('the stretch of a segment label', () => {
  const row = (x: number, width: number, y = 46) => ({ x, y, width, height: 56 });
  it.each([
    ['no crossfade: the whole segment', row(100, 200), [], { left: 100, right: 300 }],
    ['starting in a crossfade: after its end', row(100, 200), [row(100, 40)], { left: 140, right: 300 }],
    ['ending in a crossfade: up to its start', row(100, 200), [row(260, 40)], { left: 100, right: 260 }],
    ['both ends', row(100, 200), [row(100, 40), row(260, 40)], { left: 140, right: 260 }],
    ['a crossfade of another row counts not', row(100, 200), [row(100, 40, 102)], { left: 100, right: 300 }],
    ['scrolled off the left: from the canvas edge', row(-50, 200), [], { left: 0, right: 150 }],
    ['all crossfade: no room', row(100, 40), [row(100, 40)], { left: 140, right: 140 }],
  ])('%s', (_case, segment, crossfades, span) => {
    expect(labelSpan(segment, crossfades)).toEqual(span);
  });
});
