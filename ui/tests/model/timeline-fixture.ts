import { makeTrack, type Segment, type Sequence, type Track } from '../../src/lib/model/sequence-edits';
import type { ViewState } from '../../src/lib/model/timeline/types';

export const track = (index: number, changes: Partial<Track> = {}): Track => ({
  ...makeTrack(index, `t${index}`, `Spur ${index + 1}`, '#4f8cff'),
  ...changes,
});

export const segment = (id: string, start: number, end: number, trackIndex = 0, changes: Partial<Segment> = {}): Segment => ({
  id,
  label: id,
  effect_definition: { id: 'volltonfarbe' },
  start_ms: start,
  end_ms: end,
  track: trackIndex,
  track_id: `t${trackIndex}`,
  blend_mode: 'Normal',
  opacity: 1,
  transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' },
  parameter: {},
  automations: [],
  color: '#ff0000',
  ...changes,
});

export const sequence = (segments: Segment[], tracks = 3, changes: Partial<Sequence> = {}): Sequence => ({
  id: 'seq',
  label: 'Show',
  duration_ms: 30000,
  bpm: 120,
  segments,
  loop_active: false,
  tracks: Array.from({ length: tracks }, (_, i) => track(i)),
  markers: [],
  ...changes,
});

/** 0.1 px/ms: 1 px = 10 ms, tracks from y 46, 56 px each. */
export const view = (changes: Partial<ViewState> = {}): ViewState => ({
  zoom_level: 0.1,
  scroll_offset_ms: 0,
  scroll_offset_y: 0,
  canvas_width: 1000,
  ...changes,
});

export const mods = (changes: Partial<{ shift: boolean; ctrl: boolean; meta: boolean; alt: boolean }> = {}) => ({
  shift: false,
  ctrl: false,
  meta: false,
  alt: false,
  ...changes,
});
