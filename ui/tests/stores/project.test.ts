import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { AudioStore } from '../../src/lib/stores/audio.svelte';
import { CueBridge, resolveCues } from '../../src/lib/stores/cues';
import { DevicesStore } from '../../src/lib/stores/devices.svelte';
import { onDocumentChange } from '../../src/lib/stores/document-changes';
import { EffectsStore } from '../../src/lib/stores/effects.svelte';
import { LayoutStore } from '../../src/lib/stores/layout.svelte';
import { notices } from '../../src/lib/stores/notices.svelte';
import { PresetsStore } from '../../src/lib/stores/presets.svelte';
import { presetFromStored, presetToStored, projectNameFromPath, saveAsDefaultPath, storedTargetFps, windowTitle, withRecent, type Preset, type ProjectDocument } from '../../src/lib/model/project-document';
import { ProjectStore, type RefusedWrite } from '../../src/lib/stores/project.svelte';
import { SequencerStore } from '../../src/lib/stores/sequencer.svelte';
import { FakeTransport, MemoryStorage } from '../support/fake-transport';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => {
  setTransport(null);
  onDocumentChange(null);
  vi.useRealTimers();
});

let clock = 0;
const now = () => new Date(Date.UTC(2026, 0, 1, 12, 0, 0, ++clock)).toISOString();

function makeProject(storage = new MemoryStorage()) {
  const stores = {
    devices: new DevicesStore(),
    effects: new EffectsStore(now),
    sequencer: new SequencerStore(),
    layout: new LayoutStore(),
    presets: new PresetsStore(),
    audio: new AudioStore(),
    storage,
    now,
  };
  const cues = new CueBridge(() => stores.presets.presets);
  stores.devices.slots = stores.effects;
  const told: [RefusedWrite, string][] = [];
  const project = new ProjectStore({ ...stores, cues, tellRefused: (what, message) => told.push([what, message]) });
  return { project, ...stores, cues, told };
}

const sequence = (id: string) => ({
  id,
  label: id,
  duration_ms: 30000,
  bpm: 120,
  segments: [],
  loop_active: false,
  loop_crossfade_ms: 0,
  tracks: [{ id: `${id}-t`, index: 0, name: 'Track 1', color: '#6366f1', mute: false, solo: false, lock: false, expanded: false, height_override: null, target_fixture_ids: [] }],
  markers: [],
});

function documentWith(fields: Partial<ProjectDocument> = {}): ProjectDocument {
  return {
    format_version: 1,
    metadata: { name: 'Gala', created_at: '2025-05-05T10:00:00.000Z', saved_at: '2025-06-06T10:00:00.000Z', studio_version: '0.1.0' },
    devices: [{ id: 'd1', name: 'Bar', connection: { ip: '127.0.0.1', port: 6454 }, fixtures: [{ id: 'f1', name: 'F', led_type: 'RGB', start_address: 1, universe: 0, led_count: 10 }] }],
    sequences: [sequence('q1'), sequence('q2')],
    active_sequence_id: 'q2',
    effect: { active_effect_id: null, parameter: {}, active_slots: [] },
    ui_state: { zoom_level: 0.1, scroll_offset: 500, selected_segment_ids: [] },
    led_layout: { fixture_positionen: {}, vorschau_sichtbar: false, canvas: { breite: 50, hoehe: 40, polsterung: 1, platzierungen: { f1: { x: 1, y: 2, rotation: 90 } } } },
    voreinstellungen: [],
    target_fps: 30,
    audio_settings: { device: null, gain: 1, agc: false },
    ...fields,
  };
}

/** A fake back end that hands out `document` for any path and keeps the device list. */
function serve(document: unknown) {
  fake.answer('load_project', () => JSON.stringify(document));
  fake.answer('apply_device_config', (args) => JSON.stringify((document as ProjectDocument).devices ?? []));
  fake.answer('load_presets', () => ({ version: 2, voreinstellungen: (document as ProjectDocument).voreinstellungen ?? [] }));
  let next = 0;
  fake.answer('start_effect', () => `slot-${++next}`);
}

const sentDocument = (cmd = 'save_project') => JSON.parse(String(fake.callsOf(cmd).at(-1)!.args.projectJson)) as ProjectDocument;
const errorsOf = (source: string) => fake.callsOf('log_frontend_error').filter((call) => call.args.source === source);

describe('pure rules', () => {
  it.each([
    ['C:\\Shows\\Gala.LUMAVANT', 'Gala'],
    ['/home/a/show.lumavant', 'show'],
    ['/home/a/show.json', 'show.json'],
    ['/home/a/.lumavant', null],
  ])('the name of %s is %s', (path, name) => {
    expect(projectNameFromPath(path)).toBe(name);
  });

  it.each([
    ['Gala', null, 'Gala.lumavant'],
    ['Gala', '/home/a/shows/Alt.lumavant', '/home/a/shows/Gala.lumavant'],
    ['Gala', 'C:\\Shows\\Alt.lumavant', 'C:\\Shows\\Gala.lumavant'],
    ['Gala', '/Alt.lumavant', '/Gala.lumavant'],
    ['Gala', 'Alt.lumavant', 'Gala.lumavant'],
  ])('Save As of %s with the file %s starts at %s', (name, path, start) => {
    expect(saveAsDefaultPath(name, path)).toBe(start);
  });

  it('the recent list keeps one entry per path, newest first, at most 10', () => {
    let list = withRecent([], '/a', 'A', 't1');
    list = withRecent(list, '/b', 'B', 't2');
    list = withRecent(list, '/a', 'A2', 't3');
    expect(list.map((entry) => [entry.path, entry.name])).toEqual([
      ['/a', 'A2'],
      ['/b', 'B'],
    ]);
    for (let i = 0; i < 10; i++) list = withRecent(list, `/p${i}`, `P${i}`, 't');
    expect(list).toHaveLength(10);
    expect(list.at(-1)!.path).toBe('/p0');
  });

  it.each([
    ['500', 60],
    ['240', 240],
    ['0', 60],
    ['24.5', 60],
    ['abc', 60],
    [null, 60],
    ['120', 120],
  ])('stored frame rate %s gives %s', (stored, fps) => {
    expect(storedTargetFps(new MemoryStorage(stored === null ? {} : { 'lumavant-target-fps': stored }))).toBe(fps);
  });

  it('the window title', () => {
    expect(windowTitle('', false)).toBe('Neues Projekt — Lumavant Studio');
    expect(windowTitle('Gala', true)).toBe('Gala * — Lumavant Studio');
  });

  it('presets go between the stored and the UI form; cues follow them', () => {
    const stored = { id: 'p', name: 'Look', description: '', slots_json: '[{"parameter":{}}]', color: '#fff', created_at: 'c', updated_at: 'u', sequence_json: null };
    const preset = presetFromStored(stored);
    expect(preset.slots).toEqual([{ parameter: {} }]);
    expect(presetToStored(preset)).toEqual(stored);
    const show: Preset = { ...preset, name: 'Show', sequence: sequence('q') as never };
    expect(resolveCues([preset, show]).map((cue) => [cue.number, cue.label, cue.action.kind])).toEqual([
      ['1', 'Look', 'look'],
      ['2', 'Show', 'show'],
    ]);
  });
});

describe('saving', () => {
  it('saveAs to C:\\Shows\\Gala.LUMAVANT names the project Gala, writes the document and keeps one recent entry', async () => {
    const { project, sequencer, effects } = makeProject(new MemoryStorage({ 'lumavant-target-fps': '500' }));
    fake.answer('plugin:dialog|save', () => 'C:\\Shows\\Gala.LUMAVANT');
    fake.answer('get_effect_parameters', () => []);
    fake.answer('start_effect', () => 'slot-1');
    await sequencer.newSequence('Show', 30000);
    await effects.start('regenbogen', ['f1']);
    await effects.changeParameter('geschwindigkeit', { Float: 2 });
    expect(project.has_changes).toBe(true);
    expect(project.window_title).toBe('Neues Projekt * — Lumavant Studio');

    expect(await project.saveAs()).toBe(true);
    const dialog = fake.callsOf('plugin:dialog|save')[0]!.args as { options: { defaultPath: string; filters: unknown } };
    expect(dialog.options.defaultPath).toBe('Neues Projekt.lumavant');
    expect(dialog.options.filters).toEqual([{ name: 'Lumavant Projekt', extensions: ['lumavant'] }]);
    expect(project.name).toBe('Gala');
    expect(project.has_changes).toBe(false);
    const document = sentDocument();
    expect(document.metadata).toMatchObject({ name: 'Gala', studio_version: '0.1.0' });
    expect(document.metadata.saved_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(document.target_fps).toBe(60);
    expect(document.effect).toEqual({
      active_effect_id: 'regenbogen',
      parameter: {},
      active_slots: [{ slot_id: 'slot-1', effect_id: 'regenbogen', target_fixture_ids: ['f1'], parameter_values: { geschwindigkeit: { Float: 2 } } }],
    });
    expect(document.active_sequence_id).toBe(sequencer.sequence!.id);
    expect(fake.callsOf('delete_project_autosave')).toHaveLength(1);

    expect(await project.save()).toBe(true);
    expect(fake.callsOf('plugin:dialog|save')).toHaveLength(1);
    expect(project.recent_projects.map((entry) => entry.path)).toEqual(['C:\\Shows\\Gala.LUMAVANT']);
    expect(JSON.parse(String(fake.callsOf('save_recent_projects').at(-1)!.args.listJson))).toHaveLength(1);
  });

  it('created_at stays over two saves; saved_at moves', async () => {
    const { project } = makeProject();
    fake.answer('plugin:dialog|save', () => '/tmp/a.lumavant');
    await project.saveAs();
    const first = sentDocument().metadata;
    await project.save();
    const second = sentDocument().metadata;
    expect(second.created_at).toBe(first.created_at);
    expect(second.saved_at).not.toBe(first.saved_at);
  });

  it('a cancelled dialog and a failing save give false and change nothing', async () => {
    const { project, told } = makeProject();
    project.rename('Show');
    fake.answer('plugin:dialog|save', () => null);
    expect(await project.saveAs()).toBe(false);
    fake.answer('plugin:dialog|save', () => '/x/Other.lumavant');
    fake.answer('save_project', () => {
      throw new Error('disk full');
    });
    expect(await project.saveAs()).toBe(false);
    expect(project.name).toBe('Show');
    expect(project.file_path).toBeNull();
    expect(project.has_changes).toBe(true);
    expect(errorsOf('project.save')).toHaveLength(1);
    // The refusal is told in the back end's words; the cancelled dialog tells nothing.
    expect(told).toEqual([['save', 'disk full']]);
  });
});

describe('what marks the project as changed', () => {
  it.each([
    ['a new device', async (s: ReturnType<typeof makeProject>) => {
      fake.answer('add_device', () => ({ id: 'd9', name: 'N', fixtures: [] }));
      await s.devices.addDevice('N', '127.0.0.1', 6454);
    }],
    ['a canvas placement', async (s: ReturnType<typeof makeProject>) => s.layout.placeFixtureOnCanvas('f1', 1, 1)],
    ['a started effect', async (s: ReturnType<typeof makeProject>) => void (await s.effects.start('regenbogen', null))],
    ['a segment', async (s: ReturnType<typeof makeProject>) => {
      await s.sequencer.loadSequence(sequence('q') as never);
      s.sequencer.addSegment({ metadata: { name: 'x' } }, 0, 1000, 0);
    }],
    ['a preset', async (s: ReturnType<typeof makeProject>) => void (await s.presets.save('P', '', [], '#fff', null))],
    ['the gain', async (s: ReturnType<typeof makeProject>) => s.audio.setGain(2)],
    ['the name', async (s: ReturnType<typeof makeProject>) => s.project.rename('Other')],
  ])('%s marks it', async (_name, change) => {
    const stores = makeProject();
    fake.answer('start_effect', () => 'slot-1');
    await change(stores);
    expect(stores.project.has_changes).toBe(true);
    stores.layout.reset();
  });

  it.each([
    ['selection', async (s: ReturnType<typeof makeProject>) => {
      s.devices.selectDevice('d1');
      s.sequencer.selectSingle('x');
    }],
    ['zoom and scroll', async (s: ReturnType<typeof makeProject>) => {
      await s.sequencer.loadSequence(sequence('q') as never);
      s.sequencer.zoomToFit();
      s.sequencer.scroll_offset = 30;
    }],
    ['a refused gain', async (s: ReturnType<typeof makeProject>) => {
      fake.answer('set_audio_gain', () => {
        throw new Error('no capture');
      });
      await s.audio.setGain(2);
    }],
  ])('%s does not', async (_name, change) => {
    const stores = makeProject();
    await change(stores);
    expect(stores.project.has_changes).toBe(false);
  });
});

describe('opening', () => {
  it('distributes the document; the named sequence, the layout, the frame rate; nothing is marked', async () => {
    const storage = new MemoryStorage();
    const { project, devices, sequencer, layout } = makeProject(storage);
    serve(documentWith());
    expect(await project.loadFromPath('/shows/gala.lumavant')).toBe(true);
    expect(devices.devices.map((device) => device.id)).toEqual(['d1']);
    expect(sequencer.sequence!.id).toBe('q2');
    expect([sequencer.zoom_level, sequencer.scroll_offset]).toEqual([0.1, 500]);
    expect(layout.canvas!.platzierungen.f1).toEqual({ x: 1, y: 2, rotation: 90 });
    expect(layout.vorschau_sichtbar).toBe(false);
    expect(storage.items.get('lumavant-target-fps')).toBe('30');
    expect(fake.callsOf('set_target_fps')[0]!.args).toEqual({ fps: 30 });
    expect(fake.callsOf('clear_presets')).toHaveLength(1);
    expect(project.name).toBe('Gala');
    expect(project.file_path).toBe('/shows/gala.lumavant');
    expect(project.has_changes).toBe(false);
    expect(project.is_loading).toBe(false);
    expect(project.recent_projects[0]).toMatchObject({ path: '/shows/gala.lumavant', name: 'Gala' });
    // The loaded file's created_at is what the next save keeps.
    fake.answer('plugin:dialog|save', () => '/shows/gala.lumavant');
    await project.save();
    expect(sentDocument().metadata.created_at).toBe('2025-05-05T10:00:00.000Z');
  });

  it('an unknown active_sequence_id loads the first; no led_layout resets the layout and shows the preview', async () => {
    const { project, sequencer, layout } = makeProject();
    layout.canvas = { breite: 1, hoehe: 1, polsterung: 0, platzierungen: {} };
    layout.vorschau_sichtbar = false;
    const document = documentWith({ active_sequence_id: 'nope' });
    delete document.led_layout;
    serve(document);
    expect(await project.loadFromPath('/a.lumavant')).toBe(true);
    expect(sequencer.sequence!.id).toBe('q1');
    expect(layout.canvas).toBeNull();
    expect(layout.vorschau_sichtbar).toBe(true);
  });

  it('restarts the slots and sends their kept values after each start', async () => {
    const { project, effects } = makeProject();
    serve(
      documentWith({
        effect: {
          active_effect_id: 'regenbogen',
          parameter: {},
          active_slots: [
            { slot_id: 'old-1', effect_id: 'regenbogen', target_fixture_ids: ['f1'], parameter_values: { geschwindigkeit: { Float: 0.5 } } },
            { slot_id: 'old-2', effect_id: 'welle', target_fixture_ids: ['f2'], parameter_values: {} },
          ],
        },
      }),
    );
    await project.loadFromPath('/a.lumavant');
    const order = fake.calls.map((call) => call.cmd).filter((cmd) => cmd === 'start_effect' || cmd === 'set_parameter');
    expect(order).toEqual(['start_effect', 'set_parameter', 'start_effect']);
    expect(fake.callsOf('set_parameter')[0]!.args).toEqual({ slotId: 'slot-1', id: 'geschwindigkeit', valueJson: '{"Float":0.5}' });
    expect(effects.documentSlots().map((slot) => [slot.effect_id, slot.parameter_values])).toEqual([
      ['regenbogen', { geschwindigkeit: { Float: 0.5 } }],
      ['welle', {}],
    ]);
    expect(project.has_changes).toBe(false);
  });

  it('starts the capture before gain and AGC', async () => {
    const { project, audio } = makeProject();
    let capturing = false;
    fake.answer('start_audio_capture', () => void (capturing = true));
    const refuseWithout = () => {
      if (!capturing) throw new Error('Keine Audio-Aufnahme aktiv');
      return null;
    };
    fake.answer('set_audio_gain', refuseWithout);
    fake.answer('set_audio_agc', refuseWithout);
    serve(documentWith({ audio_settings: { device: 'Mic', gain: 2.5, agc: true } }));
    await project.loadFromPath('/a.lumavant');
    expect([audio.active, audio.selected_device, audio.gain, audio.agc]).toEqual([true, 'Mic', 2.5, true]);
    const order = fake.calls.map((call) => call.cmd).filter((cmd) => cmd.includes('audio'));
    expect(order).toEqual(['start_audio_capture', 'set_audio_gain', 'set_audio_agc']);
    audio.destroy();
  });

  it('an empty sequence list unloads the sequence and stops it in the render loop', async () => {
    const { project, sequencer } = makeProject();
    await sequencer.newSequence();
    serve(documentWith({ sequences: [], active_sequence_id: null }));
    await project.loadFromPath('/a.lumavant');
    expect(sequencer.sequence).toBeNull();
    expect(fake.callsOf('stop_sequence')).toHaveLength(1);
  });

  it.each(['metadata', 'sequences', 'ui_state', 'effect'])('a document without %s is refused and changes nothing', async (part) => {
    const { project, devices } = makeProject();
    devices.setDevices([{ id: 'keep', name: 'K', fixtures: [] }], 'never');
    const document = documentWith() as Record<string, unknown>;
    delete document[part];
    serve(document);
    expect(await project.loadFromPath('/a.lumavant')).toBe(false);
    expect(devices.devices.map((device) => device.id)).toEqual(['keep']);
    expect(fake.calls.map((call) => call.cmd).filter((cmd) => cmd !== 'load_project' && cmd !== 'log_frontend_error')).toEqual([]);
    expect(errorsOf('project.load')).toHaveLength(1);
  });

  it('the presets the studio left out are named in a notice; the store holds the ones written', async () => {
    const { project, presets } = makeProject();
    const stored = (id: string) => ({ id, name: id, description: '', slots_json: '[]', color: '#fff', sequence_json: null, created_at: 't', updated_at: 't' });
    serve(documentWith({ voreinstellungen: [stored('gut'), stored('zu-gross')] }));
    const told = "Presets ausgelassen, ueber den Grenzen eines gespeicherten Presets: Preset 2 mit ID 'zu-gross': Preset zu gross: name hat 1025 Zeichen, erlaubt sind hoechstens 1024";
    fake.answer('write_presets', () => told);
    fake.answer('load_presets', () => JSON.stringify([stored('gut')]));
    expect(await project.loadFromPath('/shows/gala.lumavant')).toBe(true);
    expect(notices.notices.map((notice) => notice.text)).toContain(told);
    expect(fake.callsOf('write_presets')).toHaveLength(1);
    expect(presets.presets.map((preset) => preset.id)).toEqual(['gut']);
    // A write with nothing left out tells nothing.
    notices.notices = [];
    fake.answer('write_presets', () => null);
    expect(await project.loadFromPath('/shows/gala.lumavant')).toBe(true);
    expect(notices.notices).toEqual([]);
  });

  it('a file the back end refuses gives false and keeps the state', async () => {
    const { project } = makeProject();
    project.rename('Mine');
    fake.answer('load_project', () => {
      throw new Error('Nicht unterstuetzte Format-Version: 2. Maximal unterstuetzt: 1');
    });
    expect(await project.loadFromPath('/new.lumavant')).toBe(false);
    expect(project.name).toBe('Mine');
    expect(project.has_changes).toBe(true);
    expect(errorsOf('project.load')[0]!.args.message).toContain('Format-Version: 2');
  });

  it('open uses the dialog; cancel gives false', async () => {
    const { project } = makeProject();
    fake.answer('plugin:dialog|open', () => null);
    expect(await project.open()).toBe(false);
    expect(fake.callsOf('load_project')).toHaveLength(0);
  });
});

describe('a new project', () => {
  it('stops effects and the sequence, empties devices and presets, pushes cues, resets the frame rate', async () => {
    const storage = new MemoryStorage({ 'lumavant-target-fps': '30' });
    const { project, sequencer } = makeProject(storage);
    await sequencer.newSequence();
    project.rename('Old');
    await project.newProject();
    const cmds = fake.calls.map((call) => call.cmd);
    for (const cmd of ['stop_effect', 'set_project_devices', 'stop_sequence', 'clear_presets', 'set_cues', 'set_target_fps', 'stop_audio_capture']) {
      expect(cmds).toContain(cmd);
    }
    expect(fake.callsOf('set_cues')[0]!.args).toEqual({ cuesJson: '[]' });
    expect(storage.items.get('lumavant-target-fps')).toBe('60');
    expect(sequencer.sequence).toBeNull();
    expect([project.name, project.file_path, project.has_changes]).toEqual(['Neues Projekt', null, false]);
  });
});

describe('autosave', () => {
  it('writes nothing without changes and the document with them', async () => {
    vi.useFakeTimers();
    const { project } = makeProject();
    project.startAutosave();
    await vi.advanceTimersByTimeAsync(60000);
    expect(fake.callsOf('project_autosave')).toHaveLength(0);
    project.rename('Changed');
    await vi.advanceTimersByTimeAsync(60000);
    expect(fake.callsOf('project_autosave')).toHaveLength(1);
    expect(sentDocument('project_autosave').metadata.name).toBe('Changed');
    project.stopAutosave();
    await vi.advanceTimersByTimeAsync(120000);
    expect(fake.callsOf('project_autosave')).toHaveLength(1);
  });

  it('tells a refused copy once, and again once it changes or a copy went through', async () => {
    vi.useFakeTimers();
    const { project, told } = makeProject();
    let refusal: string | null = 'Autosave konnte nicht geschrieben werden: file is larger than 33554432 bytes';
    fake.answer('project_autosave', () => {
      if (refusal) throw new Error(refusal);
      return '/data/autosave.lumavant';
    });
    project.rename('Changed');
    project.startAutosave();
    await vi.advanceTimersByTimeAsync(3 * 60000);
    expect(told).toEqual([['autosave', refusal]]);
    refusal = null;
    await vi.advanceTimersByTimeAsync(60000);
    refusal = 'Autosave konnte nicht geschrieben werden: No space left on device (os error 28)';
    await vi.advanceTimersByTimeAsync(2 * 60000);
    expect(told.map(([, message]) => message)).toEqual([
      'Autosave konnte nicht geschrieben werden: file is larger than 33554432 bytes',
      refusal,
    ]);
    project.stopAutosave();
  });
});

describe('the layout store', () => {
  it('a drag sends each position and applies once, 150 ms after the last step', async () => {
    vi.useFakeTimers();
    const layout = new LayoutStore();
    for (let x = 0; x < 5; x++) {
      await layout.placeFixtureOnCanvas('f1', x, 0);
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(fake.callsOf('set_canvas_config')).toHaveLength(1);
    expect(fake.callsOf('set_canvas_fixture_position')).toHaveLength(5);
    expect(fake.callsOf('apply_device_config')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(150);
    expect(fake.callsOf('apply_device_config')).toHaveLength(1);
    await layout.rotateFixtureOnCanvas('f1');
    await layout.rotateFixtureOnCanvas('f1');
    expect(layout.canvas!.platzierungen.f1!.rotation).toBe(180);
    expect(fake.callsOf('apply_device_config')).toHaveLength(3);
    await layout.rotateFixtureOnCanvas('unplaced');
    expect(fake.callsOf('set_canvas_fixture_position')).toHaveLength(7);
  });
});

describe('the recent list at start', () => {
  it.each([
    ['a stored list', () => JSON.stringify([{ path: '/a', name: 'A', timestamp: 't' }]), 1],
    ['a failure', () => {
      throw new Error('x');
    }, 0],
    ['not a list', () => '{}', 0],
  ])('%s', async (_name, answer, length) => {
    const { project } = makeProject();
    fake.answer('load_recent_projects', answer);
    await project.initializeRecentProjects();
    expect(project.recent_projects).toHaveLength(length);
  });
});

describe('a reload of the page', () => {
  function tab(studio: string | null) {
    const session = new MemoryStorage();
    const made = makeProject();
    const project = new ProjectStore({ ...made, session, studio: () => studio, cues: made.cues });
    return { ...made, project, session };
  }
  const canvas = { breite: 100, hoehe: 100, polsterung: 0, platzierungen: { f1: { x: 3, y: 4, rotation: 90 } } };

  it('keeps name, file, changed mark and sequence for the same studio start, and takes the canvas from the back end', async () => {
    const before = tab('aaaa0001');
    before.project.rename('Show');
    before.project.file_path = '/shows/Show.lumavant';
    await before.sequencer.loadSequence(sequence('q9'));
    before.project.rememberForReload();
    fake.calls = [];

    const after = tab('aaaa0001');
    after.session.setItem('lumavant-project-reload', before.session.getItem('lumavant-project-reload')!);
    fake.answer('get_canvas_config', () => canvas);
    const resumed = after.project.resume();
    expect(after.project.is_loading).toBe(true);
    await resumed;
    expect([after.project.name, after.project.file_path, after.project.has_changes]).toEqual(['Show', '/shows/Show.lumavant', true]);
    expect(after.project.window_title).toBe('Show * — Lumavant Studio');
    expect(after.sequencer.sequence?.id).toBe('q9');
    expect(after.layout.canvas).toEqual(canvas);
    expect(fake.callsOf('set_sequence')).toEqual([]);
    expect(after.project.is_loading).toBe(false);
  });

  it.each([
    ['the default sequence never sent goes out before the loop switch', (store: SequencerStore) => store.newLocalSequence('My Sequence', 30000), ['set_sequence', 'set_sequence_loop']],
    ['an edit of it still unsent goes out too', (store: SequencerStore) => (store.newLocalSequence('My Sequence', 30000), store.addMarker(1000)), ['set_sequence', 'set_sequence_loop']],
    ['a sequence the back end holds is not sent again', (store: SequencerStore) => store.loadSequence(sequence('q9')), ['set_sequence_loop']],
  ] as const)('after a reload %s', async (_case, make, sent) => {
    const before = tab('aaaa0001');
    await make(before.sequencer);
    const id = before.sequencer.sequence!.id;
    before.project.rememberForReload();
    fake.calls = [];
    const after = tab('aaaa0001');
    after.session.setItem('lumavant-project-reload', before.session.getItem('lumavant-project-reload')!);
    await after.project.resume();
    expect(after.sequencer.sequence?.id).toBe(id);
    expect(fake.callsOf('set_sequence')).toEqual([]);
    await after.sequencer.toggleLoop();
    expect(fake.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith('set_sequence'))).toEqual(sent);
  });

  it('keeps the page\'s own show that it put aside to show the studio\'s', async () => {
    const before = tab('aaaa0001');
    await before.sequencer.loadSequence({ ...sequence('own'), label: 'Testshow' });
    fake.answer('get_sequence', () => ({ sequence: { ...sequence('abendshow'), label: 'Abendshow' }, revision: 7 }));
    expect(await before.sequencer.openStudioShow()).toBe(true);
    before.project.rememberForReload();
    const after = tab('aaaa0001');
    after.session.setItem('lumavant-project-reload', before.session.getItem('lumavant-project-reload')!);
    await after.project.resume();
    expect([after.sequencer.sequence?.label, after.sequencer.kept_own_show?.label]).toEqual(['Abendshow', 'Testshow']);
    after.sequencer.backToOwnShow();
    expect(after.sequencer.sequence?.label).toBe('Testshow');
  });

  it.each([
    ['another studio start', 'bbbb0002', 'aaaa0001'],
    ['no token', null, 'aaaa0001'],
  ])('forgets the project of %s', async (_case, studio, recorded) => {
    const before = tab(recorded);
    before.project.rename('Show');
    before.project.rememberForReload();
    const after = tab(studio);
    after.session.setItem('lumavant-project-reload', before.session.getItem('lumavant-project-reload')!);
    await after.project.resume();
    expect([after.project.name, after.project.file_path, after.project.has_changes]).toEqual(['Neues Projekt', null, false]);
  });

  it('a saved project comes back without a change mark; a canvas the back end lacks stays empty', async () => {
    const before = tab('aaaa0001');
    before.project.file_path = '/shows/A.lumavant';
    fake.answer('save_project', () => null);
    await before.project.save();
    before.project.rememberForReload();
    const after = tab('aaaa0001');
    after.session.setItem('lumavant-project-reload', before.session.getItem('lumavant-project-reload')!);
    fake.answer('get_canvas_config', () => null);
    await after.project.resume();
    expect(after.project.window_title).toBe('Neues Projekt — Lumavant Studio');
    expect(after.project.file_path).toBe('/shows/A.lumavant');
    expect(after.layout.canvas).toBeNull();
  });
});

describe('a page that joins a show of another window', () => {
  const joinedPage = () => {
    const made = makeProject();
    made.sequencer.newLocalSequence('My Sequence', 30000);
    return made;
  };

  it('names no project, neither autosaves nor saves its default, until it opens one', async () => {
    vi.useFakeTimers();
    const { project, devices } = joinedPage();
    project.startAutosave();
    project.onStudioSequence('show');
    expect(project.joined).toBe(true);
    expect(project.window_title).toBe('Lumavant Studio');
    devices.setDevices([]);
    expect(project.has_changes).toBe(true);
    await vi.advanceTimersByTimeAsync(60000);
    fake.answer('plugin:dialog|save', () => '/shows/Show.lumavant');
    expect(await project.save()).toBe(false);
    expect(await project.saveAs()).toBe(false);
    expect([fake.callsOf('project_autosave'), fake.callsOf('save_project')]).toEqual([[], []]);

    serve(documentWith());
    expect(await project.loadFromPath('/shows/Gala.lumavant')).toBe(true);
    project.onStudioSequence('other');
    expect([project.joined, project.window_title]).toEqual([false, 'Gala — Lumavant Studio']);
    project.stopAutosave();
  });

  it.each([
    ['no sequence loaded', null, false],
    ['the sequence it sent', 'own', false],
    ['a sequence it never had', 'show', true],
  ])('joins or not when the studio reports %s', async (_case, reported, joined) => {
    const { project, sequencer } = joinedPage();
    if (reported === 'own') {
      await sequencer.syncToBackend();
      reported = sequencer.sequence!.id;
    }
    project.onStudioSequence(reported);
    expect(project.joined).toBe(joined);
  });

  it('stays joined while it follows the studio\'s show: it shows the show, the project is another window\'s', async () => {
    const { project, sequencer } = joinedPage();
    sequencer.subscribe();
    fake.answer('get_sequence', () => ({ sequence: { ...sequencer.sanitizedSequence()!, id: 'show', label: 'Abendshow' }, revision: 3 }));
    project.onStudioSequence('show');
    fake.emit('sequence-state', { position_ms: 0, duration_ms: 30000, state: 'Stopped', sequence_id: 'show' });
    await vi.waitFor(() => expect(sequencer.sequence?.label).toBe('Abendshow'));
    project.onStudioSequence('show');
    expect([project.joined, project.window_title, sequencer.follows_studio]).toEqual([true, 'Lumavant Studio', true]);
    sequencer.unsubscribe();
  });

  it('is settled once it sent its own sequence: a later show of another window does not make it joined', async () => {
    const { project, sequencer } = joinedPage();
    await sequencer.syncToBackend();
    project.onStudioSequence(sequencer.sequence!.id);
    project.onStudioSequence('show');
    expect(project.joined).toBe(false);
  });
});
