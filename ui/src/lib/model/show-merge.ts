// Bringing a page's change over onto the studio's newer show. The page knows the show its change
// was made from (`base`, the studio's show at the page's basis), its own changed show (`mine`) and
// the studio's show now (`theirs`). Every thing with an id (segment, track, marker, keyframe) and
// every field of the show and of a segment is taken from the side that changed it; where both sides
// changed the same field (or one deleted what the other edited, or both added the same keyframe
// with different values, or both reordered the tracks differently), the studio's stands and the
// page's change is listed as lost, by the name of its segment, track or marker, with the page's
// value beside the one that stands.
//
// Identities: segments, tracks and markers by `id`; a keyframe by its own `id` when it has one, else
// by its automation's parameter and its time (a keyframe moved in time is one deleted and one added).
// A segment's `track` index follows its `track_id`, so reordering the tracks is no edit of every
// segment on them; track order is the studio's unless only the page reordered. A segment the page
// moved onto a track the studio deleted stays where the studio has it.
//
// Cost: a show holds thousands of segments and is merged in the page's main thread. A segment the
// page left alone (the same object as the base's, or equal to it, compared once) is the studio's
// as it stands, without a look into it; only what the page changed is merged field by field.
import { formatClock } from './grid-choices';
import { jsonEqual } from './json-equal';
import { normalizeSequence, sanitizedSequence, type Automation, type Keyframe, type Marker, type Segment, type Sequence, type Track } from './sequence-edits';

export type LostKind = 'show' | 'segment' | 'track' | 'marker' | 'keyframe';

/** A value a person reads: a name, a time, a number. */
export type LostValue = string | number;

/** A change of the page that the studio's show keeps out: the studio changed or deleted the same. */
export interface LostChange {
  kind: LostKind;
  id: string;
  /** The segment's, track's or marker's name (a marker without one: its time); the show's label. */
  name: string;
  /**
   * The field the page changed ("tracks" for the show's track order); none where the page deleted
   * it or the studio deleted what the page edited.
   */
  field?: string;
  /** The page's value of that field that did not go in, where it reads as a name or a number (a track by its name). */
  mine?: LostValue;
  /** The value that stands in its place. */
  theirs?: LostValue;
  /** A keyframe's time. */
  time_ms?: number;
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
 * changed it differently (both added it differently, too): theirs, and `conflict` is true.
 */
function pick<T>(base: Side<T>, mine: Side<T>, theirs: Side<T>): { value: Side<T>; conflict: boolean } {
  const mineChanged = base === ABSENT ? mine !== ABSENT : mine === ABSENT || changed(base, mine);
  if (!mineChanged) return { value: theirs, conflict: false };
  const theirsChanged = base === ABSENT ? theirs !== ABSENT : theirs === ABSENT || changed(base, theirs);
  if (!theirsChanged) return { value: mine, conflict: false };
  const same = mine === ABSENT ? theirs === ABSENT : theirs !== ABSENT && !changed(mine, theirs);
  return { value: theirs, conflict: !same };
}

const fieldOf = (record: Fields | undefined, key: string): unknown => (record && Object.hasOwn(record, key) && record[key] !== undefined ? record[key] : ABSENT);

/** A field both sides changed differently: its key (`parameter.speed` one level down) and both values. */
interface Conflict {
  field: string;
  mine: unknown;
  theirs: unknown;
}

/**
 * The fields of one record merged one by one (the keys in `skip` are left to the caller; those in
 * `nested` merge one level deeper, member by member); answers the changed fields that conflicted.
 * Without a base (both sides added the record) every field that differs conflicts.
 */
function mergeFields(base: Fields | undefined, mine: Fields, theirs: Fields, skip: ReadonlySet<string>, nested: ReadonlySet<string> = new Set()): { merged: Fields; conflicts: Conflict[] } {
  const merged: Fields = {};
  const conflicts: Conflict[] = [];
  const keys = new Set([...Object.keys(theirs), ...Object.keys(mine), ...Object.keys(base ?? {})]);
  for (const key of keys) {
    if (skip.has(key)) continue;
    const b = fieldOf(base, key);
    const m = fieldOf(mine, key);
    const t = fieldOf(theirs, key);
    if (nested.has(key) && (isRecord(b) || base === undefined) && isRecord(m) && isRecord(t)) {
      const inner = mergeFields(isRecord(b) ? b : undefined, m, t, new Set());
      merged[key] = inner.merged;
      conflicts.push(...inner.conflicts.map((conflict) => ({ ...conflict, field: `${key}.${conflict.field}` })));
      continue;
    }
    const { value, conflict } = pick(b, m, t);
    if (value !== ABSENT) merged[key] = value;
    if (conflict) conflicts.push({ field: key, mine: m, theirs: t });
  }
  return { merged, conflicts };
}

const isRecord = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);

/** A field's value as a person reads it: a name or a number (a parameter's `{ "Float": 2 }` as 2); else none. */
function readable(value: unknown): LostValue | undefined {
  if (typeof value === 'string' || (typeof value === 'number' && Number.isFinite(value))) return value;
  if (isRecord(value)) {
    const members = Object.keys(value);
    const only = members.length === 1 ? value[members[0]!] : undefined;
    if (typeof only === 'number' && Number.isFinite(only)) return only;
  }
  return undefined;
}

// The same list is looked up by id in several steps of one merge: its map is made once (anew for
// each merge, so that no list is taken for what it held in an earlier one).
let maps = new WeakMap<readonly unknown[], Map<string, unknown>>();
function byId<T extends { id: string }>(items: readonly T[]): Map<string, T> {
  let map = maps.get(items) as Map<string, T> | undefined;
  if (!map) {
    map = new Map();
    for (const item of items) map.set(item.id, item);
    maps.set(items, map);
  }
  return map;
}

/**
 * The things of one list merged by id: one side's additions, deletions and edits; a deletion on one
 * side of what the other edited keeps the studio's (deleted or edited). `mergeOne` merges a thing
 * both sides hold (`base` undefined: both added it); `edited` tells whether a side changed a thing
 * (ignoring what follows from elsewhere, such as a segment's track index). The order is theirs,
 * with the page's additions after the thing they follow in the page's list.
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
  const result: T[] = [];
  for (const item of theirs) {
    const b = baseIds.get(item.id);
    const m = mineIds.get(item.id);
    if (m) result.push(mergeOne(b, m, item));
    else if (!b) result.push(item); // theirs added it
    else if (edited(b, item)) {
      // The page deleted it, but the studio edited it meanwhile: it stays.
      result.push(item);
      lose(b);
    }
  }
  let after: string | null = null;
  for (const item of mine) {
    if (theirIds.has(item.id)) {
      after = item.id;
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

/** A keyframe the page could not bring in: its key, parameter, time and both values (none where one side deleted it). */
type LoseKeyframe = (id: string, parameter: string, time: number, mine?: Keyframe, theirs?: Keyframe) => void;

function mergeAutomations(base: readonly Automation[] | undefined, mine: readonly Automation[], theirs: readonly Automation[], lose: LoseKeyframe): Automation[] {
  const find = (list: readonly Automation[] | undefined, parameter: string) => list?.find((automation) => automation.parameter_id === parameter);
  const parameters = [...new Set([...theirs, ...mine, ...(base ?? [])].map((automation) => automation.parameter_id))];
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
        const { value, conflict } = pick<Keyframe>(bk ? bk.keyframe : ABSENT, mk.keyframe, tk.keyframe);
        if (conflict) lose(mk.id, parameter, tk.keyframe.time_ms, mk.keyframe, tk.keyframe);
        return { id: mk.id, keyframe: value === ABSENT ? tk.keyframe : value };
      },
      (from, to) => changed(from.keyframe, to.keyframe),
      (thing) => lose(thing.id, parameter, thing.keyframe.time_ms),
    ).map((entry) => entry.keyframe);
    // The automation's own members beside its keyframes, should it have any.
    const own = mergeFields(b as unknown as Fields | undefined, (m ?? b ?? {}) as unknown as Fields, (t ?? b ?? {}) as unknown as Fields, new Set(['keyframes']));
    if (frames.length === 0 && !(t && t.keyframes.length === 0 && (!m || m.keyframes.length === 0))) continue;
    result.push({ ...(own.merged as unknown as Automation), parameter_id: parameter, keyframes: [...frames].sort((x, y) => x.time_ms - y.time_ms) });
  }
  return result;
}

// --- Segments and tracks ---

const SEGMENT_SELF = new Set(['id', 'track', 'automations']);
const SEGMENT_NESTED = new Set(['parameter', 'transition']);
const TRACK_SELF = new Set(['id', 'index']);
const TRACK_INDEX = new Set(['track']);

const withoutKeys = (record: Fields, keys: ReadonlySet<string>): Fields => Object.fromEntries(Object.entries(record).filter(([key]) => !keys.has(key)));

/**
 * The segment's track, by id: the one its `track_id` names where that matches its index, else the
 * one at its index. A segment that needs no change is the same object.
 */
function resolveTrackIds(sequence: Sequence): Segment[] {
  const tracks = sequence.tracks ?? [];
  const byTrackId = byId(tracks);
  const byIndex = new Map<number, Track>();
  for (const track of tracks) if (!byIndex.has(track.index)) byIndex.set(track.index, track);
  return sequence.segments.map((segment) => {
    const named = typeof segment.track_id === 'string' ? byTrackId.get(segment.track_id) : undefined;
    if (named && named.index === segment.track) return segment;
    const atIndex = byIndex.get(segment.track);
    return atIndex ? { ...segment, track_id: atIndex.id } : segment;
  });
}

/** The ids of `tracks` that are in `ids`, in their order. */
const orderOf = (tracks: readonly Track[], ids: ReadonlySet<string>): string[] =>
  [...tracks].filter((track) => ids.has(track.id)).sort((a, b) => a.index - b.index).map((track) => track.id);
const sameOrder = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

/**
 * The merged tracks' indexes: the studio's order, unless only the page reordered the tracks both
 * hold; a track the other side added keeps its index where that is free, else goes last. Answers
 * whether the page's own reordering was kept out (both reordered, differently).
 */
function indexTracks(base: readonly Track[], mine: readonly Track[], theirs: readonly Track[], merged: Track[]): { tracks: Track[]; orderLost: boolean } {
  const baseIds = new Set(base.map((track) => track.id));
  const shared = new Set(merged.filter((track) => baseIds.has(track.id)).map((track) => track.id));
  const baseOrder = orderOf(base, shared);
  const mineOrder = orderOf(mine, shared);
  const theirOrder = orderOf(theirs, shared);
  const mineReordered = !sameOrder(mineOrder, baseOrder);
  const theirsReordered = !sameOrder(theirOrder, baseOrder);
  const [first, second] = mineReordered && !theirsReordered ? [mine, theirs] : [theirs, mine];
  const firstIndex = new Map(first.map((track) => [track.id, track.index]));
  const secondIndex = new Map(second.map((track) => [track.id, track.index]));
  const used = new Set<number>();
  const indexed: Track[] = [];
  const later: Track[] = [];
  const ordered = [...merged.filter((track) => firstIndex.has(track.id)), ...merged.filter((track) => !firstIndex.has(track.id))];
  for (const track of ordered) {
    const index = firstIndex.get(track.id) ?? secondIndex.get(track.id);
    if (index === undefined || used.has(index)) later.push(track);
    else {
      used.add(index);
      indexed.push(track.index === index ? track : { ...track, index });
    }
  }
  let next = Math.max(-1, ...used) + 1;
  for (const track of later) indexed.push({ ...track, index: next++ });
  return { tracks: indexed.sort((a, b) => a.index - b.index), orderLost: mineReordered && theirsReordered && !sameOrder(mineOrder, theirOrder) };
}

/**
 * The page's show with the segments it changed in the form that goes to the studio (whole times
 * and indexes), and the ids of those it left alone: the very object of the base's, or equal to it
 * (compared once, before any copy; after sanitising, for a change of a fraction of a millisecond).
 */
function sanitizedMine(base: Sequence, mine: Sequence): { mine: Sequence; untouched: Set<string> } {
  const baseSegments = byId(base.segments);
  const untouched = new Set<string>();
  const same = (segment: Segment) => {
    const b = baseSegments.get(segment.id);
    return b !== undefined && (b === segment || jsonEqual(b, segment));
  };
  const touched: Segment[] = [];
  for (const segment of mine.segments) {
    if (same(segment)) untouched.add(segment.id);
    else touched.push(segment);
  }
  const clean: Fields = sanitizedSequence({ ...mine, segments: touched });
  // A show without a soundtrack member has none, as one whose soundtrack is null.
  if (mine.soundtrack === undefined) delete clean.soundtrack;
  const cleaned = clean.segments as Segment[];
  for (const segment of cleaned) if (same(segment)) untouched.add(segment.id);
  let next = 0;
  const sanitize = new Set(touched);
  return { mine: { ...(clean as Sequence), segments: mine.segments.map((segment) => (sanitize.has(segment) ? cleaned[next++]! : segment)) }, untouched };
}

// --- The show ---

const SHOW_SELF = new Set(['segments', 'tracks', 'markers']);

/**
 * `mine` brought over onto `theirs`; `base` is the show both were made from. With nothing changed
 * on the page's side, theirs as it is. The result is normalised as a loaded show is. `mine` may
 * hold the page's unrounded times (a drag): its changed segments are sanitised as a send does.
 */
export function mergeShow(base: Sequence, rawMine: Sequence, theirs: Sequence): MergeResult {
  maps = new WeakMap();
  const { mine, untouched } = sanitizedMine(base, rawMine);
  const baseSegments = resolveTrackIds(base);
  const mineSegments = resolveTrackIds(mine);
  const baseSegmentIds = byId(baseSegments);
  const rest = (sequence: Sequence) => ({ ...sequence, segments: [] });
  const segmentsAlone = mineSegments.length === baseSegments.length && mineSegments.every((segment) => untouched.has(segment.id));
  if (segmentsAlone && jsonEqual(rest(base), rest(mine))) return { merged: theirs, lost: [] };

  const lost: LostChange[] = [];
  const lose = (change: LostChange) => {
    if (!lost.some((entry) => entry.kind === change.kind && entry.id === change.id && entry.field === change.field)) lost.push(change);
  };
  const values = (conflict: Conflict) => ({ mine: readable(conflict.mine), theirs: readable(conflict.theirs) });

  const show = mergeFields(base as Fields, mine as Fields, theirs as Fields, SHOW_SELF);
  for (const conflict of show.conflicts) lose({ kind: 'show', id: theirs.id, name: theirs.label, field: conflict.field, ...values(conflict) });

  const baseTracks = base.tracks ?? [];
  const mineTracks = mine.tracks ?? [];
  const theirTracks = theirs.tracks ?? [];
  const trackNames = new Map<string, string>();
  for (const track of [...mineTracks, ...theirTracks]) trackNames.set(track.id, track.name);
  const trackName = (id: string | null | undefined) => (typeof id === 'string' ? trackNames.get(id) : undefined);
  const mergedTracks = mergeList<Track>(
    baseTracks,
    mineTracks,
    theirTracks,
    (b, m, t) => {
      const fields = mergeFields(b && withoutKeys(b as Fields, TRACK_SELF), withoutKeys(m as Fields, TRACK_SELF), withoutKeys(t as Fields, TRACK_SELF), new Set());
      for (const conflict of fields.conflicts) lose({ kind: 'track', id: t.id, name: t.name, field: conflict.field, ...values(conflict) });
      return { ...(fields.merged as Track), id: t.id, index: t.index };
    },
    (from, to) => changed(withoutKeys(from as Fields, TRACK_SELF), withoutKeys(to as Fields, TRACK_SELF)),
    (track) => lose({ kind: 'track', id: track.id, name: track.name }),
  );
  const indexed = indexTracks(baseTracks, mineTracks, theirTracks, mergedTracks);
  const tracks = indexed.tracks;
  if (indexed.orderLost) lose({ kind: 'show', id: theirs.id, name: theirs.label, field: 'tracks' });

  const segmentName = (segment: Segment) => segment.label || trackName(segment.track_id) || segment.id;
  const mergedSegments = mergeList<Segment>(
    baseSegments,
    mineSegments,
    resolveTrackIds(theirs),
    (b, m, t) => {
      // Left alone by the page: the studio's as it stands; left alone by the studio: the page's.
      if (b && untouched.has(m.id)) return t;
      if (b && (t === b || jsonEqual(b, t))) return m;
      const fields = mergeFields(b as Fields | undefined, m as Fields, t as Fields, SEGMENT_SELF, SEGMENT_NESTED);
      for (const conflict of fields.conflicts) {
        const shown = conflict.field === 'track_id' ? { mine: trackName(conflict.mine as string), theirs: trackName(conflict.theirs as string) } : values(conflict);
        lose({ kind: 'segment', id: t.id, name: segmentName(t), field: conflict.field, ...shown });
      }
      const automations = mergeAutomations(b?.automations, m.automations ?? [], t.automations ?? [], (id, parameter, time, mk, tk) =>
        lose({ kind: 'keyframe', id: `${t.id}/${parameter}@${id}`, name: segmentName(t), field: parameter, time_ms: time, mine: readable(mk?.value), theirs: readable(tk?.value) }),
      );
      return { ...(fields.merged as Segment), id: t.id, track: t.track, automations };
    },
    (from, to) => changed(withoutKeys(from as Fields, TRACK_INDEX), withoutKeys(to as Fields, TRACK_INDEX)),
    (segment) => lose({ kind: 'segment', id: segment.id, name: segmentName(segment) }),
  );
  // A segment's index follows its track. One the page moved onto a track the studio deleted stays
  // on the studio's track, and the move is lost; one whose track is gone otherwise keeps the index
  // it had, and normalising gives it a track there.
  const trackIds = byId(tracks);
  const theirSegments = byId(theirs.segments);
  const mineSegmentIds = byId(mineSegments);
  const segments = mergedSegments.map((segment) => {
    const track = typeof segment.track_id === 'string' ? trackIds.get(segment.track_id) : undefined;
    if (track) return segment.track === track.index ? segment : { ...segment, track: track.index };
    const b = baseSegmentIds.get(segment.id);
    const t = theirSegments.get(segment.id);
    const m = mineSegmentIds.get(segment.id);
    const theirTrack = t && typeof t.track_id === 'string' ? trackIds.get(t.track_id) : undefined;
    if (b && m && m.track_id !== b.track_id) {
      lose({ kind: 'segment', id: segment.id, name: segmentName(segment), field: 'track_id', mine: trackName(m.track_id), theirs: theirTrack?.name });
      if (theirTrack) return { ...segment, track_id: theirTrack.id, track: theirTrack.index };
    }
    return { ...segment, track_id: null };
  });

  const markerName = (marker: Marker) => marker.label || formatClock(marker.time_ms);
  const markers = mergeList<Marker>(
    base.markers ?? [],
    mine.markers ?? [],
    theirs.markers ?? [],
    (b, m, t) => {
      const fields = mergeFields(b as unknown as Fields | undefined, m as unknown as Fields, t as unknown as Fields, new Set(['id']));
      for (const conflict of fields.conflicts) lose({ kind: 'marker', id: t.id, name: markerName(t), field: conflict.field, ...values(conflict) });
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
  /** The show's own fields by their key (label, bpm, …, "tracks" for their order); others are named by their key. */
  showFields: Record<string, string>;
  /** A segment's, track's or marker's fields by their key (a parameter by "parameter"); others are left out. */
  fields: Record<string, string>;
  /** The marks a name stands between. */
  quotes: [string, string];
  /** What comes before the value that stands in place of the page's ("es gilt"). */
  stands: string;
  /** The decimal mark of a number. */
  decimal: string;
}

/** A value as the list shows it: a name between quotes, a time by the timeline's clock, a number. */
function valueText(value: LostValue, field: string, words: LostWords): string {
  if (typeof value === 'string') return `${words.quotes[0]}${value}${words.quotes[1]}`;
  if (field.endsWith('_ms')) return formatClock(value);
  return String(Math.round(value * 1000) / 1000).replace('.', words.decimal);
}

/** "Name „A“; es gilt „B“", or the field's word alone where either value does not read. */
function withValues(word: string, change: LostChange, words: LostWords): string {
  const field = change.field ?? '';
  if (change.mine === undefined || change.theirs === undefined) return word;
  return `${word} ${valueText(change.mine, field, words)}; ${words.stands} ${valueText(change.theirs, field, words)}`;
}

/**
 * The lost changes as one line for the person: one entry per segment, track or marker with the
 * fields it lost, each with the page's value and the one that stands where they read (keyframes
 * under their segment, by their time), show fields by their name.
 */
export function lostChangeText(lost: readonly LostChange[], words: LostWords): string {
  const entries = new Map<string, { head: string; fields: string[] }>();
  for (const change of lost) {
    if (change.kind === 'show') {
      const head = `${words.kinds.show}: ${withValues(words.showFields[change.field ?? ''] ?? change.field ?? change.name, change, words)}`;
      entries.set(head, { head, fields: [] });
      continue;
    }
    const key = `${change.kind}/${change.kind === 'keyframe' ? change.id.split('/')[0] : change.id}`;
    const entry = entries.get(key) ?? { head: `${words.kinds[change.kind]} ${words.quotes[0]}${change.name}${words.quotes[1]}`, fields: [] };
    let field: string | undefined;
    if (change.kind === 'keyframe') {
      field = change.time_ms === undefined || change.mine === undefined ? undefined : withValues(formatClock(change.time_ms), { ...change, field: '' }, words);
    } else {
      const word = words.fields[(change.field ?? '').split('.')[0]!];
      field = word === undefined ? undefined : withValues(word, change, words);
    }
    if (field !== undefined && !entry.fields.includes(field)) entry.fields.push(field);
    entries.set(key, entry);
  }
  return [...entries.values()].map(({ head, fields }) => (fields.length > 0 ? `${head} (${fields.join(', ')})` : head)).join(', ');
}
