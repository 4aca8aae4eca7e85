import { describe, expect, it, vi } from 'vitest';
import {
  bringOver,
  closeAtForeignChange,
  followsStudio,
  historyForReload,
  planCatchUp,
  planReplaced,
  planStateStep,
  recordStep,
  redoStep,
  resumed,
  showText,
  takesStudioShow,
  undoStep,
  type History,
  type PageOwn,
} from '../../src/lib/model/show-sync';
import { makeTrack, normalizeSequence, type Marker, type Segment, type Sequence } from '../../src/lib/model/sequence-edits';
import { marker, showSegment as segment } from './show-fixture';

const START: Sequence = normalizeSequence({
  id: 'show',
  label: 'Show',
  duration_ms: 30000,
  bpm: 120,
  loop_active: false,
  loop_crossfade_ms: 0,
  tracks: [makeTrack(0, 't0', 'Lights', '#111111')],
  segments: [segment('a3', { label: 'A3' }), segment('b', { start_ms: 2000, end_ms: 3000 })],
  markers: [],
});

type Change = (show: Sequence) => Sequence;
const rename = (id: string, label: string): Change => (show) => ({ ...show, segments: show.segments.map((entry) => (entry.id === id ? { ...entry, label } : entry)) });
const move = (id: string, start_ms: number): Change => (show) => ({ ...show, segments: show.segments.map((entry) => (entry.id === id ? { ...entry, start_ms } : entry)) });
const drop = (id: string): Change => (show) => ({ ...show, segments: show.segments.filter((entry) => entry.id !== id) });
const addSegment = (added: Segment): Change => (show) => ({ ...show, segments: [...show.segments, added] });
const addMarker = (added: Marker): Change => (show) => ({ ...show, markers: [...show.markers, added] });
const fields = (changes: Partial<Sequence>): Change => (show) => ({ ...show, ...changes });
const nothing: Change = (show) => show;

const NONE: History = { undo: [], redo: [] };

/** The page's own step `mine` on START, then another's change `theirs` reaches the page. */
function afterOthers(mine: Change, theirs: Change) {
  const history = recordStep(NONE, START, 50);
  const own = mine(START);
  const current = theirs(own);
  return { history: closeAtForeignChange(history, own), own, current };
}

const summary = (show: Sequence) => ({
  label: show.label,
  bpm: show.bpm,
  segments: show.segments.map((entry) => `${entry.id}:${entry.label}@${entry.start_ms}`),
  markers: show.markers.map((entry) => entry.id),
});

describe('undo is the person\'s own: only the page\'s step is undone, onto the show as it is now', () => {
  it.each<[string, Change, Change, Partial<ReturnType<typeof summary>>, string[]]>([
    ['nobody else changed the show: the show before the step', rename('a3', 'Drei'), nothing, { segments: ['a3:A3@0', 'b:B@2000'], markers: [] }, []],
    ['the assistant added a marker since: the rename goes, the marker stays', rename('a3', 'Drei'), addMarker(marker('m', 500, 'Assistant')), { segments: ['a3:A3@0', 'b:B@2000'], markers: ['m'] }, []],
    ['another page renamed another segment since: that stays', rename('a3', 'Drei'), rename('b', 'Zwei'), { segments: ['a3:A3@0', 'b:Zwei@2000'] }, []],
    ['another moved the renamed segment: the move stays, the name goes', rename('a3', 'Drei'), move('a3', 400), { segments: ['a3:A3@400', 'b:B@2000'] }, []],
    ['another renamed the same segment since: theirs stands and is named', rename('a3', 'Drei'), rename('a3', 'Vier'), { segments: ['a3:Vier@0', 'b:B@2000'] }, ['segment/a3/label']],
    ['another deleted the renamed segment: it stays deleted', rename('a3', 'Drei'), drop('a3'), { segments: ['b:B@2000'] }, ['segment/a3']],
    ['the page added a segment another renamed since: it stays, named', addSegment(segment('c', { label: 'C' })), rename('c', 'Cee'), { segments: ['a3:A3@0', 'b:B@2000', 'c:Cee@0'] }, ['segment/c']],
    ['the page deleted a segment: it comes back beside the other\'s marker', drop('b'), addMarker(marker('m', 500)), { segments: ['a3:A3@0', 'b:B@2000'], markers: ['m'] }, []],
    ['the page set the BPM, another the name: the name stays', fields({ bpm: 90 }), fields({ label: 'Abendshow' }), { label: 'Abendshow', bpm: 120 }, []],
  ])('%s', (_name, mine, theirs, expected, lost) => {
    const { history, current } = afterOthers(mine, theirs);
    const result = undoStep(history, current)!;
    expect(summary(result.sequence)).toMatchObject(expected);
    expect(result.lost.map((change) => [change.kind, change.id, change.field].filter(Boolean).join('/'))).toEqual(lost);
    expect([result.history.undo.length, result.history.redo.length]).toEqual([0, 1]);
  });

  it('redo brings the step back onto the show as it is then; what others changed meanwhile stays', () => {
    const { history, current } = afterOthers(rename('a3', 'Drei'), addMarker(marker('m1', 500)));
    const undone = undoStep(history, current)!;
    const later = addMarker(marker('m2', 900))(undone.sequence);
    const redone = redoStep(undone.history, later, 50)!;
    expect(summary(redone.sequence)).toMatchObject({ segments: ['a3:Drei@0', 'b:B@2000'], markers: ['m1', 'm2'] });
    expect([redone.history.undo.length, redone.history.redo.length, redone.lost]).toEqual([1, 0, []]);
    // And undo again goes back to the name before, with both markers.
    expect(summary(undoStep(redone.history, redone.sequence)!.sequence)).toMatchObject({ segments: ['a3:A3@0', 'b:B@2000'], markers: ['m1', 'm2'] });
  });

  it('two steps of the page undo one by one, each keeping what came between them from elsewhere', () => {
    let history = recordStep(NONE, START, 50);
    const first = rename('a3', 'Drei')(START);
    const taken = addMarker(marker('m', 500))(first);
    history = closeAtForeignChange(history, first);
    history = recordStep(history, taken, 50);
    const second = rename('b', 'Zwei')(taken);
    const one = undoStep(history, second)!;
    expect(summary(one.sequence)).toMatchObject({ segments: ['a3:Drei@0', 'b:B@2000'], markers: ['m'] });
    const two = undoStep(one.history, one.sequence)!;
    expect(summary(two.sequence)).toMatchObject({ segments: ['a3:A3@0', 'b:B@2000'], markers: ['m'] });
    expect(undoStep(two.history, two.sequence)).toBeNull();
  });

  it('a step that made no change yet adds no step; a new step ends the redo', () => {
    const history = recordStep(NONE, START, 50);
    expect(recordStep(history, START, 50).undo).toHaveLength(1);
    const undone = undoStep(recordStep(history, rename('a3', 'X')(START), 50), rename('a3', 'Y')(START))!;
    expect(recordStep(undone.history, undone.sequence, 50).redo).toEqual([]);
  });
});

describe('the show\'s text is made once per change', () => {
  it('the text sent is the step\'s end and the next step\'s start; undo and redo make none of their own', () => {
    const big = normalizeSequence({ ...START, segments: Array.from({ length: 400 }, (_, i) => segment(`s${i}`, { start_ms: i * 10, end_ms: i * 10 + 5 })) });
    const stringify = vi.spyOn(JSON, 'stringify');
    try {
      // The page's own edits, each sent as it would be: the show before, the show after, the send.
      let history = NONE;
      let current = big;
      const sent: string[] = [showText(current)];
      for (const change of [rename('s1', 'One'), move('s2', 9000), drop('s3')]) {
        history = recordStep(history, current, 50);
        current = change(current);
        sent.push(showText(current));
      }
      history = closeAtForeignChange(history, current);
      const undone = undoStep(history, current)!;
      const redone = redoStep(undone.history, undone.sequence, 50)!;
      expect(sent.map((text) => text === showText(big))).toEqual([true, false, false, false]);
      expect(stringify).toHaveBeenCalledTimes(4);
      expect(summary(undone.sequence).segments).toContain('s3:S3@30');
      expect(showText(redone.sequence)).toBe(sent[3]);
      expect(history.undo.map((step) => [step.before, step.after])).toEqual([[sent[0], sent[1]], [sent[1], sent[2]], [sent[2], sent[3]]]);
    } finally {
      stringify.mockRestore();
    }
  });
});

describe('bringing work over', () => {
  it.each<[string, Sequence | null, Sequence | null, number | null, number, string]>([
    ['a base copy of the same show: merged', START, rename('a3', 'Drei')(START), 5, 0, 'merged'],
    ['no base copy: taken', null, rename('a3', 'Drei')(START), 5, 0, 'take'],
    ['no revision: taken', START, rename('a3', 'Drei')(START), null, 0, 'take'],
    ['another show: taken', START, { ...START, id: 'other' }, 5, 0, 'take'],
    ['refused three times in a row: taken', START, rename('a3', 'Drei')(START), 5, 3, 'take'],
  ])('%s', (_name, baseCopy, mine, revision, refusals, kind) => {
    const theirs = addMarker(marker('m', 500))(START);
    const plan = bringOver({ basis: 4, baseCopy }, mine, theirs, revision, refusals, 3);
    expect(plan.kind).toBe(kind);
    if (plan.kind === 'merged') expect([summary(plan.merged).markers, plan.basis.basis, plan.nothingLeft]).toEqual([['m'], 5, false]);
  });
});

describe('a reload', () => {
  it.each<[string, { basis: number | null; baseCopy: Sequence | null }, Sequence, boolean, { basis: number | null; unsent: boolean; base: boolean }]>([
    ['the copy at its basis', { basis: 4, baseCopy: START }, START, false, { basis: 4, unsent: false, base: false }],
    ['a change on its basis', { basis: 4, baseCopy: START }, rename('a3', 'Drei')(START), false, { basis: 4, unsent: true, base: true }],
    ['a send unanswered', { basis: 4, baseCopy: START }, START, true, { basis: 4, unsent: true, base: true }],
    ['a show of its own while another plays', { basis: null, baseCopy: null }, START, false, { basis: null, unsent: true, base: false }],
  ])('keeps %s', (_name, basis, sequence, pending, expected) => {
    const kept = historyForReload(sequence, basis, pending);
    expect({ basis: kept.basis, unsent: kept.unsent, base: kept.base !== null }).toEqual(expected);
  });

  it('a page\'s own show comes back whole; with no copy at a basis all of it counts as unsent', () => {
    const own = fields({ label: 'Testshow' })(START);
    const kept = historyForReload(own, { basis: null, baseCopy: null }, false);
    const back = resumed(own, kept, normalizeSequence);
    // No copy at a basis: the whole show counts as unsent, so it is asked about before it goes.
    expect([back.base.basis, back.base.baseCopy, back.sent]).toEqual([null, null, null]);
    const unchanged = resumed(START, historyForReload(START, { basis: 4, baseCopy: START }, false), normalizeSequence);
    expect([unchanged.base.basis, unchanged.sent === START]).toEqual([4, true]);
  });
});

describe('a page that holds nothing of its own follows the studio\'s show', () => {
  const page = (fields: Partial<PageOwn>): PageOwn => ({ untouchedDefault: false, following: false, ownWork: false, ...fields });
  it.each([
    ['the untouched default takes the show the studio names', page({ untouchedDefault: true }), 'abendshow', true],
    ['a page that opened the studio\'s show takes the next one', page({ following: true }), 'gala', true],
    ['a page with a show of its own keeps it', page({}), 'abendshow', false],
    ['unsent work (or the open question) keeps the page\'s show', page({ untouchedDefault: true, ownWork: true }), 'abendshow', false],
    ['a following page with unsent work keeps it too', page({ following: true, ownWork: true }), 'gala', false],
    ['a studio that holds no show gives nothing to take', page({ untouchedDefault: true }), '', false],
    ['a report without a show gives nothing either', page({ untouchedDefault: true }), null, false],
    ['the page\'s own show named: nothing to take', page({ following: true }), 'mine', false],
  ] as const)('%s', (_, own, studioId, takes) => {
    expect(takesStudioShow(own, studioId, 'mine')).toBe(takes);
    if (typeof studioId === 'string' && studioId !== '' && studioId !== 'mine') expect(followsStudio(own)).toBe(takes);
  });
});

describe('what a page does when it hears of the studio\'s show', () => {
  const page = { origin: 'me', basis: 4, ownId: 'mine', held: 'mine', studioId: 'mine', ownWork: false, follows: false };
  it.each([
    ['its own echo moves the basis and takes the copy', { sequenceId: 'mine', revision: 5, change: 'edit', origin: 'me' }, {}, { kind: 'own', basis: 5, takesCopy: true }],
    ['an echo older than the basis changes nothing', { sequenceId: 'mine', revision: 3, change: 'edit', origin: 'me' }, {}, { kind: 'own', basis: 4, takesCopy: false }],
    ['the echo of a send of another sequence keeps the basis', { sequenceId: 'other', revision: 9, change: 'load', origin: 'me' }, {}, { kind: 'own', basis: 4, takesCopy: false }],
    ['a change the copy is made from is stale', { sequenceId: 'mine', revision: 4, change: 'edit', origin: null }, {}, { kind: 'stale' }],
    ['another\'s edit of the page\'s show is received', { sequenceId: 'mine', revision: 5, change: 'edit', origin: null }, {}, { kind: 'receive', follow: false }],
    ['another window\'s load of another show: the page keeps its own', { sequenceId: 'gala', revision: 5, change: 'load', origin: 'w' }, {}, { kind: 'keep-own' }],
    ['a following page takes another window\'s load', { sequenceId: 'gala', revision: 5, change: 'load', origin: 'w' }, { follows: true }, { kind: 'follow' }],
    ['a following page receives an edit and follows on', { sequenceId: 'mine', revision: 5, change: 'edit', origin: null }, { follows: true }, { kind: 'receive', follow: true }],
    ['an edit of the other show while the page keeps its own', { sequenceId: 'gala', revision: 5, change: 'edit', origin: null }, { studioId: 'gala' }, { kind: 'keep-own' }],
  ] as const)('%s', (_, report, fields, plan) => {
    expect(planReplaced(report, { ...page, ...fields })).toEqual(plan);
  });

  const behind = { behind: true, basis: 4, basisThen: 4, ownId: 'mine' };
  const show = (id: string) => ({ id, segments: [] });
  it.each([
    ['a newer show of the page\'s sequence is received', { sequence: show('mine'), revision: 6 }, {}, 'receive'],
    ['an answer no newer than the basis is ignored', { sequence: show('mine'), revision: 4 }, {}, 'ignore'],
    ['a page no longer behind ignores it', { sequence: show('mine'), revision: 6 }, { behind: false }, 'ignore'],
    ['a basis moved meanwhile ignores it', { sequence: show('mine'), revision: 6 }, { basis: 6 }, 'ignore'],
    ['another sequence in the studio: the page keeps its own', { sequence: show('gala'), revision: 6 }, {}, 'other-show'],
    ['no show in the answer', null, {}, 'ignore'],
  ] as const)('catch-up: %s', (_, answer, fields, plan) => {
    expect(planCatchUp(answer, { ...behind, ...fields })).toBe(plan);
  });

  const idle = { resuming: null, id: 'mine', basis: 4, behind: false, catchUpFailedAt: null };
  it.each([
    ['a resuming page resumes once the report names a show', { sequenceId: 'mine', revision: 4 }, { resuming: { unsent: true } }, { kind: 'resume', reading: 'send' }],
    ['a resuming page behind the studio', { sequenceId: 'mine', revision: 7 }, { resuming: { unsent: false } }, { kind: 'resume', reading: 'behind' }],
    ['a report without a show does not end the resume', { sequenceId: null, revision: 7 }, { resuming: { unsent: false } }, null],
    ['a page behind whose read failed a second ago reads again', { sequenceId: 'mine', revision: 7 }, { behind: true, catchUpFailedAt: 0 }, { kind: 'catch-up' }],
    ['not before a second', { sequenceId: 'mine', revision: 7 }, { behind: true, catchUpFailedAt: 500 }, null],
    ['nothing to do otherwise', { sequenceId: 'mine', revision: 4 }, {}, null],
  ] as const)('a report: %s', (_, report, fields, step) => {
    expect(planStateStep(report, { ...idle, ...fields }, 1000, 1000)).toEqual(step);
  });
});
