import { describe, expect, it } from 'vitest';
import {
  NO_HOLD,
  OWN_TRANSPORT_MS,
  afterStudioReport,
  basisAfterOwn,
  holding,
  historyCarriesOver,
  holdsStudioShow,
  isOriginTakenRefusal,
  isStaleSendRefusal,
  readResume,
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
    ['a page right after its own send, frames naming the show before it', 'first', holding('mine', false), 'mine', false],
    ['a page whose show was replaced sends it back: over the show the studio plays', 'theirs', { held: 'mine', seen: false, replaced: true }, 'mine', true],
    ['a page whose show was replaced, then undone into another show', 'theirs', { held: 'mine', seen: false, replaced: true }, 'older', true],
    ['a page that holds the show', 'mine', holding('mine', true), 'mine', false],
    ['a page that made a new sequence over its own show (its choice)', 'mine', holding('mine', true), 'new', false],
    ['a page that took the studio\'s show, then made a new one', 'theirs', holding('theirs', true), 'new', false],
  ] as const)('%s: %s', (_, studio, hold, own, expected) => expect(sendNeedsConsent(studio, hold, own)).toBe(expected));
});

describe('a state frame naming the studio\'s sequence', () => {
  it.each([
    ['a page that never sent hears nothing', NO_HOLD, 'first', NO_HOLD, false],
    ['its own sequence, seen for the first time', holding('mine'), 'mine', holding('mine', true), false],
    ['another sequence before its own was seen (a frame drawn before the send)', holding('mine'), 'first', holding('mine'), false],
    ['another sequence after its own was seen: replaced', holding('mine', true), 'theirs', { held: 'mine', seen: false, replaced: true }, true],
    ['its own sequence again after a replacement', { held: 'mine', seen: false, replaced: true }, 'mine', holding('mine', true), false],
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
    // A page whose own show the studio no longer plays keeps it: a change of the other show is not its.
    ['an edit of the other show the studio plays instead of the page\'s own', { sequenceId: 'theirs', revision: 6, change: 'edit', origin: null }, { ...page, basis: null, held: 'show', studioId: 'theirs' }, 'other-show'],
    ['another window\'s send of the other show', { sequenceId: 'theirs', revision: 6, change: 'load', origin: 'you' }, { ...page, basis: null, held: 'show', studioId: 'theirs' }, 'other-show'],
    ['an edit of the page\'s own show after it came back', { sequenceId: 'show', revision: 7, change: 'edit', origin: null }, { ...page, basis: 6, held: 'show', studioId: 'show' }, 'take'],
    ['an edit of the studio\'s show in a tab that joined (holds none of its own)', { sequenceId: 'theirs', revision: 6, change: 'edit', origin: null }, { ...page, basis: null, ownId: 'default', held: null, studioId: 'theirs' }, 'take'],
    ['an edit of the studio\'s show in a tab that joined and changed its own show, not sent yet', { sequenceId: 'theirs', revision: 6, change: 'edit', origin: null }, { ...page, basis: null, ownId: 'default', held: null, studioId: 'theirs', ownWork: true }, 'other-show'],
    ['an assistant\'s new sequence over the page\'s show it plays', { sequenceId: 'new', revision: 5, change: 'edit', origin: null }, { ...page, held: 'show', studioId: 'show' }, 'take'],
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

  it.each([
    ['Absender vergeben: Dieser Absender gehoert einem anderen Fenster', true],
    ['Sequenz nicht uebernommen: Dieser Absender gehoert einem anderen Fenster', true],
    ['Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert (Stand 3, …)', false],
    [new Error('Absender vergeben: x'), true],
    [undefined, false],
  ] as const)('%s says another window holds the origin: %s (and is no stale refusal)', (error, expected) => {
    expect(isOriginTakenRefusal(error)).toBe(expected);
    if (expected) expect(isStaleSendRefusal(error)).toBe(false);
  });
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
    // The studio's clock in the reports: what the page's receipt times add of its own lag is no move.
    ['a late page: receipt 2 s late, the studio\'s clock consistent', { ...seen('Running', 5000, 1000), clock: 70_000 }, { ...seen('Running', 5016, 3016), clock: 70_016 }, null, show, null],
    ['a late page reading two reports at once', { ...seen('Running', 5000, 4000), clock: 70_000 }, { ...seen('Running', 7000, 4001), clock: 72_000 }, null, show, null],
    ['a real seek, the studio\'s clock consistent', { ...seen('Running', 5000, 1000), clock: 70_000 }, { ...seen('Running', 12000, 1016), clock: 70_016 }, null, show, 'moved'],
    ['a real seek read late', { ...seen('Running', 5000, 1000), clock: 70_000 }, { ...seen('Running', 9000, 5000), clock: 70_016 }, null, show, 'moved'],
    ['the loop wrapping, by the studio\'s clock', { ...seen('Running', 17990, 1000), clock: 70_000 }, { ...seen('Running', 6, 2500), clock: 70_016 }, null, looping, null],
    ['the loop wrapping', seen('Running', 17990, 1000), seen('Running', 6, 1016), null, looping, null],
    ['started from elsewhere', seen('Stopped', 0, 1000), seen('Running', 16, 1016), null, show, null],
    ['paused by the page itself', seen('Running', 5000, 1000), seen('Paused', 5016, 1016), 900, show, null],
    ['paused long after the page\'s own command', seen('Running', 5000, 9000), seen('Paused', 5016, 9016), 9016 - OWN_TRANSPORT_MS, show, 'paused'],
  ] as const)('%s', (_, prev, next, ownAt, sequence, expected) =>
    expect(transportChangedElsewhere(prev, next, ownAt, sequence)).toBe(expected),
  );
});

describe('the undo steps of one show', () => {
  it.each([
    ['the same show', 'show', 'show', true],
    ['another show taken from the studio', 'show', 'theirs', false],
    ['no show before', null, 'show', false],
    ['the show unloaded', 'show', null, false],
  ] as const)('%s', (_, before, after, expected) => expect(historyCarriesOver(before, after)).toBe(expected));
});

describe('a page back after a reload', () => {
  it.each([
    ['the studio holds the revision, nothing unsent', { id: 'show', basis: 4, unsent: false }, { id: 'show', revision: 4 }, 'stands'],
    ['the studio holds the revision, a change unsent', { id: 'show', basis: 4, unsent: true }, { id: 'show', revision: 4 }, 'send'],
    ['the studio changed the show meanwhile', { id: 'show', basis: 4, unsent: false }, { id: 'show', revision: 5 }, 'behind'],
    ['the studio changed it, and a change unsent', { id: 'show', basis: 4, unsent: true }, { id: 'show', revision: 6 }, 'behind'],
    ['the page knew no revision', { id: 'show', basis: null, unsent: true }, { id: 'show', revision: 2 }, 'behind'],
    ['the studio plays another show', { id: 'show', basis: 4, unsent: true }, { id: 'theirs', revision: 4 }, 'other-show'],
    ['a studio that counts no revisions', { id: 'show', basis: null, unsent: true }, { id: 'show', revision: undefined }, 'send'],
  ] as const)('%s', (_, page, studio, expected) => expect(readResume(page, studio)).toBe(expected));
});
