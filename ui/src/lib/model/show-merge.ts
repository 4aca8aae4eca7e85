// Bringing a page's change over onto the studio's newer show. The page knows the show its change
// was made from (`base`, the studio's show at the page's basis), its own changed show (`mine`) and
// the studio's show now (`theirs`). Every thing with an id (segment, track, marker, keyframe) and
// every field of the show and of a segment is taken from the side that changed it; where both sides
// changed the same field (or one deleted what the other edited), the studio's stands and the page's
// change is listed as lost, by the name of its segment, track or marker.
//
// Identities: segments, tracks and markers by `id`; a keyframe by its own `id` when it has one, else
// by its automation's parameter and its time (a keyframe moved in time is one deleted and one added).
// A segment's `track` index follows its `track_id`, so reordering the tracks is no edit of every
// segment on them; track order is the studio's unless only the page reordered.
import { formatClock } from './grid-choices';
import { jsonEqual } from './json-equal';
import { normalizeSequence, type Automation, type Keyframe, type Marker, type Segment, type Sequence, type Track } from './sequence-edits';

export type LostKind = 'show' | 'segment' | 'track' | 'marker' | 'keyframe';

/** A change of the page that the studio's show keeps out: the studio changed or deleted the same. */
export interface LostChange {
  kind: LostKind;
  id: string;
  /** The segment's, track's or marker's name (a marker without one: its time); the show's label. */
  name: string;
  /** The field the page changed; none where the page deleted it or the studio deleted what the page edited. */
  field?: string;
}

export interface MergeResult {
  merged: Sequence;
  lost: LostChange[];
}

type Fields = Record<string, unknown>;

const ABSENT = Symbol('absent');
type Side<T> = T | typeof ABSENT;

const changed = (from: unknown, to: unknown) => !jsonEqual(from, to);

/**
 * Three-way merge of one value: the side that changed it wins; both changed it alike, either; both
 * changed it differently: theirs, and `conflict` is true.
 */
function pick<T>(base: Side<T>, mine: Side<T>, theirs: Side<T>): { value: Side<T>; conflict: boolean } {
  const mineChanged = base === ABSENT ? mine !== ABSENT : mine === ABSENT || changed(base, mine);
  const theirsChanged = base === ABSENT ? theirs !== ABSENT : theirs === ABSENT || changed(base, theirs);
  if (!mineChanged) return { value: theirs, conflict: false };
  if (!theirsChanged) return { value: mine, conflict: false };
  const same = mine === ABSENT ? theirs === ABSENT : theirs !== ABSENT && !changed(mine, theirs);
  return { value: theirs, conflict: !same };
}

const fieldOf = (record: Fields | undefined, key: string): unknown => (record && Object.hasOwn(record, key) && record[key] !== undefined ? record[key] : ABSENT);

/**
 * The fields of one record merged one by one (the keys in `skip` are left to the caller; those in
 * `nested` merge one level deeper, member by member); answers the changed fields that conflicted.
 */
function mergeFields(base: Fields, mine: Fields, theirs: Fields, skip: ReadonlySet<string>, nested: ReadonlySet<string> = new Set()): { merged: Fields; conflicts: string[] } {
  const merged: Fields = {};
  const conflicts: string[] = [];
  const keys = new Set([...Object.keys(theirs), ...Object.keys(mine), ...Object.keys(base)]);
  for (const key of keys) {
    if (skip.has(key)) continue;
    const b = fieldOf(base, key);
    const m = fieldOf(mine, key);
    const t = fieldOf(theirs, key);
    if (nested.has(key) && isRecord(b) && isRecord(m) && isRecord(t)) {
      const inner = mergeFields(b, m, t, new Set());
      merged[key] = inner.merged;
      conflicts.push(...inner.conflicts.map((member) => `${key}.${member}`));
      continue;
    }
    const { value, conflict } = pick(b, m, t);
    if (value !== ABSENT) merged[key] = value;
    if (conflict) conflicts.push(key);
  }
  return { merged, conflicts };
}

const isRecord = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);

const byId = <T extends { id: string }>(items: readonly T[]): Map<string, T> => new Map(items.map((item) => [item.id, item]));

/**
 * The things of one list merged by id: one side's additions, deletions and edits; a deletion on one
 * side of what the other edited keeps the studio's (deleted or edited). `mergeOne` merges a thing
 * both sides still hold; `edited` tells whether a side changed a thing (ignoring what follows from
 * elsewhere, such as a segment's track index). The order is theirs, with the page's additions after
 * the thing they follow in the page's list.
 */
function mergeList<T extends { id: string }>(
  base: readonly T[],
  mine: readonly T[],
  theirs: readonly T[],
  mergeOne: (base: T | undefined, mine: T, theirs: T) => T,
  edited: (from: T, to: T) => boolean,
  lose: (thing: T, field?: string) => void,
): T[] {
  const baseIds = byId(base);
  const mineIds = byId(mine);
  const theirIds = byId(theirs);
  const kept = new Map<string, T>();
  for (const item of theirs) {
    const b = baseIds.get(item.id);
    const m = mineIds.get(item.id);
    if (m) kept.set(item.id, mergeOne(b, m, item));
    else if (!b) kept.set(item.id, item); // theirs added it
    else {
      // The page deleted it: gone unless the studio edited it meanwhile.
      if (edited(b, item)) {
        kept.set(item.id, item);
        lose(b);
      }
    }
  }
  const result = theirs.filter((item) => kept.has(item.id)).map((item) => kept.get(item.id)!);
  let after: string | null = null;
  for (const item of mine) {
    if (theirIds.has(item.id)) {
      if (kept.has(item.id)) after = item.id;
      continue;
    }
    const b = baseIds.get(item.id);
    if (b) {
      // The studio deleted it: the page's edit of it is lost.
      if (edited(b, item)) lose(item);
      continue;
    }
    const at: number = after === null ? -1 : result.findIndex((candidate) => candidate.id === after);
    result.splice(at + 1, 0, item);
    after = item.id;
  }
  return result;
}

// --- Keyframes ---

const keyframeKey = (keyframe: Keyframe): string => (typeof keyframe.id === 'string' ? `id:${keyframe.id}` : `t:${keyframe.time_ms}`);

interface KeyedKeyframe {
  id: string;
  keyframe: Keyframe;
}
const keyed = (automation: Automation | undefined): KeyedKeyframe[] =>
  (automation?.keyframes ?? []).map((keyframe) => ({ id: keyframeKey(keyframe), keyframe }));

function mergeAutomations(
  base: readonly Automation[],
  mine: readonly Automation[],
  theirs: readonly Automation[],
  lose: (id: string, field: string) => void,
): Automation[] {
  const find = (list: readonly Automation[], parameter: string) => list.find((automation) => automation.parameter_id === parameter);
  const parameters = [...new Set([...theirs, ...mine, ...base].map((automation) => automation.parameter_id))];
  const result: Automation[] = [];
  for (const parameter of parameters) {
    const b = find(base, parameter);
    const m = find(mine, parameter);
    const t = find(theirs, parameter);
    const frames = mergeList(
      keyed(b),
      keyed(m),
      keyed(t),
      (bk, mk, tk) => {
        const { value, conflict } = pick<Keyframe>(bk ? bk.keyframe : mk.keyframe, mk.keyframe, tk.keyframe);
        if (conflict) lose(`${parameter}@${mk.id}`, parameter);
        return { id: mk.id, keyframe: value === ABSENT ? tk.keyframe : value };
      },
      (from, to) => changed(from.keyframe, to.keyframe),
      (thing) => lose(`${parameter}@${thing.id}`, parameter),
    ).map((entry) => entry.keyframe);
    // The automation's own members beside its keyframes, should it have any.
    const own = mergeFields((b ?? {}) as unknown as Fields, (m ?? b ?? {}) as unknown as Fields, (t ?? b ?? {}) as unknown as Fields, new Set(['keyframes']));
    if (frames.length === 0 && !(t && t.keyframes.length === 0 && (!m || m.keyframes.length === 0))) continue;
    result.push({ ...(own.merged as unknown as Automation), parameter_id: parameter, keyframes: [...frames].sort((x, y) => x.time_ms - y.time_ms) });
  }
  return result;
}

// --- Segments and tracks ---

const SEGMENT_SELF = new Set(['id', 'track', 'automations']);
const SEGMENT_NESTED = new Set(['parameter', 'transition']);
const TRACK_SELF = new Set(['id', 'index']);

const withoutKeys = (record: Fields, keys: ReadonlySet<string>): Fields => Object.fromEntries(Object.entries(record).filter(([key]) => !keys.has(key)));

/** The segment's track, by id: the one its `track_id` names where that matches its index, else the one at its index. */
function resolveTrackIds(sequence: Sequence): Segment[] {
  return sequence.segments.map((segment) => {
    const named = sequence.tracks.find((track) => track.id === segment.track_id);
    if (named && named.index === segment.track) return segment;
    const atIndex = sequence.tracks.find((track) => track.index === segment.track);
    return atIndex ? { ...segment, track_id: atIndex.id } : segment;
  });
}

const orderOf = (tracks: readonly Track[], ids: ReadonlySet<string>): string =>
  JSON.stringify([...tracks].filter((track) => ids.has(track.id)).sort((a, b) => a.index - b.index).map((track) => track.id));

/**
 * The merged tracks' indexes: the studio's order, unless only the page reordered the tracks both
 * hold; a track the other side added keeps its index where that is free, else goes last.
 */
function indexTracks(base: readonly Track[], mine: readonly Track[], theirs: readonly Track[], merged: Track[]): Track[] {
  const baseIds = new Set(base.map((track) => track.id));
  const shared = new Set(merged.filter((track) => baseIds.has(track.id)).map((track) => track.id));
  const mineReordered = orderOf(mine, shared) !== orderOf(base, shared);
  const theirsReordered = orderOf(theirs, shared) !== orderOf(base, shared);
  const [first, second] = mineReordered && !theirsReordered ? [mine, theirs] : [theirs, mine];
  const indexIn = (list: readonly Track[], id: string) => list.find((track) => track.id === id)?.index;
  const used = new Set<number>();
  const indexed: Track[] = [];
  const later: Track[] = [];
  const firstIds = new Set(first.map((track) => track.id));
  const ordered = [...merged.filter((track) => firstIds.has(track.id)), ...merged.filter((track) => !firstIds.has(track.id))];
  for (const track of ordered) {
    const index = indexIn(first, track.id) ?? indexIn(second, track.id);
    if (index === undefined || used.has(index)) later.push(track);
    else {
      used.add(index);
      indexed.push({ ...track, index });
    }
  }
  let next = Math.max(-1, ...used) + 1;
  for (const track of later) indexed.push({ ...track, index: next++ });
  return indexed.sort((a, b) => a.index - b.index);
}

// --- The show ---

const SHOW_SELF = new Set(['segments', 'tracks', 'markers']);

/**
 * `mine` brought over onto `theirs`; `base` is the show both were made from. With nothing changed
 * on the page's side, theirs as it is. The result is normalised as a loaded show is.
 */
export function mergeShow(base: Sequence, mine: Sequence, theirs: Sequence): MergeResult {
  if (jsonEqual(base, mine)) return { merged: theirs, lost: [] };
  const lost: LostChange[] = [];
  const lose = (change: LostChange) => {
    if (!lost.some((entry) => entry.kind === change.kind && entry.id === change.id && entry.field === change.field)) lost.push(change);
  };

  const show = mergeFields(base as Fields, mine as Fields, theirs as Fields, SHOW_SELF);
  for (const field of show.conflicts) lose({ kind: 'show', id: theirs.id, name: theirs.label, field });

  const baseTracks = base.tracks ?? [];
  const mineTracks = mine.tracks ?? [];
  const theirTracks = theirs.tracks ?? [];
  const trackName = (id: string | null | undefined) => [...theirTracks, ...mineTracks].find((track) => track.id === id)?.name;
  const mergedTracks = mergeList<Track>(
    baseTracks,
    mineTracks,
    theirTracks,
    (b, m, t) => {
      const fields = mergeFields(withoutKeys((b ?? m) as Fields, TRACK_SELF), withoutKeys(m as Fields, TRACK_SELF), withoutKeys(t as Fields, TRACK_SELF), new Set());
      for (const field of fields.conflicts) lose({ kind: 'track', id: t.id, name: t.name, field });
      return { ...(fields.merged as Track), id: t.id, index: t.index };
    },
    (from, to) => changed(withoutKeys(from as Fields, TRACK_SELF), withoutKeys(to as Fields, TRACK_SELF)),
    (track) => lose({ kind: 'track', id: track.id, name: track.name }),
  );
  const tracks = indexTracks(baseTracks, mineTracks, theirTracks, mergedTracks);

  const segmentName = (segment: Segment) => segment.label || trackName(segment.track_id) || segment.id;
  const mergedSegments = mergeList<Segment>(
    resolveTrackIds(base),
    resolveTrackIds(mine),
    resolveTrackIds(theirs),
    (b, m, t) => {
      const fields = mergeFields((b ?? m) as Fields, m as Fields, t as Fields, SEGMENT_SELF, SEGMENT_NESTED);
      for (const field of fields.conflicts) lose({ kind: 'segment', id: t.id, name: segmentName(t), field });
      const automations = mergeAutomations(b?.automations ?? m.automations ?? [], m.automations ?? [], t.automations ?? [], (id, field) =>
        lose({ kind: 'keyframe', id: `${t.id}/${id}`, name: segmentName(t), field }),
      );
      return { ...(fields.merged as Segment), id: t.id, track: t.track, automations };
    },
    (from, to) => changed(withoutKeys(from as Fields, new Set(['track'])), withoutKeys(to as Fields, new Set(['track']))),
    (segment) => lose({ kind: 'segment', id: segment.id, name: segmentName(segment) }),
  );
  // A segment's index follows its track; one whose track the studio deleted keeps the index it had,
  // and normalising gives it a track there.
  const segments = mergedSegments.map((segment) => {
    const track = tracks.find((candidate) => candidate.id === segment.track_id);
    return track ? { ...segment, track: track.index } : { ...segment, track_id: null };
  });

  const markerName = (marker: Marker) => marker.label || formatClock(marker.time_ms);
  const markers = mergeList<Marker>(
    base.markers ?? [],
    mine.markers ?? [],
    theirs.markers ?? [],
    (b, m, t) => {
      const fields = mergeFields((b ?? m) as unknown as Fields, m as unknown as Fields, t as unknown as Fields, new Set(['id']));
      for (const field of fields.conflicts) lose({ kind: 'marker', id: t.id, name: markerName(t), field });
      return { ...(fields.merged as unknown as Marker), id: t.id };
    },
    (from, to) => changed(from, to),
    (marker) => lose({ kind: 'marker', id: marker.id, name: markerName(marker) }),
  ).sort((a, b) => a.time_ms - b.time_ms);

  const merged = normalizeSequence({ ...(show.merged as Sequence), id: theirs.id, tracks, segments, markers });
  return { merged, lost };
}

/** The words of one language for the lost changes' list. */
export interface LostWords {
  kinds: Record<LostKind, string>;
  /** The show's own fields by their key (label, bpm, …); others are named by their key. */
  showFields: Record<string, string>;
  /** A segment's, track's or marker's fields by their key (a parameter by "parameter"); others are left out. */
  fields: Record<string, string>;
  /** The marks a name stands between. */
  quotes: [string, string];
}

/**
 * The lost changes as one line for the person: one entry per segment, track or marker with the
 * fields it lost (keyframes under their segment), show fields by their name.
 */
export function lostChangeText(lost: readonly LostChange[], words: LostWords): string {
  const entries = new Map<string, { head: string; fields: string[] }>();
  for (const change of lost) {
    if (change.kind === 'show') {
      const head = `${words.kinds.show}: ${words.showFields[change.field ?? ''] ?? change.field ?? change.name}`;
      entries.set(head, { head, fields: [] });
      continue;
    }
    const key = `${change.kind}/${change.kind === 'keyframe' ? change.id.split('/')[0] : change.id}`;
    const entry = entries.get(key) ?? { head: `${words.kinds[change.kind]} ${words.quotes[0]}${change.name}${words.quotes[1]}`, fields: [] };
    const field = change.kind === 'keyframe' ? undefined : words.fields[(change.field ?? '').split('.')[0]!];
    if (field !== undefined && !entry.fields.includes(field)) entry.fields.push(field);
    entries.set(key, entry);
  }
  return [...entries.values()].map(({ head, fields }) => (fields.length > 0 ? `${head} (${fields.join(', ')})` : head)).join(', ');
}
