// Generated bring-overs: a small random show, a few random edits on each side, and the rules every
// result keeps: no id twice, every segment on a track the show holds at its index, and every change
// of the page's either in the result or named in the lost list. Seeded, so a failure repeats; the
// failing seed is in the message.
import { describe, expect, it } from 'vitest';
import { mergeShow, type LostChange } from '../../src/lib/model/show-merge';
import { makeTrack, normalizeSequence, type Keyframe, type Marker, type Segment, type Sequence, type Track } from '../../src/lib/model/sequence-edits';

/** mulberry32: a small generator that gives the same numbers for the same seed. */
function random(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T,>(items: readonly T[]): T | undefined => (items.length === 0 ? undefined : items[int(items.length)]);
  return { next, int, pick };
}
type Random = ReturnType<typeof random>;

const TIMES = [0, 250, 500, 750];
const keyframe = (time_ms: number, value: number): Keyframe => ({ time_ms, value: { Float: value }, easing: 'Linear' });

function segment(id: string, track: Track, start: number, keyframes: Keyframe[]): Segment {
  return {
    id,
    label: `L-${id}`,
    effect_definition: { id: 'regenbogen', metadata: { name: 'Rainbow' }, computation: { effect_id: 'regenbogen' } },
    start_ms: start,
    end_ms: start + 1000,
    track: track.index,
    track_id: track.id,
    blend_mode: 'Normal',
    opacity: 1,
    transition: { fade_in_ms: 0, fade_out_ms: 0, fade_in_easing: 'Linear', fade_out_easing: 'Linear' },
    parameter: { geschwindigkeit: { Float: 1 } },
    automations: keyframes.length > 0 ? [{ parameter_id: 'geschwindigkeit', keyframes }] : [],
    color: '#ff0000',
  };
}

function baseShow(r: Random): Sequence {
  const tracks = Array.from({ length: 2 + r.int(3) }, (_, index) => makeTrack(index, `t${index}`, `Track ${index}`, '#111111'));
  const segments = Array.from({ length: 2 + r.int(4) }, (_, i) =>
    segment(`s${i}`, r.pick(tracks)!, i * 2000, TIMES.filter(() => r.next() < 0.4).map((time) => keyframe(time, r.int(5)))),
  );
  const markers: Marker[] = [{ id: 'm0', time_ms: 1000, label: 'Intro', color: '#06b6d4', kind: 'Cue' }, { id: 'm1', time_ms: 5000, label: '', color: '#06b6d4', kind: 'Cue' }];
  return normalizeSequence({ id: 'show', label: 'Show', duration_ms: 60000, bpm: 120, loop_active: false, loop_crossfade_ms: 0, tracks, segments, markers });
}

const withSegment = (show: Sequence, id: string, change: (segment: Segment) => Segment): Sequence => ({
  ...show,
  segments: show.segments.map((entry) => (entry.id === id ? change(entry) : entry)),
});
const setKeyframes = (entry: Segment, change: (keyframes: Keyframe[]) => Keyframe[]): Segment => {
  const keyframes = change(entry.automations[0]?.keyframes ?? []).sort((a, b) => a.time_ms - b.time_ms);
  return { ...entry, automations: keyframes.length > 0 ? [{ parameter_id: 'geschwindigkeit', keyframes }] : [] };
};

/** One random edit as a page or the studio makes it; `side` keeps the ids each adds apart. */
function edit(r: Random, show: Sequence, side: string, n: number): Sequence {
  const seg = r.pick(show.segments);
  const track = r.pick(show.tracks);
  const id = `${side}-${n}`;
  switch (r.int(15)) {
    case 0: return seg ? withSegment(show, seg.id, (entry) => ({ ...entry, label: `${side}-label-${n}` })) : show;
    case 1: return seg ? withSegment(show, seg.id, (entry) => ({ ...entry, opacity: r.int(10) / 10 })) : show;
    case 2: return seg ? withSegment(show, seg.id, (entry) => ({ ...entry, start_ms: entry.start_ms + 100 * (1 + r.int(5)), end_ms: entry.end_ms + 100 * (1 + r.int(9)) })) : show;
    case 3: return seg && track ? withSegment(show, seg.id, (entry) => ({ ...entry, track: track.index, track_id: track.id })) : show;
    case 4: return seg ? { ...show, segments: show.segments.filter((entry) => entry.id !== seg.id) } : show;
    case 5: return track ? { ...show, segments: [...show.segments, segment(id, track, 20000 + r.int(20) * 1000, [keyframe(r.pick(TIMES)!, r.int(5))])] } : show;
    case 6: return seg ? withSegment(show, seg.id, (entry) => setKeyframes(entry, (frames) => [...frames.filter((k) => k.time_ms !== 100 * n), keyframe(r.pick(TIMES)!, 5 + r.int(5))].filter((k, i, all) => all.findIndex((o) => o.time_ms === k.time_ms) === i))) : show;
    case 7: return seg ? withSegment(show, seg.id, (entry) => setKeyframes(entry, (frames) => frames.map((k) => (r.next() < 0.5 ? { ...k, value: { Float: 10 + r.int(5) } } : k)))) : show;
    case 8: return seg ? withSegment(show, seg.id, (entry) => setKeyframes(entry, (frames) => frames.filter(() => r.next() < 0.5))) : show;
    case 9: return track ? { ...show, tracks: show.tracks.map((entry) => (entry.id === track.id ? { ...entry, name: `${side}-track-${n}` } : entry)) } : show;
    case 10: {
      // A track deleted with its segments, as the timeline deletes one; the others close up.
      if (!track || show.tracks.length < 2) return show;
      const tracks = show.tracks.filter((entry) => entry.id !== track.id).map((entry, index) => ({ ...entry, index }));
      const indexOf = new Map(tracks.map((entry) => [entry.id, entry.index]));
      return { ...show, tracks, segments: show.segments.filter((entry) => entry.track_id !== track.id).map((entry) => ({ ...entry, track: indexOf.get(entry.track_id!)! })) };
    }
    case 11: return { ...show, tracks: [...show.tracks, makeTrack(show.tracks.length, id, `${side}-new-${n}`, '#333333')] };
    case 12: {
      // The tracks reordered: a random permutation of their indexes, segments following.
      const order = [...show.tracks].sort(() => r.next() - 0.5);
      const tracks = order.map((entry, index) => ({ ...entry, index }));
      const indexOf = new Map(tracks.map((entry) => [entry.id, entry.index]));
      return { ...show, tracks, segments: show.segments.map((entry) => ({ ...entry, track: indexOf.get(entry.track_id!)! })) };
    }
    case 13: {
      const marker = r.pick(show.markers);
      if (!marker) return show;
      const markers = r.next() < 0.3 ? show.markers.filter((entry) => entry.id !== marker.id) : show.markers.map((entry) => (entry.id === marker.id ? { ...entry, label: `${side}-m-${n}`, time_ms: entry.time_ms + 100 * r.int(3) } : entry));
      return { ...show, markers: r.next() < 0.3 ? [...markers, { id, time_ms: 100 * r.int(300), label: id, color: '#06b6d4', kind: 'Cue' }] : markers };
    }
    default: return r.next() < 0.5 ? { ...show, label: `${side}-show-${n}` } : { ...show, bpm: 60 + r.int(100) };
  }
}

const edits = (r: Random, show: Sequence, side: string) => {
  let current = show;
  for (let n = 1 + r.int(3); n > 0; n--) current = edit(r, current, side, n);
  return current;
};

const duplicates = (ids: string[]) => ids.filter((id, i) => ids.indexOf(id) !== i);
const orderOf = (tracks: readonly Track[], ids: ReadonlySet<string>) => [...tracks].filter((track) => ids.has(track.id)).sort((a, b) => a.index - b.index).map((track) => track.id).join(',');
const keyframesOf = (entry: Segment | undefined) => new Map((entry?.automations[0]?.keyframes ?? []).map((k) => [k.time_ms, JSON.stringify(k)]));
const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** What the result fails of the rules, as lines; none when it keeps them all. */
function broken(base: Sequence, mine: Sequence, merged: Sequence, lost: LostChange[]): string[] {
  const faults: string[] = [];
  const named = (kind: string, id: string, field?: string) => lost.some((entry) => entry.kind === kind && entry.id === id && (field === undefined || entry.field === undefined || entry.field === field));
  for (const [what, ids] of [['segment', merged.segments], ['track', merged.tracks], ['marker', merged.markers]] as const) {
    for (const id of duplicates(ids.map((entry) => entry.id))) faults.push(`${what} ${id} twice`);
  }
  for (const entry of merged.segments) {
    if (merged.tracks.find((track) => track.id === entry.track_id)?.index !== entry.track) faults.push(`segment ${entry.id} on no track of its index`);
  }
  for (const field of ['label', 'bpm'] as const) {
    if (mine[field] !== base[field] && merged[field] !== mine[field] && !named('show', 'show', field)) faults.push(`show ${field} lost unnamed`);
  }
  const shared = new Set(merged.tracks.filter((track) => base.tracks.some((b) => b.id === track.id) && mine.tracks.some((m) => m.id === track.id)).map((track) => track.id));
  if (orderOf(mine.tracks, shared) !== orderOf(base.tracks, shared) && orderOf(merged.tracks, shared) !== orderOf(mine.tracks, shared) && !named('show', 'show', 'tracks')) faults.push('track order lost unnamed');

  const things = [
    ['track', base.tracks, mine.tracks, merged.tracks, ['name']],
    ['segment', base.segments, mine.segments, merged.segments, ['label', 'opacity', 'start_ms', 'end_ms', 'track_id']],
    ['marker', base.markers, mine.markers, merged.markers, ['label', 'time_ms']],
  ] as const;
  for (const [kind, baseList, mineList, mergedList, fields] of things) {
    const find = (list: readonly { id: string }[], id: string) => list.find((entry) => entry.id === id) as Record<string, unknown> | undefined;
    for (const b of baseList) {
      if (!find(mineList, b.id) && find(mergedList, b.id) && !named(kind, b.id)) faults.push(`${kind} ${b.id}: its deletion lost unnamed`);
    }
    for (const m of mineList as readonly { id: string }[]) {
      const b = find(baseList, m.id);
      const result = find(mergedList, m.id);
      if (!b) {
        if (!result) faults.push(`${kind} ${m.id}: its addition lost`);
        continue;
      }
      for (const field of fields) {
        const value = (m as Record<string, unknown>)[field];
        if (same(value, b[field]) || (result && same(result[field], value)) || named(kind, m.id, field)) continue;
        faults.push(`${kind} ${m.id}: ${field} ${JSON.stringify(value)} lost unnamed`);
      }
      if (kind !== 'segment') continue;
      const before = keyframesOf(b as unknown as Segment);
      const wanted = keyframesOf(m as Segment);
      const got = keyframesOf(result as unknown as Segment | undefined);
      for (const time of new Set([...before.keys(), ...wanted.keys()])) {
        if (before.get(time) === wanted.get(time) || got.get(time) === wanted.get(time)) continue;
        if (!named('segment', m.id) && !named('keyframe', `${m.id}/geschwindigkeit@t:${time}`)) faults.push(`keyframe ${m.id}@${time} lost unnamed`);
      }
    }
  }
  return faults;
}

describe('generated bring-overs', () => {
  it('keep every id once, every segment on a track, and every change of the page kept or named', () => {
    const failures: string[] = [];
    for (let seed = 1; seed <= 3000 && failures.length < 5; seed++) {
      const r = random(seed);
      const base = baseShow(r);
      const mine = normalizeSequence(edits(r, base, 'page'));
      const theirs = normalizeSequence(edits(r, base, 'studio'));
      const { merged, lost } = mergeShow(base, mine, theirs);
      const faults = broken(base, mine, merged, lost);
      if (faults.length > 0) failures.push(`seed ${seed}: ${faults.join('; ')}`);
    }
    expect(failures).toEqual([]);
  });
});
