import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { onDocumentChange } from '../../src/lib/stores/document-changes';
import {
  PALETTE,
  crossfadeFor,
  fitLoop,
  newSequence,
  normalizeSequence,
  perfectLoopMs,
  sanitizedSequence,
  type Segment,
  type Sequence,
} from '../../src/lib/model/sequence-edits';
import { applyEdit } from '../../src/lib/model/timeline/edits';
import { SequencerStore } from '../../src/lib/stores/sequencer.svelte';
import { FakeTransport, deferred } from '../support/fake-transport';

let fake: FakeTransport;
let changes: number;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
  changes = 0;
  onDocumentChange(() => changes++);
});
afterEach(() => {
  setTransport(null);
  onDocumentChange(null);
});

const definition = (effectId: string, parameter: unknown[] = []) => ({
  id: effectId,
  metadata: { name: effectId },
  parameter: parameter as { id: string }[],
  computation: { model: 'BuiltIn', effect_id: effectId },
});

function segment(fields: Partial<Segment> = {}): Segment {
  return {
    id: fields.id ?? 's',
    label: 'x',
    effect_definition: definition('regenbogen'),
    start_ms: 0,
    end_ms: 1000,
    track: 0,
    blend_mode: 'Normal',
    opacity: 1,
    transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' },
    parameter: {},
    automations: [],
    color: '#000000',
    ...fields,
  };
}

async function storeWithSequence(durationMs = 30000) {
  const store = new SequencerStore();
  await store.newSequence('Show', durationMs);
  fake.calls = [];
  changes = 0;
  return store;
}

describe('perfect loops', () => {
  it.each([
    ['regenbogen at speed 1', segment({ parameter: { geschwindigkeit: { Float: 1 } } }), 6000],
    ['blitz at frequency 20 doubles 50 to 100', segment({ effect_definition: definition('blitz'), parameter: { frequenz: { Float: 20 } } }), 100],
    ['the definition default counts', segment({ effect_definition: definition('komet', [{ id: 'geschwindigkeit', typ: { Float: { default: 4 } } }]) }), 500],
    ['speed 0 has none', segment({ parameter: { geschwindigkeit: { Float: 0 } } }), null],
    ['an effect outside the table has none', segment({ effect_definition: definition('feuer') }), null],
  ])('%s', (_name, input, expected) => {
    expect(perfectLoopMs(input)).toBe(expected);
  });

  it('fits welle at speed 1 to 2.6 s with 3 cycles of 867 ms', () => {
    const fit = fitLoop(segment({ effect_definition: definition('welle'), start_ms: 0, end_ms: 2600, parameter: { geschwindigkeit: { Float: 1 } } }));
    expect(fit).not.toBeNull();
    expect(fit!.cycles).toBe(3);
    expect(fit!.speed).toBeCloseTo(3 / 2.6, 10);
    expect(fit!.loop_ms).toBe(867);
  });

  it('enableLoop fits and sets the speed; changing the end fits again', async () => {
    const store = await storeWithSequence();
    const id = store.addSegment(definition('welle'), 0, 2600, 0);
    store.enableLoop([id]);
    expect(store.sequence!.segments[0]!.loop_dauer_ms).toBe(867);
    store.updateSegment(id, { end_ms: 4000 });
    const updated = store.sequence!.segments[0]!;
    expect(updated.loop_dauer_ms).toBe(800); // 4 s at the fitted speed 3/2.6: 5 cycles
    expect(updated.parameter.geschwindigkeit).toEqual({ Float: 1.25 });
    store.disableLoop([id]);
    expect(store.sequence!.segments[0]!.loop_dauer_ms).toBeNull();
  });
});

describe('the crossfade rule', () => {
  it.each([
    [1200.6, 30000, 1201],
    [-5, 30000, 0],
    [30000, 30000, 0],
    [29999, 30000, 29999],
  ])('%s on %s ms gives %s', (value, duration, expected) => {
    expect(crossfadeFor(value, duration)).toBe(expected);
  });

  it('shortening the duration below the crossfade resets it and sends 0, each naming the page', async () => {
    const store = await storeWithSequence();
    await store.setLoopCrossfade(5000);
    expect(fake.callsOf('set_sequence_crossfade').at(-1)!.args).toEqual({ crossfadeMs: 5000, origin: store.origin });
    store.changeDuration(4000);
    expect(store.loop_crossfade_ms).toBe(0);
    expect(fake.callsOf('set_sequence_crossfade').at(-1)!.args).toEqual({ crossfadeMs: 0, origin: store.origin });
    await store.toggleLoop();
    expect(fake.callsOf('set_sequence_loop').at(-1)!.args).toEqual({ loopActive: true, origin: store.origin });
    store.changeDuration(10);
    expect(store.sequence!.duration_ms).toBe(1000);
  });
});

describe('normalising a loaded sequence', () => {
  const bare = (segments: Segment[]): Sequence =>
    ({ id: 'q', label: 'L', duration_ms: 10000, bpm: 120, segments, loop_active: false, loop_crossfade_ms: 20000 }) as unknown as Sequence;

  it('segments on tracks 0 and 3 give Track 1 and Track 4 and the segments point at them', () => {
    const sequence = normalizeSequence(bare([segment({ id: 'a', track: 0 }), segment({ id: 'b', track: 3 })]));
    expect(sequence.tracks.map((track) => [track.index, track.name])).toEqual([
      [0, 'Track 1'],
      [3, 'Track 4'],
    ]);
    expect(sequence.segments[1]!.track_id).toBe(sequence.tracks[1]!.id);
    expect(sequence.markers).toEqual([]);
    expect(sequence.loop_crossfade_ms).toBe(0);
  });

  it('no segments give one track 0', () => {
    expect(normalizeSequence(bare([])).tracks.map((track) => track.index)).toEqual([0]);
  });

  it('sanitising rounds every time and index', () => {
    const input = { ...bare([segment({ start_ms: 10.4, end_ms: 999.6, track: 0.2, automations: [{ parameter_id: 'p', keyframes: [{ time_ms: 1.5, value: 1, easing: 'Linear' }] }] })]), markers: [{ id: 'm', time_ms: 2.5, label: '', color: '', kind: 'Cue' }], tracks: [] };
    const out = sanitizedSequence(input as Sequence);
    expect(out.segments[0]).toMatchObject({ start_ms: 10, end_ms: 1000, track: 0 });
    expect(out.segments[0]!.automations[0]!.keyframes[0]!.time_ms).toBe(2);
    expect(out.markers[0]!.time_ms).toBe(3);
    expect(out.soundtrack).toBeNull();
  });
});

describe('undo and redo', () => {
  it('51 edits keep 50 steps; an unchanged text adds none; a new step clears redo', async () => {
    const store = await storeWithSequence();
    store.snapshot();
    store.snapshot();
    expect(store.undo_stack).toHaveLength(1);
    for (let bpm = 21; bpm <= 71; bpm++) store.setBpm(bpm);
    expect(store.undo_stack).toHaveLength(50);
    store.undo();
    expect(store.sequence!.bpm).toBe(70);
    expect(store.can_redo).toBe(true);
    store.setBpm(200);
    expect(store.can_redo).toBe(false);
  });

  it('a drag is one step', async () => {
    const store = await storeWithSequence();
    const id = store.addSegment(definition('welle'), 0, 1000, 0);
    const before = store.undo_stack.length;
    store.beginDragSnapshot();
    for (let x = 1; x <= 5; x++) store.updateSegment(id, { start_ms: x * 10 });
    store.endDragSnapshot();
    expect(store.undo_stack.length).toBe(before + 1);
    store.undo();
    expect(store.sequence!.segments[0]!.start_ms).toBe(0);
  });

  it('every edit, undo and redo marks the project as changed; selection and zoom do not', async () => {
    const store = await storeWithSequence();
    store.addSegment(definition('welle'), 0, 1000, 0);
    store.undo();
    store.redo();
    expect(changes).toBe(3);
    store.selectSingle(store.sequence!.segments[0]!.id);
    store.zoomToFit();
    store.clearSelection();
    store.toggleSnap();
    expect(changes).toBe(3);
  });
});

describe('segments', () => {
  it('addSegment clamps to the sequence and makes no empty segment', async () => {
    const store = await storeWithSequence(30000);
    expect(store.addSegment(definition('welle'), -500, 40000, 2, ['f1'])).not.toBe('');
    expect(store.sequence!.segments[0]).toMatchObject({ start_ms: 0, end_ms: 30000, track: 2, label: 'welle', target_fixture_ids: ['f1'] });
    expect(store.sequence!.tracks.map((track) => track.index)).toEqual([0, 2]);
    expect(store.addSegment(definition('welle'), 30000, 31000, 0)).toBe('');
    expect(store.addSegment(definition('welle'), 5000, 5000, 0)).toBe('');
    expect(store.sequence!.segments).toHaveLength(1);
    expect(new SequencerStore().addSegment(definition('welle'), 0, 1, 0)).toBe('');
  });

  it('splitting 0-10 s with keyframes at 2 s and 7 s at 5 s', async () => {
    const store = await storeWithSequence();
    const id = store.addSegment(definition('welle'), 0, 10000, 0);
    store.updateSegment(id, {
      automations: [
        { parameter_id: 'a', keyframes: [{ time_ms: 2000, value: 1, easing: 'Linear' }, { time_ms: 7000, value: 2, easing: 'Linear' }] },
        { parameter_id: 'b', keyframes: [{ time_ms: 1000, value: 1, easing: 'Linear' }] },
      ],
    });
    store.selectSingle(id);
    store.position_ms = 5000;
    const created = store.splitSelectedAtPlayhead();
    const [first, second] = store.sequence!.segments;
    expect([first!.start_ms, first!.end_ms]).toEqual([0, 5000]);
    expect(first!.automations.map((a) => [a.parameter_id, a.keyframes.map((k) => k.time_ms)])).toEqual([
      ['a', [2000]],
      ['b', [1000]],
    ]);
    expect([second!.start_ms, second!.end_ms]).toEqual([5000, 10000]);
    expect(second!.automations.map((a) => [a.parameter_id, a.keyframes.map((k) => k.time_ms)])).toEqual([['a', [2000]]]);
    expect(store.selected_segment_ids).toEqual(created.map((segment) => segment.id));
    store.position_ms = 20000;
    expect(store.splitSelectedAtPlayhead()).toEqual([]);
  });

  it.each([
    [20000, [[20000, 22000], [21000, 24000], [25000, 26000]]],
    [27000, [[27000, 29000], [28000, 30000]]],
  ])('pasting the 4-6, 5-8 and 9-10 s segments at %s ms', async (at, expected) => {
    const store = await storeWithSequence(30000);
    const ids = [store.addSegment(definition('welle'), 4000, 6000, 0), store.addSegment(definition('welle'), 5000, 8000, 1), store.addSegment(definition('welle'), 9000, 10000, 0)];
    store.selected_segment_ids = ids;
    store.copySegments();
    store.pasteSegments(at);
    const pasted = store.sequence!.segments.slice(3);
    expect(pasted.map((s) => [s.start_ms, s.end_ms])).toEqual(expected);
    expect(store.selected_segment_ids).toEqual(pasted.map((s) => s.id));
    expect(new Set(store.sequence!.segments.map((s) => s.id)).size).toBe(store.sequence!.segments.length);
  });

  it('duplicating a segment that ends at the duration makes no copy', async () => {
    const store = await storeWithSequence(30000);
    const last = store.addSegment(definition('welle'), 28000, 30000, 0);
    const middle = store.addSegment(definition('welle'), 10000, 12000, 0);
    store.selected_segment_ids = [last, middle];
    store.duplicateSegments();
    const copies = store.sequence!.segments.slice(2);
    expect(copies.map((s) => [s.start_ms, s.end_ms])).toEqual([[12000, 14000]]);
  });

  it('new segments take the palette round robin', async () => {
    const store = await storeWithSequence();
    store.addSegment(definition('welle'), 0, 50, 0);
    store.addSegment(definition('welle'), 100, 150, 0);
    const [a, b] = store.sequence!.segments.map((s) => s.color);
    expect(PALETTE.indexOf(b!)).toBe((PALETTE.indexOf(a!) + 1) % PALETTE.length);
  });

  it('markers are clamped, coloured by kind and kept in time order', async () => {
    const store = await storeWithSequence(10000);
    store.addMarker(5000.4, 'b');
    store.addMarker(-10, 'a', 'LoopStart');
    store.addMarker(99999, 'c');
    expect(store.markers.map((m) => [m.time_ms, m.color])).toEqual([
      [0, '#fbbf24'],
      [5000, '#06b6d4'],
      [10000, '#06b6d4'],
    ]);
  });

  it('a marker at a time that has one adds none and selects the one there', async () => {
    const store = await storeWithSequence(10000);
    const first = store.addMarker(2000);
    const steps = store.undo_stack.length;
    expect(store.addMarker(2000.3)).toBe(first);
    expect(store.markers.map((m) => m.time_ms)).toEqual([2000]);
    expect(store.undo_stack.length).toBe(steps);
    const other = store.addMarker(2001);
    expect(store.selected_marker_id).toBe(other);
    store.addMarker(2000);
    expect(store.selected_marker_id).toBe(first);
    expect(store.markers).toHaveLength(2);
  });

  it.each([
    ['removed on the timeline', (store: SequencerStore, id: string) => (store.sequence = applyEdit(store.sequence!, { type: 'RemoveMarker', marker_id: id }))],
    ['undone', (store: SequencerStore) => store.undo()],
    ['replaced by the back end', (store: SequencerStore) => fake.emit('sequence-replaced', { sequence: { ...store.sequence!, markers: [] } })],
    ['loaded over', (store: SequencerStore) => void store.loadSequence({ ...store.sequence!, id: 'other', markers: [] })],
  ] as const)('the selected marker is forgotten once it is %s', async (_case, away) => {
    const store = await storeWithSequence(10000);
    store.subscribe();
    const kept = store.addMarker(1000);
    const selected = store.addMarker(2000);
    store.sequence = applyEdit(store.sequence!, { type: 'RemoveMarker', marker_id: kept });
    expect(store.selected_marker_id).toBe(selected);
    away(store, selected);
    expect(store.selected_marker_id).toBeNull();
    store.unsubscribe();
  });
});

describe('the default sequence of the view', () => {
  const local = () => {
    const store = new SequencerStore();
    store.newLocalSequence('My Sequence', 30000);
    return store;
  };

  it('is made without a word to the back end and marks no change', () => {
    const store = local();
    expect(store.sequence).toMatchObject({ label: 'My Sequence', duration_ms: 30000 });
    expect(fake.calls).toEqual([]);
    expect(changes).toBe(0);
  });

  it.each([
    ['play', (store: SequencerStore) => store.play(), ['set_sequence', 'play_sequence']],
    ['the loop', (store: SequencerStore) => store.toggleLoop(), ['set_sequence', 'set_sequence_loop']],
    ['the crossfade', (store: SequencerStore) => store.setLoopCrossfade(500), ['set_sequence', 'set_sequence_crossfade']],
    ['a send after an edit', (store: SequencerStore) => (store.addMarker(1000), store.syncToBackend()), ['set_sequence']],
  ] as const)('goes out with %s, and once sent it is sent as any other', async (_case, act, expected) => {
    const store = local();
    await act(store);
    expect(fake.calls.map((call) => call.cmd)).toEqual(expected);
    fake.calls = [];
    await store.toggleLoop();
    expect(fake.calls.map((call) => call.cmd)).toEqual(['set_sequence_loop']);
  });

  it('is what the back end holds once it replaced it', async () => {
    const store = local();
    store.subscribe();
    fake.emit('sequence-replaced', { sequence: { ...store.sequence!, label: 'from elsewhere' } });
    await store.toggleLoop();
    expect(fake.calls.map((call) => call.cmd)).toEqual(['set_sequence_loop']);
    store.unsubscribe();
  });
});

describe('transport and events', () => {
  it('play sends the sanitised sequence first; unload sends stop_sequence', async () => {
    const store = await storeWithSequence();
    await store.play();
    expect(fake.calls.map((call) => call.cmd)).toEqual(['set_sequence', 'play_sequence']);
    await store.unload();
    expect(store.sequence).toBeNull();
    expect(fake.calls.at(-1)!.cmd).toBe('stop_sequence');
  });

  it('a failing set_sequence is reported, not thrown, and holds nothing back', async () => {
    const store = await storeWithSequence();
    fake.answer('set_sequence', () => {
      throw new Error('busy');
    });
    await expect(store.syncToBackend()).resolves.toBe(true);
    expect(fake.callsOf('log_frontend_error')[0]!.args).toMatchObject({ source: 'syncToBackend', message: 'busy' });
  });

  it('a seek moves the playhead at once, and state events of frames drawn before it do not move it back', async () => {
    const store = await storeWithSequence(20000);
    store.subscribe();
    const state = (position_ms: number) =>
      fake.emit('sequence-state', { position_ms, duration_ms: 20000, state: 'Stopped', active_segment_ids: [], loop_active: false, sequence_id: store.sequence!.id });
    state(12000);
    void store.seek(6000);
    expect(store.position_ms).toBe(6000);
    expect(fake.callsOf('set_sequence_position').at(-1)!.args).toEqual({ positionMs: 6000 });
    state(12000);
    expect(store.position_ms).toBe(6000);
    state(6000);
    state(7000); // the seek is settled: the studio's word holds again
    expect(store.position_ms).toBe(7000);
  });

  it('"sequence-state" follows the loop flag; "sequence-replaced" drops vanished selection and marks a change', async () => {
    const store = await storeWithSequence();
    store.subscribe();
    const id = store.addSegment(definition('welle'), 0, 1000, 0);
    store.selected_segment_ids = [id, 'gone'];
    fake.emit('sequence-state', { position_ms: 1234, state: 'Running', active_segment_ids: [id], loop_active: true, sequence_id: store.sequence!.id });
    expect(store.position_ms).toBe(1234);
    expect(store.playback_state).toBe('Running');
    expect(store.sequence!.loop_active).toBe(true);
    // The crossfade another window set is taken, so this page's next whole send carries it; one
    // named for another sequence is not.
    fake.emit('sequence-state', { position_ms: 1234, state: 'Running', active_segment_ids: [id], loop_active: true, sequence_id: store.sequence!.id, loop_crossfade_ms: 750 });
    expect(store.sequence!.loop_crossfade_ms).toBe(750);
    fake.emit('sequence-state', { position_ms: 1234, state: 'Running', active_segment_ids: [id], loop_active: true, sequence_id: 'another', loop_crossfade_ms: 90 });
    expect(store.sequence!.loop_crossfade_ms).toBe(750);
    changes = 0;
    const same = store.sequence!;
    fake.emit('sequence-replaced', { sequence: same });
    expect(changes).toBe(0);
    fake.emit('sequence-replaced', { sequence: { ...same, label: 'other' } });
    expect(changes).toBe(1);
    expect(store.selected_segment_ids).toEqual([id]);
    store.unsubscribe();
  });
});

describe('a show another window plays', () => {
  const sent = () => fake.callsOf('set_sequence').map((call) => JSON.parse(String(call.args.sequenceJson)) as Sequence);

  /** A page that joined the studio while "first" plays: its own default sequence, never sent. */
  function joinedPage() {
    const store = new SequencerStore();
    store.newLocalSequence('My Sequence', 30000);
    store.noteStudioSequence('first');
    return store;
  }

  // Each way a joined page would send its own sequence, with what the page holds before it.
  const sends: [string, (store: SequencerStore) => Promise<unknown>][] = [
    ['a placed segment', (store) => (store.addSegment(definition('solid'), 0, 5000, 0), store.syncToBackend())],
    ['an undo', (store) => (store.undo(), store.syncToBackend())],
    ['play', (store) => store.play()],
    ['a switch to another show', (store) => store.loadSequence({ ...store.sequence!, id: 'other', label: 'Other' })],
    ['the loop switch', (store) => store.toggleLoop()],
  ];

  it.each(sends)('%s asks first; Cancel sends nothing and leaves the page as it was', async (_, act) => {
    const store = joinedPage();
    // An edit not sent yet (for the undo to take back): Cancel goes back to before it too.
    store.addSegment(definition('solid'), 10000, 15000, 1);
    const before = { id: store.sequence!.id, loop: store.loop_active };
    const done = act(store);
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    await done;
    expect(store.replace_question).toBe(false);
    expect(fake.calls.map((call) => call.cmd).filter((cmd) => cmd !== 'log_frontend_info')).toEqual([]);
    expect(store.sequence?.id).toBe(before.id);
    expect(store.sequence?.segments).toEqual([]);
    expect(store.undo_stack).toEqual([]);
    expect(store.loop_active).toBe(before.loop);
    expect(store.local_only).toBe(true);
  });

  it('an edit of the studio\'s show while the page asks keeps the page\'s changed show and its question', async () => {
    const store = joinedPage();
    store.subscribe();
    store.addSegment(definition('solid'), 0, 5000, 0);
    const own = store.sequence!;
    const asked = store.syncToBackend();
    expect(store.replace_question).toBe(true);
    fake.emit('sequence-replaced', { sequence: { ...own, id: 'first', label: 'First', segments: [], markers: [] }, revision: 4, change: 'edit', origin: null });
    expect([store.sequence, store.replace_question, store.changed_elsewhere]).toEqual([own, true, false]);
    store.answerReplace(true);
    await asked;
    expect(sent().map((sequence) => [sequence.id, sequence.segments.length])).toEqual([[own.id, 1]]);
    store.unsubscribe();
  });

  it('Replace sends the page\'s sequence once, and asks no more', async () => {
    const store = joinedPage();
    store.addSegment(definition('solid'), 0, 5000, 0);
    const first = store.syncToBackend();
    const second = store.syncToBackend();
    store.answerReplace(true);
    expect(await Promise.all([first, second])).toEqual([true, true]);
    store.addSegment(definition('solid'), 5000, 8000, 0);
    await store.play();
    expect(store.replace_question).toBe(false);
    expect(sent().map((sequence) => sequence.segments.length)).toEqual([1, 1, 2]);
    expect(fake.calls.at(-1)!.cmd).toBe('play_sequence');
  });

  it.each([
    ['nothing loaded', null],
    ['its own sequence loaded', 'own'],
  ])('a page that never sent asks nothing with %s', async (_, studio) => {
    const store = new SequencerStore();
    store.newLocalSequence('My Sequence', 30000);
    store.noteStudioSequence(studio === 'own' ? store.sequence!.id : studio);
    await store.syncToBackend();
    expect([store.replace_question, sent().length]).toEqual([false, 1]);
  });

  it('a project the user opens replaces the show without the question', async () => {
    const store = joinedPage();
    await store.loadSequence({ ...store.sequence!, id: 'gala' }, false);
    expect([store.replace_question, sent().map((sequence) => sequence.id)]).toEqual([false, ['gala']]);
  });

  it('a page whose show the studio replaced is told once, keeps its show and sends it back with its next edit, after the question', async () => {
    const store = await storeWithSequence();
    const own = store.sequence!.id;
    // A frame drawn before its send arrived names the show before it: no replacement.
    store.noteStudioSequence('first');
    expect(store.replaced_elsewhere).toBe(false);
    store.noteStudioSequence(own);
    store.noteStudioSequence('theirs');
    expect(store.replaced_elsewhere).toBe(true);
    expect(store.sequence!.id).toBe(own);
    store.dismissReplaced();
    store.noteStudioSequence('theirs');
    expect(store.replaced_elsewhere).toBe(false);

    store.setBpm(90);
    const back = store.syncToBackend();
    expect(store.replace_question).toBe(true);
    store.answerReplace(true);
    await back;
    expect(sent().map((sequence) => [sequence.id, sequence.bpm])).toEqual([[own, 90]]);
  });

  it('a page whose own show was replaced keeps it over edits of the other show; its undo stays in its show and asks', async () => {
    const store = await storeWithSequence();
    store.subscribe();
    const own = store.sequence!.id;
    store.addSegment(definition('solid'), 0, 5000, 0);
    store.addSegment(definition('solid'), 5000, 9000, 1);
    await store.syncToBackend();
    fake.emit('sequence-replaced', { sequence: store.sanitizedSequence(), revision: 2, change: 'load', origin: store.origin });
    store.noteStudioSequence(own);
    // Another window plays its show again, and an assistant renames a segment of it.
    const theirs = { ...store.sanitizedSequence()!, id: 'abendshow', label: 'Abendshow', segments: [segment({ id: 'x', label: 'Intro' })] };
    fake.emit('sequence-replaced', { sequence: theirs, revision: 3, change: 'load', origin: 'window-1' });
    store.noteStudioSequence('abendshow');
    fake.emit('sequence-replaced', { sequence: { ...theirs, segments: [segment({ id: 'x', label: 'Renamed' })] }, revision: 4, change: 'edit', origin: null });
    fake.emit('sequence-replaced', { sequence: { ...theirs, markers: [{ id: 'm', time_ms: 500, label: '', color: '#fff', kind: 'Cue' }] }, revision: 5, change: 'edit', origin: null });
    expect([store.sequence!.id, store.sequence!.segments.length, store.replaced_elsewhere]).toEqual([own, 2, true]);
    fake.calls = [];

    store.undo();
    expect([store.sequence!.id, store.sequence!.segments.length]).toEqual([own, 1]);
    const cancelled = store.syncToBackend();
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    expect(await cancelled).toBe(false);
    expect(sent()).toEqual([]);
    // The page's show as it held it: the undo was taken back with the send that did not happen.
    expect([store.sequence!.id, store.sequence!.segments.length]).toEqual([own, 2]);
    store.unsubscribe();
  });

  it('a page that takes another show leaves its undo steps behind', async () => {
    const store = await storeWithSequence();
    store.subscribe();
    store.addMarker(1000);
    // Sent: a page with unsent work of its own keeps its show instead.
    await store.syncToBackend();
    expect(store.can_undo).toBe(true);
    fake.emit('sequence-replaced', { sequence: { ...store.sanitizedSequence()!, id: 'next', label: 'Next', markers: [] }, revision: 7, change: 'edit', origin: null });
    expect([store.sequence!.id, store.can_undo, store.can_redo]).toEqual(['next', false, false]);
    store.undo();
    expect(store.sequence!.id).toBe('next');
    store.unsubscribe();
  });

  it('Play of a page whose show was replaced starts where the page shows its playhead', async () => {
    const store = await storeWithSequence(60000);
    store.subscribe();
    store.noteStudioSequence(store.sequence!.id);
    store.position_ms = 15000;
    store.noteStudioSequence('abendshow');
    fake.emit('sequence-state', { position_ms: 17012, duration_ms: 90000, state: 'Running', active_segment_ids: [], loop_active: false, sequence_id: 'abendshow' });
    expect(store.position_ms).toBe(15000);
    fake.calls = [];
    const playing = store.play();
    store.answerReplace(true);
    await playing;
    const transport = fake.calls.filter((call) => !call.cmd.startsWith('log_'));
    expect(transport.map((call) => call.cmd)).toEqual(['set_sequence', 'set_sequence_position', 'play_sequence']);
    // The show goes in at the page's playhead, so no frame shows it at the other show's time.
    expect([transport[0]!.args.positionMs, transport[1]!.args.positionMs]).toEqual([15000, 15000]);
    store.unsubscribe();
  });
});

describe('a page back after a reload', () => {
  const sends = () => fake.callsOf('set_sequence');
  const frame = (id: string, revision: number) =>
    fake.emit('sequence-state', { position_ms: 0, duration_ms: 30000, state: 'Stopped', active_segment_ids: [], loop_active: false, sequence_id: id, revision });

  /** The page before the reload: its show held at revision 4, and `edit` not confirmed yet. */
  async function beforeReload(edit: (store: SequencerStore) => void) {
    const store = await storeWithSequence();
    store.subscribe();
    fake.emit('sequence-replaced', { sequence: store.sanitizedSequence(), revision: 4, change: 'load', origin: store.origin });
    edit(store);
    const kept = { sequence: store.sanitizedSequence()!, history: store.historyForReload() };
    store.unsubscribe();
    fake.calls = [];
    const after = new SequencerStore();
    after.adopt(kept.sequence, false, kept.history);
    after.subscribe();
    return after;
  }

  it('keeps the revision it was made from, and tells an unsent change', async () => {
    const held = await beforeReload(() => {});
    expect(held.historyForReload()).toEqual({ basis: 4, unsent: false, base: null });
    held.unsubscribe();
    const edited = await beforeReload((store) => store.addMarker(1000));
    expect(edited.historyForReload()).toMatchObject({ basis: 4, unsent: true, base: { markers: [] } });
    edited.unsubscribe();
  });

  it('sends its unsent change on the revision it was made from when the studio still holds it', async () => {
    const store = await beforeReload((page) => page.addMarker(1000));
    expect(sends()).toEqual([]);
    frame(store.sequence!.id, 4);
    await Promise.resolve();
    expect(sends().map((call) => [call.args.baseRevision, JSON.parse(String(call.args.sequenceJson)).markers.length])).toEqual([[4, 1]]);
    expect(sends()[0]!.args.origin).toBe(store.origin);
    store.unsubscribe();
  });

  it.each([
    ['with nothing unsent', (_: SequencerStore) => {}, [3000]],
    ['with a change unsent', (page: SequencerStore) => page.addMarker(1000), [1000, 3000]],
  ])('never puts its copy over a change the studio took meanwhile (%s)', async (_, edit, kept) => {
    const store = await beforeReload(edit);
    frame(store.sequence!.id, 5);
    store.setLabel('Renamed after the reload');
    await store.syncToBackend();
    expect([sends(), store.behind_studio]).toEqual([[], true]);
    // The studio's show, when the next change brings it, is taken, and the page's change before the
    // reload brought over onto it (the name both changed keeps the studio's).
    const studio = { ...store.sanitizedSequence()!, label: 'Studio', markers: [{ id: 'm-a', time_ms: 3000, label: '', color: '#fff', kind: 'Cue' }] };
    fake.emit('sequence-replaced', { sequence: studio, revision: 6, change: 'edit', origin: null });
    await new Promise((resolve) => setTimeout(resolve, 0)); // the brought-over show goes out in a task of its own
    expect([store.behind_studio, store.markers.map((marker) => marker.time_ms)]).toEqual([false, kept]);
    for (const call of sends()) expect(call.args.baseRevision).toBe(6);
    store.unsubscribe();
  });

  // The studio's show after the assistant added a marker at 3 s while the page reloaded.
  const studioAt = (page: SequencerStore, revision: number) => ({
    sequence: { ...page.sanitizedSequence()!, label: 'Show', markers: [{ id: 'm-a', time_ms: 3000, label: '', color: '#fff', kind: 'Cue' }] },
    revision,
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['with a rename unsent', (page: SequencerStore) => (page.sequence = { ...page.sequence!, label: 'Renamed before the reload' }), 'Renamed before the reload', 1],
    ['with nothing unsent', (_: SequencerStore) => {}, 'Show', 0],
  ])('behind the studio, reads its show at once and brings its change over (%s)', async (_, edit, label, sent) => {
    const store = await beforeReload(edit);
    fake.answer('get_sequence', () => studioAt(store, 5));
    frame(store.sequence!.id, 5);
    expect(store.behind_studio).toBe(true);
    await settle();
    await settle(); // the brought-over show goes out in a task of its own
    expect(fake.callsOf('get_sequence')).toHaveLength(1);
    expect([store.behind_studio, store.behind_notice, store.sequence!.label, store.markers.map((marker) => marker.time_ms)]).toEqual([false, false, label, [3000]]);
    // Only a change of the page's own goes out, on the studio's revision, the marker with it.
    expect(sends().map((call) => [call.args.baseRevision, JSON.parse(String(call.args.sequenceJson)).label])).toEqual(sent ? [[5, label]] : []);
    if (sent) expect(JSON.parse(String(sends()[0]!.args.sequenceJson)).markers.map((marker: { time_ms: number }) => marker.time_ms)).toEqual([3000]);
    // Its next change goes out on that revision too.
    store.setLabel('After');
    await settle();
    expect(sends().at(-1)!.args.baseRevision).toBe(5);
    store.unsubscribe();
  });

  it('takes no answer that the studio\'s next change overtook, and reads again after a failed read', async () => {
    const store = await beforeReload((page) => page.addMarker(1000));
    const answer = deferred<unknown>();
    fake.answer('get_sequence', () => answer.promise);
    frame(store.sequence!.id, 5);
    // The next change reaches the page first: it brings its marker over onto that one.
    const newer = studioAt(store, 6);
    fake.emit('sequence-replaced', { sequence: { ...newer.sequence, label: 'Newer' }, revision: 6, change: 'edit', origin: null });
    await settle();
    expect([store.behind_studio, store.sequence!.label]).toEqual([false, 'Newer']);
    const count = sends().length;
    answer.resolve({ ...studioAt(store, 5), sequence: { ...studioAt(store, 5).sequence, label: 'Older' } });
    await settle();
    expect([store.sequence!.label, sends().length]).toEqual(['Newer', count]);
    store.unsubscribe();

    // A read that fails is reported; a report a second later reads again.
    const again = await beforeReload((page) => page.addMarker(1000));
    const clock = vi.spyOn(Date, 'now').mockReturnValue(10_000);
    try {
      fake.answer('get_sequence', () => Promise.reject(new Error('busy')));
      frame(again.sequence!.id, 5);
      await settle();
      expect([again.behind_studio, fake.callsOf('log_frontend_error').at(-1)!.args.source]).toEqual([true, 'sequencer.catchUp']);
      fake.answer('get_sequence', () => studioAt(again, 5));
      frame(again.sequence!.id, 5);
      await settle();
      expect(fake.callsOf('get_sequence')).toHaveLength(1);
      clock.mockReturnValue(11_000);
      frame(again.sequence!.id, 5);
      await settle();
      await settle();
      expect([again.behind_studio, again.markers.map((marker) => marker.time_ms)]).toEqual([false, [1000, 3000]]);
      expect(sends().map((call) => call.args.baseRevision)).toEqual([5]);
    } finally {
      clock.mockRestore();
      again.unsubscribe();
    }
  });

  it('a page that knew no revision sends nothing without one', async () => {
    const store = new SequencerStore();
    store.adopt({ ...(await storeWithSequence()).sanitizedSequence()!, id: 'kept' }, false, { basis: null, unsent: true, base: null });
    store.subscribe();
    frame('kept', 3);
    store.addMarker(500);
    await store.syncToBackend();
    expect(sends().filter((call) => call.args.baseRevision === undefined || call.args.baseRevision === null)).toEqual([]);
    store.unsubscribe();
  });
});

describe('one show, one history with the studio', () => {
  const sends = () => fake.callsOf('set_sequence');
  const sentMarkers = () => JSON.parse(String(sends().at(-1)!.args.sequenceJson)).markers.map((marker: { time_ms: number }) => marker.time_ms);
  const replaced = (sequence: Sequence, revision: number, change: 'load' | 'edit', origin: string | null) =>
    fake.emit('sequence-replaced', { sequence, revision, change, origin });

  /** A page that sent its show and heard its echo as revision 3. */
  async function heldPage() {
    const store = await storeWithSequence();
    store.subscribe();
    replaced(store.sanitizedSequence()!, 3, 'load', store.origin);
    fake.calls = [];
    return store;
  }

  it('a send names the page and the revision its copy is made from; its echo changes nothing of the page', async () => {
    const store = await heldPage();
    store.addMarker(1000);
    await store.syncToBackend();
    expect(sends()[0]!.args).toMatchObject({ baseRevision: 3, origin: store.origin });
    store.addMarker(2000); // not sent yet when the echo comes
    replaced(JSON.parse(String(sends()[0]!.args.sequenceJson)), 4, 'load', store.origin);
    expect(store.markers.map((marker) => marker.time_ms)).toEqual([1000, 2000]);
    expect(store.changed_elsewhere).toBe(false);
    await store.syncToBackend();
    expect(sends()[1]!.args).toMatchObject({ baseRevision: 4 });
    store.unsubscribe();
  });

  const cue = (id: string, time_ms: number, label = '') => ({ id, time_ms, label, color: '#fff', kind: 'Cue' });
  const refuse = () => {
    throw new Error('Sequenz nicht uebernommen: Die Show im Studio wurde inzwischen anderswo geaendert (Stand 4, gesendet wurde eine Fassung von Stand 3)');
  };
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['another window\'s send', 'load', 'other-page'],
    ['an assistant\'s edit', 'edit', null],
  ] as const)('%s is taken over; a change the page had not sent is brought over onto it and sent', async (_, change, origin) => {
    const store = await heldPage();
    const theirs = { ...store.sanitizedSequence()!, markers: [cue('m-b', 5000)] };
    replaced(theirs, 4, change, origin);
    expect([store.markers.map((marker) => marker.time_ms), store.changed_elsewhere, sends().length]).toEqual([[5000], false, 0]);
    store.addMarker(7000);
    replaced({ ...theirs, label: 'renamed' }, 5, change, origin);
    await settled(); // the brought-over show goes out in a task of its own
    expect([store.sequence!.label, store.markers.map((marker) => marker.time_ms), store.changed_elsewhere]).toEqual(['renamed', [5000, 7000], false]);
    expect([sends().length, sends()[0]!.args.baseRevision, sentMarkers()]).toEqual([1, 5, [5000, 7000]]);
    store.addMarker(8000);
    await store.syncToBackend();
    expect([sends()[1]!.args.baseRevision, sentMarkers()]).toEqual([5, [5000, 7000, 8000]]);
    store.unsubscribe();
  });

  it.each([
    ['the refusal comes first', true],
    ['the studio\'s change comes first', false],
  ])('a send the studio refused as made from an older show is brought over onto the newer show: %s', async (_, refusalFirst) => {
    const store = await heldPage();
    fake.answer('set_sequence', refuse);
    const theirs = { ...store.sanitizedSequence()!, markers: [cue('m-a', 500, 'Assistant')] };
    store.addMarker(1000);
    const send = store.syncToBackend();
    if (!refusalFirst) replaced(theirs, 4, 'edit', null);
    await expect(send).resolves.toBe(true);
    fake.answer('set_sequence', () => null);
    if (refusalFirst) replaced(theirs, 4, 'edit', null);
    await settled();
    expect([store.changed_elsewhere, fake.callsOf('log_frontend_error'), sends().length, sends().at(-1)!.args.baseRevision, sentMarkers()])
      .toEqual([false, [], 2, 4, [500, 1000]]);
    store.unsubscribe();
  });

  it('a change both made keeps the studio\'s and names the page\'s; the page\'s undo after the bring-over undoes only its own part', async () => {
    const store = await heldPage();
    store.addSegment({ id: 'regenbogen', metadata: { name: 'Rainbow' } }, 0, 1000, 0);
    await store.syncToBackend();
    replaced(JSON.parse(String(sends()[0]!.args.sequenceJson)), 4, 'load', store.origin);
    const id = store.sequence!.segments[0]!.id;
    store.updateSegment(id, { label: 'Mine', opacity: 0.5 });
    const studio = JSON.parse(String(sends()[0]!.args.sequenceJson)) as Sequence;
    replaced({ ...studio, segments: studio.segments.map((entry) => ({ ...entry, label: 'Theirs' })) }, 5, 'edit', null);
    await settled();
    expect([store.sequence!.segments[0]!.label, store.sequence!.segments[0]!.opacity, store.changed_elsewhere]).toEqual(['Theirs', 0.5, true]);
    expect(store.lost_changes).toEqual([{ kind: 'segment', id, name: 'Theirs', field: 'label', mine: 'Mine', theirs: 'Theirs' }]);
    expect([store.can_undo, store.can_redo, sends().at(-1)!.args.baseRevision]).toEqual([true, false, 5]);
    store.dismissChanged();
    expect([store.changed_elsewhere, store.lost_changes]).toEqual([false, []]);
    // Undo takes back the page's opacity; the name the studio changed since stays, and is named.
    store.undo();
    expect([store.sequence!.segments[0]!.label, store.sequence!.segments[0]!.opacity]).toEqual(['Theirs', 1]);
    expect(store.undo_lost).toEqual([{ kind: 'segment', id, name: 'Theirs', field: 'label', mine: 'Rainbow', theirs: 'Theirs' }]);
    store.unsubscribe();
  });

  it.each([
    ['an assistant\'s marker', (show: Sequence) => ({ ...show, markers: [cue('m-a', 500, 'Assistant')] }), ['Rainbow'], ['m-a']],
    ['another page\'s rename of another segment', (show: Sequence) => ({ ...show, segments: show.segments.map((entry, index) => (index === 1 ? { ...entry, label: 'Zwei' } : entry)) }), ['Rainbow', 'Zwei'], []],
  ])('Ctrl+Z after %s undoes only the page\'s rename and keeps the other change in its send', async (_, theirs, labels, markers) => {
    const store = await heldPage();
    store.addSegment({ id: 'regenbogen', metadata: { name: 'Rainbow' } }, 0, 1000, 0);
    store.addSegment({ id: 'regenbogen', metadata: { name: 'Rainbow' } }, 2000, 3000, 0);
    await store.syncToBackend();
    replaced(JSON.parse(String(sends().at(-1)!.args.sequenceJson)), 4, 'load', store.origin);
    store.updateSegment(store.sequence!.segments[0]!.id, { label: 'Drei' });
    await store.syncToBackend();
    const renamed = JSON.parse(String(sends().at(-1)!.args.sequenceJson)) as Sequence;
    replaced(renamed, 5, 'edit', store.origin);
    replaced(theirs(renamed), 6, 'edit', null);
    expect(store.sequence!.segments[0]!.label).toBe('Drei');
    store.undo();
    await store.syncToBackend();
    const sent = JSON.parse(String(sends().at(-1)!.args.sequenceJson)) as Sequence;
    expect([sent.segments.map((entry) => entry.label), sent.markers.map((entry) => entry.id), sends().at(-1)!.args.baseRevision, store.undo_lost])
      .toEqual([labels.length === 1 ? ['Rainbow', 'Rainbow'] : labels, markers, 6, []]);
    // Redo brings the rename back onto the show as it is then.
    store.redo();
    expect([store.sequence!.segments[0]!.label, store.markers.map((entry) => entry.id)]).toEqual(['Drei', markers]);
    store.unsubscribe();
  });

  it.each([
    ['the studio\'s own text', 'Absender vergeben: Dieser Absender gehoert einem anderen Fenster'],
    ['the text of older studios', 'Sequenz nicht uebernommen: Dieser Absender gehoert einem anderen Fenster'],
  ])('a send whose origin another window holds goes again once under a fresh origin, and is told when that is refused too (%s)', async (_, text) => {
    const store = await heldPage();
    const first = store.origin;
    let refusals = 1;
    fake.answer('set_sequence', () => {
      if (refusals-- > 0) throw new Error(text);
      return null;
    });
    store.addMarker(1000);
    await store.syncToBackend();
    await settled();
    const origins = sends().map((call) => call.args.origin);
    expect([origins.length, origins[0], origins[1] !== first, store.origin === origins[1], store.origin_refused, fake.callsOf('log_frontend_error')])
      .toEqual([2, first, true, true, false, []]);
    refusals = 2;
    store.addMarker(2000);
    await store.syncToBackend();
    await settled();
    expect([sends().length, store.origin_refused, fake.callsOf('log_frontend_error')]).toEqual([4, true, []]);
    store.unsubscribe();
  });

  it('takes the studio\'s show with the notice once the studio refused the brought-over show three times in a row', async () => {
    const store = await heldPage();
    const held = store.sanitizedSequence()!;
    fake.answer('set_sequence', refuse);
    store.addMarker(1000);
    for (let revision = 4; revision < 7; revision++) {
      replaced({ ...held, markers: [cue(`m-${revision}`, 500 + revision)] }, revision, 'edit', null);
      await settled();
    }
    expect([store.markers.map((marker) => marker.time_ms), sends().length, store.changed_elsewhere]).toEqual([[506, 1000], 3, false]);
    replaced({ ...held, markers: [cue('m-last', 600)] }, 7, 'edit', null);
    expect([store.markers.map((marker) => marker.time_ms), store.changed_elsewhere, sends().length]).toEqual([[600], true, 3]);
    store.unsubscribe();
  });

  it('another show loaded elsewhere is not taken, and the page\'s next send replaces it without naming a revision', async () => {
    const store = await heldPage();
    const own = store.sequence!.id;
    replaced({ ...store.sequence!, id: 'theirs', label: 'Theirs' }, 4, 'load', 'other-page');
    expect(store.sequence!.id).toBe(own);
    store.addMarker(1000);
    await store.syncToBackend();
    expect(sends()[0]!.args.baseRevision).toBeUndefined();
    store.unsubscribe();
  });

  it('ignores a change its copy is made from already', async () => {
    const store = await heldPage();
    replaced({ ...store.sequence!, label: 'old' }, 3, 'edit', null);
    expect(store.sequence!.label).toBe('Show');
    store.unsubscribe();
  });
});

describe('a page whose show the studio does not play', () => {
  const state = (store: SequencerStore, fields: Record<string, unknown>) =>
    fake.emit('sequence-state', { position_ms: 0, duration_ms: 60000, state: 'Running', active_segment_ids: [], loop_active: true, sequence_id: store.sequence!.id, ...fields });

  /** A tab with a show of its own, never sent (as a reload brings it back), that joined while "abendshow" plays at 45.7 s. */
  function joinedTab() {
    const store = new SequencerStore();
    store.adopt(newSequence('My Sequence', 30000), true);
    store.subscribe();
    store.noteStudioSequence('abendshow');
    state(store, { sequence_id: 'abendshow', position_ms: 45711, active_segment_ids: ['x'] });
    return store;
  }

  /** A tab that opened with the view's untouched default while the studio holds "abendshow" (`studio`) at revision 4. */
  async function freshTab(studio: Sequence) {
    const store = new SequencerStore();
    store.newLocalSequence('My Sequence', 30000);
    store.subscribe();
    fake.answer('get_sequence', () => ({ sequence: studio, revision: 4 }));
    store.noteStudioSequence(studio.id);
    state(store, { sequence_id: studio.id, position_ms: 45711 });
    await Promise.resolve();
    await Promise.resolve();
    return store;
  }

  it('a page that holds nothing of its own takes the studio\'s show when it opens, and follows its edits and whole sends', async () => {
    const abendshow = { ...newSequence('Abendshow', 60000, 'abendshow'), markers: [] };
    const store = await freshTab(abendshow);
    expect([store.sequence?.label, store.local_only, store.studio_plays_other, store.kept_own_show, store.follows_studio]).toEqual(['Abendshow', false, false, null, true]);
    expect(fake.callsOf('get_sequence')).toHaveLength(1);
    // Page A's rename and marker, an assistant's edit, another window's whole send of another show.
    fake.emit('sequence-replaced', { sequence: { ...abendshow, label: 'Abendshow 2' }, revision: 5, change: 'load', origin: 'window-a' });
    fake.emit('sequence-replaced', { sequence: { ...abendshow, label: 'Abendshow 2', markers: [{ id: 'm', time_ms: 1000, label: '', color: '#fff', kind: 'Cue' }] }, revision: 6, change: 'edit', origin: null });
    expect([store.sequence?.label, store.markers.length]).toEqual(['Abendshow 2', 1]);
    fake.emit('sequence-replaced', { sequence: { ...abendshow, id: 'gala', label: 'Gala' }, revision: 7, change: 'load', origin: 'window-b' });
    expect([store.sequence?.label, store.replaced_elsewhere]).toEqual(['Gala', false]);
    // Its edit goes out on the studio's revision without a question.
    store.noteStudioSequence('gala');
    state(store, { sequence_id: 'gala' });
    store.setBpm(99);
    await store.syncToBackend();
    expect([store.replace_question, fake.callsOf('set_sequence').at(-1)!.args.baseRevision]).toEqual([false, 7]);
    store.unsubscribe();
  });

  it('a following page that makes a new sequence holds a show of its own: the studio\'s is not taken, its first send asks', async () => {
    const abendshow = { ...newSequence('Abendshow', 60000, 'abendshow'), markers: [] };
    const store = await freshTab(abendshow);
    fake.calls = [];
    store.newOwnSequence('My Sequence', 30000);
    state(store, { sequence_id: 'abendshow' });
    fake.emit('sequence-replaced', { sequence: { ...abendshow, label: 'Abendshow 2' }, revision: 5, change: 'load', origin: 'window-a' });
    expect([store.sequence?.label, store.local_only, store.follows_studio, store.studio_plays_other, store.kept_own_show]).toEqual(['My Sequence', true, false, true, null]);
    expect(commands()).toEqual([]);
    store.addMarker(1000);
    const asked = store.syncToBackend();
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    expect(await asked).toBe(false);
    expect([store.sequence?.label, store.markers.length]).toEqual(['My Sequence', 0]);
    // A show of its own that the studio does not hold is kept aside by the next new one.
    store.setBpm(90);
    store.newOwnSequence('My Sequence', 30000);
    expect([store.kept_own_show?.bpm, store.sequence?.bpm]).toEqual([90, 120]);
    store.unsubscribe();
  });

  it('a page that begins its own show before the studio\'s is read keeps it, and a reload keeps whether the page follows', async () => {
    const abendshow = { ...newSequence('Abendshow', 60000, 'abendshow'), markers: [] };
    const store = new SequencerStore();
    store.newLocalSequence('My Sequence', 30000);
    store.subscribe();
    const answer = deferred<unknown>();
    fake.answer('get_sequence', () => answer.promise);
    state(store, { sequence_id: 'abendshow' });
    store.addMarker(1000);
    answer.resolve({ sequence: abendshow, revision: 4 });
    await answer.promise;
    await Promise.resolve();
    expect([store.sequence?.label, store.markers.length, store.follows_studio]).toEqual(['My Sequence', 1, false]);
    // A page back after a reload: the untouched default (and the followed show) follow again, own work does not.
    const again = new SequencerStore();
    again.adopt(newSequence('My Sequence', 30000), true, null, true);
    expect(again.follows_studio).toBe(true);
    again.adopt(store.sanitizedSequence()!, true, null, false);
    expect(again.follows_studio).toBe(false);
    store.unsubscribe();
  });

  it('shows its own show stopped, not the other show\'s time, state or loop', () => {
    const store = joinedTab();
    expect([store.position_ms, store.playback_state, store.loop_active, store.active_segment_ids, store.studio_plays_other]).toEqual([0, 'Stopped', false, [], true]);
    store.unsubscribe();
  });

  it.each([
    ['Pause', (store: SequencerStore) => store.pause(), 'pause_sequence'],
    ['Stop', (store: SequencerStore) => store.stop(), 'stop_sequence'],
    ['a seek', (store: SequencerStore) => store.seek(12000), 'set_sequence_position'],
    ['a set position', (store: SequencerStore) => store.setPosition(12000), 'set_sequence_position'],
  ] as const)('%s asks first: Cancel sends nothing, Replace sends the page\'s show and then acts on it', async (_, act, command) => {
    const store = joinedTab();
    const cancelled = act(store);
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    await cancelled;
    expect(fake.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('log_'))).toEqual([]);
    expect(store.position_ms).toBe(0);
    const replaced = act(store);
    store.answerReplace(true);
    await replaced;
    expect(fake.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('log_'))).toEqual(['set_sequence', command]);
    store.unsubscribe();
  });

  /** A page whose own show "Testshow" was replaced by another window's "abendshow", which loops. */
  async function replacedPage() {
    const store = await storeWithSequence(60000);
    store.subscribe();
    store.setLabel('Testshow');
    await store.setLoopCrossfade(5000);
    state(store, { position_ms: 1000 });
    store.noteStudioSequence(store.sequence!.id);
    store.noteStudioSequence('abendshow');
    state(store, { sequence_id: 'abendshow', position_ms: 45711 });
    fake.calls = [];
    return store;
  }
  const commands = () => fake.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('log_'));

  it.each([
    ['the loop switch', (store: SequencerStore) => store.toggleLoop(), (store: SequencerStore) => store.loop_active, false],
    ['the crossfade', (store: SequencerStore) => store.setLoopCrossfade(2000), (store: SequencerStore) => store.loop_crossfade_ms, 5000],
  ] as const)('%s of a replaced page acts on its own copy after the question, never on the other show in place', async (_, act, value, before) => {
    const store = await replacedPage();
    const cancelled = act(store);
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    await cancelled;
    expect([commands(), value(store), store.sequence!.label]).toEqual([[], before, 'Testshow']);
    const replaced = act(store);
    store.answerReplace(true);
    await replaced;
    expect(commands()).toEqual(['set_sequence']);
    store.unsubscribe();
  });

  it('a duration that resets the crossfade of a replaced page sends no crossfade onto the other show', async () => {
    const store = await replacedPage();
    store.changeDuration(4000);
    await Promise.resolve();
    expect(commands()).toEqual([]);
    store.unsubscribe();
  });

  it('a page back after a reload with its own show while another plays keeps it through a Cancel and the next reload', async () => {
    const store = new SequencerStore();
    store.subscribe();
    const own = { ...(await storeWithSequence()).sanitizedSequence()!, label: 'Testshow' };
    fake.calls = [];
    store.adopt(own, false, { basis: null, unsent: true, base: null });
    state(store, { sequence_id: 'abendshow', position_ms: 45711 });
    store.noteStudioSequence('abendshow');
    store.setBpm(90);
    const cancelled = store.syncToBackend();
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    expect(await cancelled).toBe(false);
    expect([store.sequence?.label, store.sequence?.bpm, commands()]).toEqual(['Testshow', 120, []]);
    // Stop asks too, and Cancel leaves the other show running.
    const stopped = store.stop();
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    await stopped;
    expect(commands()).toEqual([]);
    const kept = store.historyForReload();
    const again = new SequencerStore();
    again.adopt(store.sanitizedSequence()!, false, kept);
    expect(again.sequence?.label).toBe('Testshow');
    store.unsubscribe();
  });

  it('says whether the other show runs; one control opens the studio\'s show and keeps the page\'s own to go back to', async () => {
    const store = await replacedPage();
    expect([store.studio_plays_other, store.studio_other_running]).toEqual([true, true]);
    state(store, { sequence_id: 'abendshow', position_ms: 45711, state: 'Stopped' });
    expect([store.studio_plays_other, store.studio_other_running]).toEqual([true, false]);
    store.setBpm(90);
    const own = store.sequence!;
    const abendshow = { ...own, id: 'abendshow', label: 'Abendshow', bpm: 120, markers: [] };
    fake.answer('get_sequence', () => ({ sequence: abendshow, revision: 9 }));
    expect(await store.openStudioShow()).toBe(true);
    expect([store.sequence!.label, store.kept_own_show?.label, store.kept_own_show?.bpm, store.replace_question, store.changed_elsewhere]).toEqual(['Abendshow', 'Testshow', 90, false, false]);
    expect(commands()).toEqual(['get_sequence']);
    // The studio's show is the page's now: an edit goes out on its revision, without a question.
    state(store, { sequence_id: 'abendshow', position_ms: 45711 });
    store.setBpm(100);
    await store.syncToBackend();
    expect([store.replace_question, fake.callsOf('set_sequence').at(-1)!.args.baseRevision]).toEqual([false, 9]);
    // It follows the show the studio holds: another window's whole send of another show comes here too.
    const gala = { ...abendshow, id: 'gala', label: 'Gala' };
    fake.emit('sequence-replaced', { sequence: gala, revision: 12, change: 'load', origin: 'window-1' });
    expect([store.sequence!.label, store.kept_own_show?.label, store.replaced_elsewhere]).toEqual(['Gala', 'Testshow', false]);
    state(store, { sequence_id: 'gala', position_ms: 0 });
    // And back: the page's own show with its BPM and its undo step, not sent, asked about before it goes.
    store.backToOwnShow();
    expect([store.sequence!.label, store.sequence!.bpm, store.can_undo, store.kept_own_show]).toEqual(['Testshow', 90, true, null]);
    store.noteStudioSequence('abendshow');
    const asked = store.syncToBackend();
    expect(store.replace_question).toBe(true);
    store.answerReplace(false);
    await asked;
    expect([store.sequence!.label, store.historyForReload().unsent]).toEqual(['Testshow', true]);
    store.unsubscribe();
  });

  it('the notice of a replaced show goes once the studio plays the page\'s show again', async () => {
    const store = await storeWithSequence();
    const own = store.sequence!.id;
    store.noteStudioSequence(own);
    store.noteStudioSequence('theirs');
    expect(store.replaced_elsewhere).toBe(true);
    store.noteStudioSequence('theirs');
    expect(store.replaced_elsewhere).toBe(true);
    store.noteStudioSequence(own);
    expect(store.replaced_elsewhere).toBe(false);
  });

  it('a window whose show is paused from elsewhere is told so; its own Pause tells it nothing', async () => {
    const clock = vi.spyOn(Date, 'now').mockReturnValue(1_000);
    const store = await storeWithSequence(60000);
    store.subscribe();
    // Reports count once the page's own send is some time past.
    clock.mockReturnValue(60_000);
    state(store, { position_ms: 5000 });
    state(store, { position_ms: 5000, state: 'Paused' });
    expect(store.transport_elsewhere).toBe('paused');
    state(store, { position_ms: 5000 });
    await store.pause();
    expect(store.transport_elsewhere).toBe(null);
    state(store, { position_ms: 5000, state: 'Paused' });
    expect(store.transport_elsewhere).toBe(null);
    store.unsubscribe();
    clock.mockRestore();
  });
});
