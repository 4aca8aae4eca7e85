import { describe, expect, it } from 'vitest';
import { NO_HOLD, afterStudioReport, holding, sendNeedsConsent } from '../../src/lib/model/show-owner';

describe('whether a send needs the user\'s consent', () => {
  it.each([
    ['a page that never sent, another show loaded', 'first', NO_HOLD, 'mine', true],
    ['a page that never sent, nothing loaded', null, NO_HOLD, 'mine', false],
    ['a page that never sent, an empty id', '', NO_HOLD, 'mine', false],
    ['a page that never sent, its own id loaded (the same sequence)', 'mine', NO_HOLD, 'mine', false],
    ['a page whose show was replaced sends it back', 'theirs', holding('mine', false), 'mine', false],
    ['a page that holds the show', 'mine', holding('mine', true), 'mine', false],
  ] as const)('%s: %s', (_, studio, hold, own, expected) => expect(sendNeedsConsent(studio, hold, own)).toBe(expected));
});

describe('a state frame naming the studio\'s sequence', () => {
  it.each([
    ['a page that never sent hears nothing', NO_HOLD, 'first', NO_HOLD, false],
    ['its own sequence, seen for the first time', holding('mine'), 'mine', holding('mine', true), false],
    ['another sequence before its own was seen (a frame drawn before the send)', holding('mine'), 'first', holding('mine'), false],
    ['another sequence after its own was seen: replaced', holding('mine', true), 'theirs', holding('mine', false), true],
    ['no sequence named', holding('mine', true), null, holding('mine', true), false],
  ] as const)('%s', (_, hold, studio, next, replaced) => expect(afterStudioReport(hold, studio)).toEqual({ hold: next, replaced }));

  it('tells a replacement once, and again after the show came back and went again', () => {
    let hold = holding('mine', true);
    const told: boolean[] = [];
    for (const studio of ['theirs', 'theirs', 'mine', 'cue', 'cue']) {
      const step = afterStudioReport(hold, studio);
      hold = step.hold;
      told.push(step.replaced);
    }
    expect(told).toEqual([true, false, false, true, false]);
  });
});
