import type { Marker, Segment } from '../../src/lib/model/sequence-edits';

/** A Rainbow segment `id` labelled in capitals, 0..1000 ms on track t0, with `fields` over it. */
export function showSegment(id: string, fields: Partial<Segment> = {}): Segment {
  return {
    id,
    label: id.toUpperCase(),
    effect_definition: { id: 'regenbogen', metadata: { name: 'Rainbow' }, computation: { effect_id: 'regenbogen' } },
    start_ms: 0,
    end_ms: 1000,
    track: 0,
    track_id: 't0',
    blend_mode: 'Normal',
    opacity: 1,
    transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' },
    parameter: {},
    automations: [],
    color: '#ff0000',
    ...fields,
  };
}

/** A cue marker. */
export const marker = (id: string, time_ms: number, label = ''): Marker => ({ id, time_ms, label, color: '#06b6d4', kind: 'Cue' });
