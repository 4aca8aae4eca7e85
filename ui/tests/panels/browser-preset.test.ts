import { describe, expect, it } from 'vitest';
import {
  applyPresetLive,
  clickPreset,
  freeTrack,
  initialParameters,
  libraryScriptDefinition,
  newPresetEnabled,
  placeBuiltInEffect,
  placeLibraryScript,
  placementNote,
  timelineTime,
  type BrowserDeps,
} from '../../src/panels/browser/browser';
import {
  PRESET_COLORS,
  canSave,
  deviceTickState,
  initialTicks,
  presetWrite,
  randomPresetColor,
  savedSequence,
  skippedSlots,
  toggleDeviceTicks,
  type EditorContext,
} from '../../src/dialogs/preset-editor';
import type { Device } from '../../src/lib/model/device-math';
import { builtInDefinition, type ActiveSlot, type EffectDefinition, type SlotSnapshot } from '../../src/lib/model/effect-definitions';
import type { Preset } from '../../src/lib/model/project-document';
import { newSequence, type Segment, type Sequence } from '../../src/lib/model/sequence-edits';

const def = (id: string, type: string, value: unknown) => ({ id, name: id, param_type: { type, config: { default: value } }, automatable: true });

describe('initial parameter values', () => {
  it('one tagged value per definition for all eight types', () => {
    expect(
      initialParameters([
        def('i', 'Integer', 3),
        def('f', 'Float', 0.5),
        def('b', 'Boolean', true),
        def('c', 'Color', [1, 0.5, 0, 1]),
        def('e', 'Enum', 'wave'),
        def('p', 'Point2D', [0.2, 0.8]),
        def('k', 'Curve', [[0, 0], [1, 1]]),
        def('pal', 'ColorPalette', [{ position: 0, color: [0, 0, 1, 1] }]),
      ]),
    ).toEqual({
      i: { Integer: 3 },
      f: { Float: 0.5 },
      b: { Boolean: true },
      c: { Color: { r: 1, g: 0.5, b: 0, a: 1, w: 0, ct: 0.5 } },
      e: { Enum: 'wave' },
      p: { Point2D: [0.2, 0.8] },
      k: { Curve: [[0, 0], [1, 1]] },
      pal: { ColorPalette: [{ position: 0, color: { r: 0, g: 0, b: 1, a: 1, w: 0, ct: 0.5 } }] },
    });
  });
});

const seg = (start: number, end: number, track: number) => ({ start_ms: start, end_ms: end, track });

describe('the free track at the playhead', () => {
  it.each([
    ['an empty sequence', [], 0],
    ['a segment overlapping the window', [seg(0, 6000, 0)], 1],
    ['a segment ending exactly at the playhead', [seg(0, 2000, 0)], 0],
    ['a segment starting exactly at the window end', [seg(7000, 9000, 0)], 0],
    ['tracks 0 and 2 taken', [seg(1000, 3000, 0), seg(5000, 8000, 2)], 1],
  ])('%s', (_case, segments, expected) => {
    expect(freeTrack(segments, 2000)).toBe(expected);
  });
});

// A sequencer, effects store and commands that record what the steps do.
// `kept`: the user keeps the show another window plays, so every send is refused.
function fakeDeps(options: { sequence?: Sequence | null; position?: number; canUndo?: boolean; selected?: string[]; confirm?: boolean; kept?: boolean } = {}) {
  const calls: string[] = [];
  const segments: Segment[] = [];
  let counter = 0;
  const deps: BrowserDeps = {
    sequencer: {
      sequence: options.sequence === undefined ? null : options.sequence,
      position_ms: options.position ?? 0,
      can_undo: options.canUndo ?? false,
      async newSequence(label, duration) {
        calls.push(`newSequence ${label} ${duration}`);
        this.sequence = newSequence(label, duration, 'new');
        return true;
      },
      addSegment(definition, start, end, track, targets) {
        const sequence = this.sequence!;
        if (Math.min(sequence.duration_ms, end) <= Math.max(0, start)) return '';
        const id = `seg${++counter}`;
        const segment = { id, start_ms: start, end_ms: end, track, effect_definition: definition, target_fixture_ids: targets ?? null } as unknown as Segment;
        segments.push(segment);
        this.sequence = { ...sequence, segments: [...sequence.segments, segment] };
        calls.push(`addSegment ${definition.id} ${start}-${end} track ${track} targets ${JSON.stringify(targets ?? null)}`);
        return id;
      },
      updateSegment(id, changes) {
        calls.push(`updateSegment ${id} ${JSON.stringify(changes)}`);
      },
      selectSingle(id) {
        calls.push(`selectSingle ${id}`);
      },
      async syncToBackend() {
        calls.push('syncToBackend');
        return !options.kept;
      },
      async loadSequence(sequence) {
        calls.push(`loadSequence ${sequence?.id}`);
        return !options.kept;
      },
      async play() {
        calls.push('play');
      },
    },
    effects: {
      available: [{ id: 'solid', name: 'Solid Color', description: 'One colour' }],
      active_slots: new Map<string, ActiveSlot>(),
      selected_slot_id: null,
      script_parameters: [],
      async start(effectId, targets) {
        const slotId = `live${++counter}`;
        calls.push(`start ${effectId} ${JSON.stringify(targets ?? null)}`);
        this.active_slots = new Map([...this.active_slots, [slotId, { slot_id: slotId, effect_id: effectId, target_fixture_ids: targets ?? null, effect_definition: builtInDefinition(effectId, undefined, [], 'now'), parameter_values: {} }]]);
        this.selected_slot_id = slotId;
        return slotId;
      },
      async stop(slotId) {
        calls.push(`stop ${slotId ?? 'all'}`);
        if (!slotId) this.active_slots = new Map();
      },
      async parametersOf() {
        return [def('speed', 'Float', 1), def('farbe', 'Color', [1, 0, 0, 1])];
      },
      async startScript(definition, targets, values) {
        const parameterJson = definition.parameter?.length ? JSON.stringify(definition.parameter) : null;
        const initial = Object.keys(values).length > 0 ? JSON.stringify(values) : null;
        calls.push(`startLuaEffect ${definition.metadata.name} params ${parameterJson !== null} targets ${JSON.stringify(targets)} initial ${initial}`);
        const slotId = 'lua-1';
        this.active_slots = new Map([...this.active_slots, [slotId, { slot_id: slotId, effect_id: definition.id, target_fixture_ids: targets, effect_definition: definition, parameter_values: { ...values } }]]);
        this.selected_slot_id = slotId;
        this.script_parameters = definition.parameter ?? [];
        return slotId;
      },
      async applyValues(slotId, values) {
        for (const [id, value] of Object.entries(values)) calls.push(`setParameter ${slotId} ${id} ${JSON.stringify(value)}`);
        const slot = this.active_slots.get(slotId);
        if (slot) this.active_slots = new Map([...this.active_slots, [slotId, { ...slot, parameter_values: { ...values } }]]);
      },
    },
    devices: {
      async applyConfig() {
        calls.push('applyDeviceConfig');
      },
    },
    selectedFixtureIds: () => options.selected ?? [],
    async confirm(message) {
      calls.push(`confirm ${message}`);
      return options.confirm ?? false;
    },
    texts: { mySequence: 'Meine Sequenz', unsavedTitle: 'Ungespeicherte Änderungen', unsavedSwitchShow: 'Trotzdem?' },
    now: () => '2026-01-01T00:00:00.000Z',
    reportError: (source) => calls.push(`error ${source}`),
  };
  return { deps, calls };
}

const luaDefinition = (name: string): EffectDefinition => ({
  ...builtInDefinition('lua-def', undefined, [def('speed', 'Float', 1)], 'now'),
  metadata: { ...builtInDefinition('x', undefined, [], 'now').metadata, name },
  computation: { model: 'Lua', source_code: 'function render() end' },
});
const snapshot = (definition: EffectDefinition, targets: string[] | null, parameter: Record<string, unknown> = {}): SlotSnapshot => ({
  effect_definition: definition,
  parameter,
  target_fixture_ids: targets,
});
const preset = (fields: Partial<Preset>): Preset => ({
  id: 'p1',
  name: 'Look',
  description: '',
  slots: [],
  color: '#10b981',
  created_at: '',
  updated_at: '',
  sequence: null,
  ...fields,
});

describe('placing on the timeline', () => {
  it('a built-in effect without a sequence makes "Meine Sequenz" of 30 s and copies the live values', async () => {
    const { deps, calls } = fakeDeps({ position: 2000, selected: ['fx1'] });
    deps.effects.active_slots = new Map([
      ['s9', { slot_id: 's9', effect_id: 'solid', target_fixture_ids: null, effect_definition: builtInDefinition('solid', undefined, [], 'now'), parameter_values: { farbe: { Color: { r: 0, g: 1, b: 0, a: 1, w: 0, ct: 0.5 } } } }],
    ]);
    await placeBuiltInEffect(deps, 'solid');
    expect(calls).toEqual([
      'newSequence Meine Sequenz 30000',
      'addSegment solid 2000-7000 track 0 targets ["fx1"]',
      `updateSegment seg1 ${JSON.stringify({ parameter: { speed: { Float: 1 }, farbe: { Color: { r: 0, g: 1, b: 0, a: 1, w: 0, ct: 0.5 } } } })}`,
      'selectSingle seg1',
      'syncToBackend',
    ]);
  });

  it('two effects at the same playhead land on tracks 0 and 1', async () => {
    const { deps, calls } = fakeDeps({ sequence: newSequence('S', 30000, 's'), position: 1000 });
    await placeBuiltInEffect(deps, 'solid');
    await placeBuiltInEffect(deps, 'solid');
    expect(calls.filter((call) => call.startsWith('addSegment'))).toEqual([
      'addSegment solid 1000-6000 track 0 targets null',
      'addSegment solid 1000-6000 track 1 targets null',
    ]);
  });

  // Near or at the end of the show a click still places the effect whole: its five seconds end
  // with the show. A show without length places nothing and says so.
  it.each([
    ['inside the show', 30000, 2000, ['addSegment solid 2000-7000 track 0 targets null'], { kind: 'segment', start_ms: 2000, end_ms: 7000 }],
    ['three seconds before the end', 30000, 27000, ['addSegment solid 25000-30000 track 0 targets null'], { kind: 'segment', start_ms: 25000, end_ms: 30000 }],
    ['at the end', 30000, 30000, ['addSegment solid 25000-30000 track 0 targets null'], { kind: 'segment', start_ms: 25000, end_ms: 30000 }],
    ['past the end', 30000, 41000, ['addSegment solid 25000-30000 track 0 targets null'], { kind: 'segment', start_ms: 25000, end_ms: 30000 }],
    ['at the end of a show shorter than the segment', 3000, 3000, ['addSegment solid 0-3000 track 0 targets null'], { kind: 'segment', start_ms: 0, end_ms: 3000 }],
    ['in a show without length', 0, 0, [], { kind: 'noRoom', name: 'Solid Color' }],
  ])('a built-in effect placed %s', async (_case, duration, position, added, placed) => {
    const { deps, calls } = fakeDeps({ sequence: newSequence('S', duration, 's'), position });
    expect(await placeBuiltInEffect(deps, 'solid')).toMatchObject(placed);
    expect(calls.filter((call) => call.startsWith('addSegment'))).toEqual(added);
    expect(calls.includes('syncToBackend')).toBe(added.length > 0);
  });

  it('a library script and a look at the end of the show end with it; a show without length places neither and says so', async () => {
    const script = { id: 'x', name: 'X', description: '', source_code: '', parameter: [], parameter_json: '[]' };
    const look = preset({ slots: [snapshot(builtInDefinition('a', undefined, [], 'now'), null), snapshot(builtInDefinition('b', undefined, [], 'now'), null)] });
    const atEnd = fakeDeps({ sequence: newSequence('S', 30000, 's'), position: 30000 });
    expect(await placeLibraryScript(atEnd.deps, script)).toMatchObject({ kind: 'segment', start_ms: 25000, end_ms: 30000 });
    expect(await clickPreset(atEnd.deps, look, 'sequencer')).toEqual({ kind: 'look', name: 'Look', count: 2, start_ms: 25000 });
    expect(atEnd.calls.filter((call) => call.startsWith('addSegment'))).toEqual([
      'addSegment skript-lib-x 25000-30000 track 0 targets null',
      'addSegment a 25000-30000 track 1 targets null',
      'addSegment b 25000-30000 track 2 targets null',
    ]);
    const empty = fakeDeps({ sequence: newSequence('S', 0, 's'), position: 0 });
    expect(await placeLibraryScript(empty.deps, script)).toEqual({ kind: 'noRoom', name: 'X' });
    expect(await clickPreset(empty.deps, look, 'sequencer')).toEqual({ kind: 'noRoom', name: 'Look' });
    expect(empty.calls).toEqual([]);
  });

  it('a library script whose parameter list does not read is placed without parameters', async () => {
    const script = { id: 'abc', name: 'Mine', description: 'd', source_code: 'function render() end', parameter: [], parameter_json: '{oops', created_at: 'c', updated_at: 'u' };
    expect(libraryScriptDefinition(script)).toMatchObject({ id: 'skript-lib-abc', parameter: [], metadata: { author: { name: 'User' }, created_at: 'c' }, computation: { model: 'Lua' } });
    const { deps, calls } = fakeDeps({ sequence: newSequence('S', 30000, 's') });
    await placeLibraryScript(deps, script);
    expect(calls).toEqual(['addSegment skript-lib-abc 0-5000 track 0 targets null', 'selectSingle seg1', 'syncToBackend']);
  });

  it('a look with three slots in the sequencer view fills the three lowest free tracks', async () => {
    const sequence = { ...newSequence('S', 30000, 's'), segments: [{ id: 'old', start_ms: 0, end_ms: 9000, track: 1 } as unknown as Segment] };
    const { deps, calls } = fakeDeps({ sequence, position: 3000 });
    const look = preset({
      slots: [
        snapshot(builtInDefinition('a', undefined, [], 'now'), ['f1'], { speed: { Float: 2 } }),
        snapshot(builtInDefinition('b', undefined, [], 'now'), null),
        snapshot(builtInDefinition('c', undefined, [], 'now'), []),
      ],
    });
    await clickPreset(deps, look, 'sequencer');
    expect(calls).toEqual([
      'addSegment a 3000-8000 track 0 targets ["f1"]',
      `updateSegment seg1 ${JSON.stringify({ label: 'Look', parameter: { speed: { Float: 2 } }, color: '#10b981' })}`,
      'addSegment b 3000-8000 track 2 targets null',
      `updateSegment seg2 ${JSON.stringify({ label: 'Look', parameter: {}, color: '#10b981' })}`,
      'addSegment c 3000-8000 track 3 targets null',
      `updateSegment seg3 ${JSON.stringify({ label: 'Look', parameter: {}, color: '#10b981' })}`,
      'syncToBackend',
    ]);
  });

  it.each([
    ['asks first with undoable edits and stops when declined', true, false, ['confirm Trotzdem?']],
    ['loads when confirmed', true, true, ['confirm Trotzdem?', 'loadSequence show']],
    ['loads at once without edits', false, false, ['loadSequence show']],
  ])('a show in the sequencer view %s', async (_case, canUndo, answer, expected) => {
    const { deps, calls } = fakeDeps({ sequence: newSequence('S', 30000, 's'), canUndo, confirm: answer });
    await clickPreset(deps, preset({ sequence: newSequence('Show', 10000, 'show') }), 'sequencer');
    expect(calls).toEqual(expected);
  });
});

describe('applying a preset live', () => {
  it('stops all, starts each slot with its values and plays the show', async () => {
    const { deps, calls } = fakeDeps();
    const live = preset({
      slots: [snapshot(builtInDefinition('solid', undefined, [], 'now'), ['f1'], { farbe: { Color: { r: 0, g: 1, b: 0, a: 1, w: 0, ct: 0.5 } } }), snapshot(luaDefinition('Mine'), null, { speed: { Float: 2 } })],
      sequence: newSequence('Show', 10000, 'show'),
    });
    await clickPreset(deps, live, 'control');
    expect(calls).toEqual([
      'stop all',
      'applyDeviceConfig',
      'start solid ["f1"]',
      'setParameter live1 farbe {"Color":{"r":0,"g":1,"b":0,"a":1,"w":0,"ct":0.5}}',
      'startLuaEffect Mine params true targets null initial {"speed":{"Float":2}}',
      'loadSequence show',
      'play',
    ]);
    expect(deps.effects.active_slots.get('live1')!.parameter_values).toEqual({ farbe: { Color: { r: 0, g: 1, b: 0, a: 1, w: 0, ct: 0.5 } } });
    expect(deps.effects.selected_slot_id).toBe('lua-1');
    expect(deps.effects.script_parameters).toHaveLength(1);
  });

  it('a show the user kept over the preset\'s is not played', async () => {
    const { deps, calls } = fakeDeps({ kept: true });
    await clickPreset(deps, preset({ sequence: newSequence('Show', 10000, 'show') }), 'control');
    expect(calls).toEqual(['stop all', 'loadSequence show']);
  });

  it('a failure stops the remaining steps and is reported as applyPreset', async () => {
    const { deps, calls } = fakeDeps();
    deps.effects.start = async () => {
      throw new Error('no');
    };
    await applyPresetLive(deps, preset({ slots: [snapshot(builtInDefinition('a', undefined, [], 'now'), null), snapshot(luaDefinition('L'), null)] }));
    expect(calls).toEqual(['stop all', 'error applyPreset']);
  });

  it.each([
    [{ slotCount: 1, selectedSegmentCount: 0, mode: 'control', sequenceLoaded: false }, true],
    [{ slotCount: 0, selectedSegmentCount: 2, mode: 'control', sequenceLoaded: false }, true],
    [{ slotCount: 0, selectedSegmentCount: 0, mode: 'sequencer', sequenceLoaded: true }, true],
    [{ slotCount: 0, selectedSegmentCount: 0, mode: 'control', sequenceLoaded: true }, false],
  ])('"Neues Preset" with %j enabled: %s', (state, expected) => {
    expect(newPresetEnabled(state)).toBe(expected);
  });
});

const fx = (id: string) => ({ id, name: id, led_type: 'RGB', start_address: 1, universe: 0, led_count: 10 });
const devices: Device[] = [
  { id: 'd1', name: 'One', fixtures: [fx('A'), fx('B')] },
  { id: 'd2', name: 'Two', fixtures: [fx('C')] },
];

describe('the preset editor', () => {
  const onAB = snapshot(builtInDefinition('a', undefined, [], 'now'), ['A', 'B']);
  const forAll = snapshot(builtInDefinition('b', undefined, [], 'now'), null);
  const look: EditorContext = { edited: null, fromSequencer: false, loaded: null, sanitizedLoaded: null };

  it('ticks every fixture when a slot drives all, and only the targets otherwise', () => {
    expect(initialTicks(devices, [onAB, forAll])).toEqual({ A: true, B: true, C: true });
    expect(initialTicks(devices, [onAB])).toEqual({ A: true, B: true, C: false });
    expect(initialTicks(devices, [])).toEqual({ A: true, B: true, C: true });
  });

  it.each([
    ['everything but A', { A: true, B: false, C: false }, [['A'], ['A']]],
    ['every fixture', { A: true, B: true, C: true }, [['A', 'B'], null]],
  ])('saving with %s ticked', (_case, ticks, targets) => {
    const write = presetWrite({ name: ' Look ', description: '', color: '#6366f1', slots: [onAB, forAll], devices, ticks }, look);
    expect(write).toMatchObject({ op: 'save', name: 'Look', sequence: null });
    expect(write!.slots.map((slot) => slot.target_fixture_ids)).toEqual(targets);
  });

  it('a slot whose targets are all unticked is skipped and dropped', () => {
    const ticks = { A: false, B: false, C: true };
    expect(skippedSlots([onAB, forAll], ticks)).toEqual([onAB]);
    expect(presetWrite({ name: 'L', description: '', color: '#6366f1', slots: [onAB, forAll], devices, ticks }, look)!.slots.map((slot) => slot.effect_definition.id)).toEqual(['b']);
    expect(skippedSlots([onAB, forAll], { A: false, B: false, C: false })).toEqual([onAB, forAll]);
  });

  it('device checkboxes are half-ticked and tick all unless all are ticked', () => {
    expect(deviceTickState(devices[0]!, { A: true, B: false })).toBe('some');
    expect(toggleDeviceTicks(devices[0]!, { A: true, B: false, C: false })).toEqual({ A: true, B: true, C: false });
    expect(toggleDeviceTicks(devices[0]!, { A: true, B: true, C: true })).toEqual({ A: false, B: false, C: true });
  });

  const showA = newSequence('Show A', 12000, 'A');
  const showB = newSequence('Show B', 8000, 'B');
  const edited = preset({ id: 'pa', name: 'Show A', sequence: showA });
  it.each([
    ['another show loaded keeps the stored one', { edited, fromSequencer: true, loaded: showB, sanitizedLoaded: showB }, showA],
    ['nothing loaded keeps the stored one', { edited, fromSequencer: false, loaded: null, sanitizedLoaded: null }, showA],
    ['the same show loaded takes its edited state', { edited, fromSequencer: true, loaded: { ...showA, label: 'edited' }, sanitizedLoaded: { ...showA, label: 'edited' } }, { ...showA, label: 'edited' }],
    ['a new show from the sequencer takes the loaded one', { edited: null, fromSequencer: true, loaded: showB, sanitizedLoaded: showB }, showB],
    ['a look stores none', { edited: preset({}), fromSequencer: true, loaded: showB, sanitizedLoaded: showB }, null],
  ])('editing: %s', (_case, context, expected) => {
    expect(savedSequence(context as EditorContext)).toEqual(expected);
  });

  it('renaming show A while show B is loaded stores A under its new name with no slots', () => {
    const context: EditorContext = { edited, fromSequencer: true, loaded: showB, sanitizedLoaded: showB };
    const write = presetWrite({ name: 'Show A2', description: '', color: '#f43f5e', slots: [forAll], devices, ticks: { A: true, B: true, C: true } }, context);
    expect(write).toEqual({ op: 'update', id: 'pa', name: 'Show A2', description: '', slots: [], color: '#f43f5e', sequence: showA });
    expect(canSave({ name: 'Show A2', show: true, sequence: savedSequence({ ...context, loaded: null, sanitizedLoaded: null }), shownSlots: 0, fixtureCount: 3, tickedCount: 0 })).toBe(true);
  });

  it.each([
    ['an empty name', { name: ' ', show: false, sequence: null, shownSlots: 1, fixtureCount: 3, tickedCount: 3 }, false],
    ['a look with slots and ticks', { name: 'L', show: false, sequence: null, shownSlots: 1, fixtureCount: 3, tickedCount: 1 }, true],
    ['a look with nothing ticked', { name: 'L', show: false, sequence: null, shownSlots: 1, fixtureCount: 3, tickedCount: 0 }, false],
    ['a look without slots', { name: 'L', show: false, sequence: null, shownSlots: 0, fixtureCount: 0, tickedCount: 0 }, false],
    ['a new show without a sequence', { name: 'S', show: true, sequence: null, shownSlots: 0, fixtureCount: 0, tickedCount: 0 }, false],
  ])('save with %s: %s', (_case, input, expected) => {
    expect(canSave(input)).toBe(expected);
  });

  it('nothing to store saves nothing', () => {
    expect(presetWrite({ name: 'L', description: '', color: '#6366f1', slots: [onAB], devices, ticks: { A: false, B: false, C: false } }, look)).toBeNull();
  });

  it('the colour of a new preset is one of the eight', () => {
    expect([0, 0.5, 0.999].map((r) => randomPresetColor(() => r))).toEqual(['#6366f1', '#8b5cf6', '#84cc16']);
    expect(PRESET_COLORS).toHaveLength(8);
  });
});

describe('while the timeline view is not built', () => {
  const texts = {
    placedOnTimeline: '"{name}" on track {track}, {start} to {end}.',
    placedOnTimelineLiveStopped: '"{name}" on track {track}, {start} to {end}; live stopped.',
    lookOnTimeline: '"{name}": {count} from {start}.',
    lookOnTimelineLiveStopped: '"{name}": {count} from {start}; live stopped.',
    noRoomOnTimeline: '"{name}": no room.',
  };

  it.each([
    [0, '0:00.0'],
    [5000, '0:05.0'],
    [65250, '1:05.3'],
    [600000, '10:00.0'],
  ])('%i ms reads %s', (ms, text) => {
    expect(timelineTime(ms)).toBe(text);
  });

  it('a placed effect answers its track counted from 1 and its times; the note says whether live output stopped', async () => {
    const { deps } = fakeDeps({ sequence: newSequence('S', 30000, 's'), position: 2000 });
    const placed = await placeBuiltInEffect(deps, 'solid');
    expect(placed).toEqual({ kind: 'segment', name: 'Solid Color', track: 1, start_ms: 2000, end_ms: 7000 });
    expect(placementNote(placed!, false, texts)).toBe('"Solid Color" on track 1, 0:02.0 to 0:07.0.');
    expect(placementNote(placed!, true, texts)).toBe('"Solid Color" on track 1, 0:02.0 to 0:07.0; live stopped.');
    const atEnd = await placeBuiltInEffect(fakeDeps({ sequence: newSequence('S', 30000, 's'), position: 30000 }).deps, 'solid');
    expect(placementNote(atEnd!, false, texts)).toBe('"Solid Color" on track 1, 0:25.0 to 0:30.0.');
    const none = await placeBuiltInEffect(fakeDeps({ sequence: newSequence('S', 0, 's'), position: 0 }).deps, 'solid');
    expect(placementNote(none!, false, texts)).toBe('"Solid Color": no room.');
  });

  it.each([
    ['a built-in effect', (deps: BrowserDeps) => placeBuiltInEffect(deps, 'solid')],
    ['a look', (deps: BrowserDeps) => clickPreset(deps, preset({ name: 'Look', slots: [snapshot(builtInDefinition('a', undefined, [], 'now'), null)] }), 'sequencer')],
  ])('%s whose send the user refused answers no placement, so no note says it was placed', async (_, place) => {
    const { deps, calls } = fakeDeps({ sequence: newSequence('S', 30000, 's'), kept: true });
    expect(await place(deps)).toBeNull();
    expect(calls.at(-1)).toBe('syncToBackend');
  });

  it('a look answers how many segments it placed', async () => {
    const { deps } = fakeDeps({ sequence: newSequence('S', 30000, 's'), position: 1000 });
    const look = preset({ name: 'Look', slots: [snapshot(builtInDefinition('a', undefined, [], 'now'), null), snapshot(builtInDefinition('b', undefined, [], 'now'), null)] });
    const placed = await clickPreset(deps, look, 'sequencer');
    expect(placementNote(placed!, false, texts)).toBe('"Look": 2 from 0:01.0.');
    expect(await clickPreset(deps, preset({ sequence: newSequence('Show', 1000, 'x') }), 'sequencer')).toBeNull();
  });
});
