import { describe, expect, it } from 'vitest';
import {
  NO_HOLD,
  OWN_TRANSPORT_MS,
  afterStudioReport,
  basisAfterOwn,
  holding,
  holdsStudioShow,
  isStaleSendRefusal,
  readShowChange,
  sendNeedsConsent,
  transportChangedElsewhere,
  type TransportSeen,
} from '../../src/lib/model/show-owner';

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

describe('whose transport a state frame reports', () => {
  it.each([
    ['the page\'s own show', 'mine', 'mine', true],
    ['another window\'s show', 'theirs', 'mine', false],
    ['another show while the page has none', 'theirs', null, false],
    ['a frame naming no sequence', undefined, 'mine', true],
    ['an empty id', '', 'mine', true],
  ] as const)('%s', (_, studio, own, expected) => expect(holdsStudioShow(studio, own)).toBe(expected));
});

describe('how a page reads a change of the studio\'s show', () => {
  const page = { origin: 'me', basis: 4, ownId: 'show' };
  it.each([
    ['the echo of its own send', { sequenceId: 'show', revision: 5, change: 'load', origin: 'me' }, page, 'own'],
    ['its own send of another show', { sequenceId: 'next', revision: 5, change: 'load', origin: 'me' }, page, 'own'],
    ['another window\'s send of the same show', { sequenceId: 'show', revision: 5, change: 'load', origin: 'you' }, page, 'take'],
    ['an assistant\'s edit', { sequenceId: 'show', revision: 5, change: 'edit', origin: null }, page, 'take'],
    ['an assistant\'s new sequence', { sequenceId: 'new', revision: 5, change: 'edit', origin: null }, page, 'take'],
    ['another show loaded by another window', { sequenceId: 'theirs', revision: 5, change: 'load', origin: 'you' }, page, 'other-show'],
    ['a cue\'s show', { sequenceId: 'cue', revision: 5, change: 'load', origin: null }, page, 'other-show'],
    ['a change the page\'s copy is made from', { sequenceId: 'show', revision: 4, change: 'edit', origin: null }, page, 'stale'],
    ['any change while the page knows no revision', { sequenceId: 'show', revision: 1, change: 'load', origin: 'you' }, { ...page, basis: null }, 'take'],
    ['a report without a revision (an older studio)', { sequenceId: 'show' }, page, 'take'],
  ] as const)('%s', (_, report, who, expected) => expect(readShowChange(report, who)).toBe(expected));

  it.each([
    [null, 3, 3],
    [2, 3, 3],
    [5, 3, 5],
    [2, undefined, 2],
  ] as const)('an own echo of %s after %s gives %s', (basis, revision, expected) => expect(basisAfterOwn(basis, revision)).toBe(expected));

  it.each([
    ['Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert (Stand 3, …)', true],
    [new Error('Sequenz nicht uebernommen: x'), true],
    ['Senden fehlgeschlagen: channel closed', false],
    [undefined, false],
  ] as const)('%s is a refusal of a stale send: %s', (error, expected) => expect(isStaleSendRefusal(error)).toBe(expected));
});

describe('the page\'s show paused, stopped or moved from elsewhere', () => {
  const seen = (state: TransportSeen['state'], position_ms: number, at: number): TransportSeen => ({ state, position_ms, at });
  const show = { duration_ms: 20000, loop_active: false, loop_crossfade_ms: 0 };
  const looping = { duration_ms: 20000, loop_active: true, loop_crossfade_ms: 2000 };
  it.each([
    ['the first report', null, seen('Paused', 5000, 1000), null, show, null],
    ['paused while running', seen('Running', 5000, 1000), seen('Paused', 5016, 1016), null, show, 'paused'],
    ['stopped while running', seen('Running', 5000, 1000), seen('Stopped', 0, 1016), null, show, 'stopped'],
    ['stopped while paused', seen('Paused', 5000, 1000), seen('Stopped', 0, 1016), null, show, 'stopped'],
    ['the end of a show without loop', seen('Running', 19990, 1000), seen('Stopped', 20000, 1016), null, show, null],
    ['a seek while paused', seen('Paused', 5000, 1000), seen('Paused', 9000, 1016), null, show, 'moved'],
    ['a seek while stopped', seen('Stopped', 0, 1000), seen('Stopped', 9000, 1016), null, show, 'moved'],
    ['a seek while running', seen('Running', 5000, 1000), seen('Running', 12000, 1016), null, show, 'moved'],
    ['a seek back while running', seen('Running', 5000, 1000), seen('Running', 1000, 1016), null, show, 'moved'],
    ['playing on, frames late', seen('Running', 5000, 1000), seen('Running', 5500, 1400), null, show, null],
    ['the loop wrapping', seen('Running', 17990, 1000), seen('Running', 6, 1016), null, looping, null],
    ['started from elsewhere', seen('Stopped', 0, 1000), seen('Running', 16, 1016), null, show, null],
    ['paused by the page itself', seen('Running', 5000, 1000), seen('Paused', 5016, 1016), 900, show, null],
    ['paused long after the page\'s own command', seen('Running', 5000, 9000), seen('Paused', 5016, 9016), 9016 - OWN_TRANSPORT_MS, show, 'paused'],
  ] as const)('%s', (_, prev, next, ownAt, sequence, expected) =>
    expect(transportChangedElsewhere(prev, next, ownAt, sequence)).toBe(expected),
  );
});
