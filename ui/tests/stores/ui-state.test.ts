import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import {
  UI_STATE_DEFAULTS,
  UI_STATE_STORAGE_KEY,
  UiStateStore,
  readPersistedUiState,
} from '../../src/lib/stores/ui-state.svelte';
import { FakeTransport, MemoryStorage } from '../support/fake-transport';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

const stored = (entry: unknown) => new MemoryStorage({ [UI_STATE_STORAGE_KEY]: JSON.stringify(entry) });

describe('loading the stored UI state', () => {
  it.each([
    ['mode "x" keeps control', { active_mode: 'x' }, { active_mode: 'control' }],
    ['a known mode is taken', { active_mode: 'sequencer' }, { active_mode: 'sequencer' }],
    ['keyframe_height 0 is kept', { keyframe_height: 0 }, { keyframe_height: 0 }],
    ['keyframe_height 150 is taken', { keyframe_height: 150 }, { keyframe_height: 150 }],
    ['browser_width 0 keeps 220', { browser_width: 0 }, { browser_width: 220 }],
    ['browser_width as text keeps 220', { browser_width: '300' }, { browser_width: 220 }],
    ['timeline_height 300 is taken', { timeline_height: 300 }, { timeline_height: 300 }],
    ['brightness 1.7 becomes 1', { master_brightness: 1.7 }, { master_brightness: 1 }],
    ['brightness -0.5 becomes 0', { master_brightness: -0.5 }, { master_brightness: 0 }],
    ['ruler "time" is taken', { ruler_mode: 'time' }, { ruler_mode: 'time' }],
    ['ruler "beats" is not', { ruler_mode: 'beats' }, { ruler_mode: 'bpm' }],
    ['flags are taken when boolean', { browser_visible: false, timeline_collapsed: 'yes' }, { browser_visible: false, timeline_collapsed: false }],
  ])('%s', (_name, entry, expected) => {
    expect(readPersistedUiState(entry)).toEqual({ ...UI_STATE_DEFAULTS, ...expected });
  });

  it.each([['not an object', 5], ['a list', [1]], ['nothing', undefined]])('%s gives the defaults', (_name, entry) => {
    expect(readPersistedUiState(entry)).toEqual(UI_STATE_DEFAULTS);
  });

  it('sets the left tab from the stored mode, and survives unreadable storage', () => {
    expect(new UiStateStore(stored({ active_mode: 'dmx_monitor' })).browser_tab).toBe('control');
    expect(new UiStateStore(stored({ active_mode: 'scripts' })).browser_tab).toBe('scripts');
    const broken = new MemoryStorage({ [UI_STATE_STORAGE_KEY]: '{' });
    expect(new UiStateStore(broken).active_mode).toBe('control');
    const blocked = new MemoryStorage();
    blocked.failReads = true;
    blocked.failWrites = true;
    const store = new UiStateStore(blocked);
    expect(() => store.changeMode('sequencer')).not.toThrow();
    expect(store.active_mode).toBe('sequencer');
  });
});

describe('operations', () => {
  it('changeMode sets the tab and saves the 13 fields', () => {
    const storage = new MemoryStorage();
    const store = new UiStateStore(storage);
    store.changeMode('sequencer');
    expect(store.browser_tab).toBe('sequencer');
    const saved = JSON.parse(storage.items.get(UI_STATE_STORAGE_KEY)!);
    expect(Object.keys(saved).sort()).toEqual(Object.keys(UI_STATE_DEFAULTS).sort());
    expect(Object.keys(saved)).toHaveLength(13);
    expect(saved.active_mode).toBe('sequencer');
  });

  it.each([
    ['browser', 100, 'browser_width', 160],
    ['browser', 500, 'browser_width', 400],
    ['properties', 100, 'properties_width', 180],
    ['timeline', 9999, 'timeline_height', 500],
    ['preview', 10, 'preview_height', 72],
    ['preview', 700, 'preview_height', 600],
    ['sequencer_properties', 490, 'sequencer_properties_width', 480],
    ['keyframe', 0, 'keyframe_height', 80],
    ['keyframe', 250, 'keyframe_height', 250],
  ] as const)('resizePanel(%s, %d) stores %s = %d', (panel, size, field, expected) => {
    const storage = new MemoryStorage();
    const store = new UiStateStore(storage);
    store.resizePanel(panel, size);
    expect(store[field]).toBe(expected);
    expect(JSON.parse(storage.items.get(UI_STATE_STORAGE_KEY)!)[field]).toBe(expected);
  });

  it('toggles ruler mode and hover preview, and saves', () => {
    const storage = new MemoryStorage();
    const store = new UiStateStore(storage);
    store.toggleRulerMode();
    store.toggleHoverPreview();
    expect([store.ruler_mode, store.hover_preview_enabled]).toEqual(['time', false]);
    store.toggleRulerMode();
    expect(JSON.parse(storage.items.get(UI_STATE_STORAGE_KEY)!).ruler_mode).toBe('bpm');
  });

  it('setMasterBrightness clamps, saves and sends; a failure is logged', async () => {
    const store = new UiStateStore(new MemoryStorage());
    await store.setMasterBrightness(1.7);
    expect(store.master_brightness).toBe(1);
    expect(fake.callsOf('set_master_brightness')[0]!.args).toEqual({ value: 1 });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer('set_master_brightness', () => {
      throw 'kein Render-Loop';
    });
    await store.setMasterBrightness(0.4);
    expect(store.master_brightness).toBe(0.4);
    expect(fake.callsOf('log_frontend_error')[0]!.args.source).toBe('set_master_brightness');
    vi.restoreAllMocks();
  });

  it('follows the back end brightness event, clamped', () => {
    const store = new UiStateStore(new MemoryStorage());
    store.listenToBackend();
    fake.emit('master-brightness', 3);
    expect(store.master_brightness).toBe(1);
    fake.emit('master-brightness', 0.25);
    expect(store.master_brightness).toBe(0.25);
  });

  it('opens the preset editor remembering where it came from', () => {
    const store = new UiStateStore(new MemoryStorage());
    store.changeMode('sequencer');
    store.editPreset('p1');
    expect([store.preset_editor_open, store.preset_editor_id, store.preset_editor_source]).toEqual([true, 'p1', 'sequencer']);
    store.closePresetEditor();
    store.changeMode('control');
    store.createPreset();
    expect([store.preset_editor_open, store.preset_editor_id, store.preset_editor_source]).toEqual([true, null, 'control']);
    store.loadExample('-- code');
    expect(store.selected_example_code).toBe('-- code');
  });
});
