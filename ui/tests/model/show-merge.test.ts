import { describe, expect, it } from 'vitest';
import { lostChangeText, mergeShow, type LostChange } from '../../src/lib/model/show-merge';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { makeTrack, normalizeSequence, type Keyframe, type Marker, type Segment, type Sequence } from '../../src/lib/model/sequence-edits';
import { marker, showSegment } from './show-fixture';

const segment = (id: string, fields: Partial<Segment> = {}): Segment => showSegment(id, { parameter: { geschwindigkeit: { Float: 1 } }, ...fields });
const keyframe = (time_ms: number, value: number): Keyframe => ({ time_ms, value: { Float: value }, easing: 'Linear' });

/** The show all three are made from: two tracks, segments a (track 0) and b (track 1), one marker. */
const BASE: Sequence = normalizeSequence({
  id: 'show',
  label: 'Show',
  duration_ms: 30000,
  bpm: 120,
  loop_active: false,
  loop_crossfade_ms: 0,
  tracks: [makeTrack(0, 't0', 'Lights', '#111111'), makeTrack(1, 't1', 'Floor', '#222222')],
  segments: [
    segment('a', { automations: [{ parameter_id: 'geschwindigkeit', keyframes: [keyframe(0, 1), keyframe(500, 2)] }] }),
    segment('b', { track: 1, track_id: 't1', start_ms: 2000, end_ms: 4000 }),
  ],
  markers: [marker('m1', 1000, 'Intro')],
});

type Change = (show: Sequence) => Sequence;
const seg = (id: string, change: Partial<Segment> | ((segment: Segment) => Segment)): Change => (show) => ({
  ...show,
  segments: show.segments.map((entry) => (entry.id !== id ? entry : typeof change === 'function' ? change(entry) : { ...entry, ...change })),
});
const addSegment = (added: Segment): Change => (show) => ({ ...show, segments: [...show.segments, added] });
const dropSegment = (id: string): Change => (show) => ({ ...show, segments: show.segments.filter((entry) => entry.id !== id) });
const addMarker = (added: Marker): Change => (show) => ({ ...show, markers: [...show.markers, added].sort((x, y) => x.time_ms - y.time_ms) });
const setKeyframes = (id: string, keyframes: Keyframe[]): Change =>
  seg(id, (entry) => ({ ...entry, automations: [{ parameter_id: 'geschwindigkeit', keyframes }] }));
const show = (fields: Partial<Sequence>): Change => (current) => ({ ...current, ...fields });
const swapTracks: Change = (current) => ({
  ...current,
  tracks: current.tracks.map((track) => ({ ...track, index: 1 - track.index })).sort((x, y) => x.index - y.index),
  segments: current.segments.map((entry) => ({ ...entry, track: 1 - entry.track })),
});
const all = (...changes: Change[]): Change => (current) => changes.reduce((value, change) => change(value), current);

const summary = (sequence: Sequence) => ({
  label: sequence.label,
  bpm: sequence.bpm,
  loop: sequence.loop_active,
  tracks: sequence.tracks.map((track) => `${track.index}:${track.id}:${track.name}`),
  segments: sequence.segments
    .map((entry) => `${entry.id}@${entry.track}/${entry.track_id}:${entry.label}:${entry.start_ms}-${entry.end_ms}:${entry.opacity}:${JSON.stringify(entry.parameter)}`)
    .sort(),
  markers: sequence.markers.map((entry) => `${entry.id}@${entry.time_ms}:${entry.label}`),
  keyframes: Object.fromEntries(
    sequence.segments.filter((entry) => entry.automations.length > 0).map((entry) => [entry.id, entry.automations.map((automation) => automation.keyframes.map((k) => `${k.time_ms}=${(k.value as { Float: number }).Float}`))]),
  ),
});

const lostOf = (lost: LostChange[]) => lost.map((entry) => `${entry.kind}:${entry.name}${entry.field ? `.${entry.field}` : ''}`);

describe('bringing a page\'s change over onto the studio\'s newer show', () => {
  const base = summary(BASE);
  const segmentLine = (id: string, fields: { track?: number; trackId?: string; label?: string; start?: number; end?: number; opacity?: number; speed?: number } = {}) => {
    const original = BASE.segments.find((entry) => entry.id === id)!;
    return `${id}@${fields.track ?? original.track}/${fields.trackId ?? original.track_id}:${fields.label ?? original.label}:${fields.start ?? original.start_ms}-${fields.end ?? original.end_ms}:${fields.opacity ?? 1}:${JSON.stringify({ geschwindigkeit: { Float: fields.speed ?? 1 } })}`;
  };

  it.each<[string, Change, Change, Partial<ReturnType<typeof summary>>, string[]]>([
    [
      'both add segments and markers: all are kept',
      all(addSegment(segment('c', { start_ms: 5000, end_ms: 6000 })), addMarker(marker('m2', 2000))),
      all(addSegment(segment('d', { start_ms: 7000, end_ms: 8000 })), addMarker(marker('m3', 3000, 'Drop'))),
      {
        markers: ['m1@1000:Intro', 'm2@2000:', 'm3@3000:Drop'],
        segments: [segmentLine('a'), segmentLine('b'), segmentLine('a').replace('a@', 'c@').replace(':A:0-1000', ':C:5000-6000'), segmentLine('a').replace('a@', 'd@').replace(':A:0-1000', ':D:7000-8000')],
      },
      [],
    ],
    [
      'the page edits one segment, the studio another: both edits stand',
      seg('a', { label: 'Opening' }),
      seg('b', { start_ms: 2500 }),
      { segments: [segmentLine('a', { label: 'Opening' }), segmentLine('b', { start: 2500 })] },
      [],
    ],
    [
      'different fields of one segment merge field by field, parameters one by one',
      seg('a', { opacity: 0.5, parameter: { geschwindigkeit: { Float: 3 } } }),
      seg('a', { end_ms: 1500, label: 'Renamed' }),
      { segments: [segmentLine('a', { opacity: 0.5, speed: 3, end: 1500, label: 'Renamed' }), segmentLine('b')] },
      [],
    ],
    [
      'both rename the same segment: the studio\'s name stands and the page\'s is lost',
      seg('a', { label: 'Mine' }),
      seg('a', { label: 'Theirs' }),
      { segments: [segmentLine('a', { label: 'Theirs' }), segmentLine('b')] },
      ['segment:Theirs.label'],
    ],
    [
      'the studio deleted the segment the page edited: it stays deleted and the edit is lost',
      seg('b', { opacity: 0.25 }),
      dropSegment('b'),
      { segments: [segmentLine('a')] },
      ['segment:B'],
    ],
    [
      'the page deleted the segment the studio edited: the studio\'s edit stands',
      dropSegment('b'),
      seg('b', { end_ms: 5000 }),
      { segments: [segmentLine('a'), segmentLine('b', { end: 5000 })] },
      ['segment:B'],
    ],
    [
      'the page deleted a segment nobody else touched: it is gone',
      dropSegment('b'),
      addMarker(marker('m2', 2000)),
      { segments: [segmentLine('a')], markers: ['m1@1000:Intro', 'm2@2000:'] },
      [],
    ],
    [
      'the same show field: the studio\'s stands; different ones merge',
      show({ bpm: 90, label: 'Page name' }),
      show({ bpm: 140, loop_active: true }),
      { bpm: 140, label: 'Page name', loop: true },
      ['show:Show.bpm'],
    ],
    [
      'only the page reordered the tracks: its order stands and segments follow their tracks',
      swapTracks,
      seg('a', { label: 'Moved on' }),
      { tracks: ['0:t1:Floor', '1:t0:Lights'], segments: [segmentLine('a', { track: 1, label: 'Moved on' }), segmentLine('b', { track: 0 })] },
      [],
    ],
    [
      'both reordered or only the studio did: the studio\'s track order stands',
      all(swapTracks, seg('b', { label: 'B2' })),
      all(swapTracks, (current) => ({ ...current, tracks: current.tracks.map((track) => ({ ...track, name: track.id === 't0' ? 'Front' : track.name })) })),
      { tracks: ['0:t1:Floor', '1:t0:Front'], segments: [segmentLine('a', { track: 1 }), segmentLine('b', { track: 0, label: 'B2' })] },
      [],
    ],
    [
      'both add a track at the same index: the page\'s goes after the studio\'s, with its segment',
      (current) => ({ ...current, tracks: [...current.tracks, makeTrack(2, 'mine-track', 'Mine', '#333333')], segments: [...current.segments, segment('c', { track: 2, track_id: 'mine-track' })] }),
      (current) => ({ ...current, tracks: [...current.tracks, makeTrack(2, 'their-track', 'Theirs', '#444444')] }),
      { tracks: ['0:t0:Lights', '1:t1:Floor', '2:their-track:Theirs', '3:mine-track:Mine'], segments: [segmentLine('a'), segmentLine('b'), 'c@3/mine-track:C:0-1000:1:{"geschwindigkeit":{"Float":1}}'] },
      [],
    ],
    [
      'keyframes: one side\'s added and changed ones are kept, the same one changed on both is the studio\'s',
      setKeyframes('a', [keyframe(0, 5), keyframe(500, 9), keyframe(800, 4)]),
      setKeyframes('a', [keyframe(0, 1), keyframe(500, 7), keyframe(300, 6)]),
      { keyframes: { a: [['0=5', '300=6', '500=7', '800=4']] } },
      ['keyframe:A.geschwindigkeit'],
    ],
    [
      'markers renamed on both sides: the studio\'s name; one moved by the page, one renamed by the studio: both',
      (current) => ({ ...addMarker(marker('m2', 2000, 'Two'))(current), markers: [marker('m1', 1500, 'Mine'), marker('m2', 2000, 'Two')] }),
      (current) => ({ ...current, markers: [marker('m1', 1000, 'Theirs')] }),
      { markers: ['m1@1500:Theirs', 'm2@2000:Two'] },
      ['marker:Theirs.label'],
    ],
    [
      'both add a keyframe at the same millisecond: the studio\'s value stands and the page\'s is named',
      setKeyframes('a', [keyframe(0, 1), keyframe(500, 2), keyframe(700, 3)]),
      setKeyframes('a', [keyframe(0, 1), keyframe(500, 2), keyframe(700, 8)]),
      { keyframes: { a: [['0=1', '500=2', '700=8']] } },
      ['keyframe:A.geschwindigkeit'],
    ],
    [
      'both add the same keyframe alike: it is there once, nothing lost',
      setKeyframes('a', [keyframe(0, 1), keyframe(500, 2), keyframe(700, 3)]),
      setKeyframes('a', [keyframe(0, 1), keyframe(500, 2), keyframe(700, 3)]),
      { keyframes: { a: [['0=1', '500=2', '700=3']] } },
      [],
    ],
    [
      'the page moved a segment onto a track the studio deleted: it stays on the studio\'s track and the move is named',
      seg('a', { track: 1, track_id: 't1', label: 'Moved' }),
      all(dropSegment('b'), (current) => ({ ...current, tracks: current.tracks.filter((track) => track.id !== 't1') })),
      { tracks: ['0:t0:Lights'], segments: [segmentLine('a', { label: 'Moved' })] },
      ['segment:Moved.track_id'],
    ],
  ])('%s', (_name, mineChange, theirsChange, expected, lost) => {
    const result = mergeShow(BASE, mineChange(BASE), theirsChange(BASE));
    expect(summary(result.merged)).toEqual({ ...base, ...expected });
    expect(lostOf(result.lost)).toEqual(lost);
    // A valid show: every segment's index is its track's.
    for (const entry of result.merged.segments) {
      expect(result.merged.tracks.find((track) => track.id === entry.track_id)?.index).toBe(entry.track);
    }
  });

  it('with nothing changed on the page, it is the studio\'s show exactly', () => {
    const theirs = all(addMarker(marker('m2', 2000)), seg('a', { label: 'X' }), swapTracks)(BASE);
    const result = mergeShow(BASE, structuredClone(BASE), theirs);
    expect(result.merged).toBe(theirs);
    expect(result.lost).toEqual([]);
  });

  it('a segment whose track the studio deleted keeps its place on a new track there', () => {
    const mine = seg('b', { opacity: 0.5 })(BASE);
    const theirs = { ...BASE, tracks: BASE.tracks.filter((track) => track.id !== 't1') };
    const { merged } = mergeShow(BASE, mine, theirs);
    const b = merged.segments.find((entry) => entry.id === 'b')!;
    expect([b.opacity, b.track, merged.tracks.find((track) => track.id === b.track_id)?.index]).toEqual([0.5, 1, 1]);
  });

  it('both reorder three tracks differently: the studio\'s order stands and the page\'s is named', () => {
    const three: Sequence = normalizeSequence({ ...BASE, tracks: [...BASE.tracks, makeTrack(2, 't2', 'Back', '#333333')] });
    const order = (ids: string[]): Change => (current) => ({
      ...current,
      tracks: ids.map((id, index) => ({ ...current.tracks.find((track) => track.id === id)!, index })),
      segments: current.segments.map((entry) => ({ ...entry, track: ids.indexOf(entry.track_id!) })),
    });
    const { merged, lost } = mergeShow(three, order(['t2', 't0', 't1'])(three), order(['t1', 't2', 't0'])(three));
    expect(summary(merged).tracks).toEqual(['0:t1:Floor', '1:t2:Back', '2:t0:Lights']);
    expect(lostOf(lost)).toEqual(['show:Show.tracks']);
  });

  it('a lost field carries the page\'s value and the one that stands', () => {
    const { lost } = mergeShow(BASE, all(seg('a', { label: 'Feuer von A 1', opacity: 0.5 }), show({ bpm: 90 }))(BASE), all(seg('a', { label: 'Feuer von B 1', opacity: 0.25 }), show({ bpm: 140 }))(BASE));
    expect(lost.map(({ field, mine, theirs }) => [field, mine, theirs])).toEqual([
      ['bpm', 90, 140],
      ['label', 'Feuer von A 1', 'Feuer von B 1'],
      ['opacity', 0.5, 0.25],
    ]);
  });

  it('the crossfade the merge brings stays below the duration', () => {
    const { merged } = mergeShow(BASE, show({ loop_crossfade_ms: 20000 })(BASE), show({ duration_ms: 10000 })(BASE));
    expect([merged.duration_ms, merged.loop_crossfade_ms]).toEqual([10000, 0]);
  });
});

describe('the lost changes as a line for the person', () => {
  const words = {
    kinds: { show: 'show', segment: 'segment', track: 'track', marker: 'marker', keyframe: 'keyframe in' },
    showFields: { bpm: 'BPM', label: 'name' },
    fields: { label: 'name', start_ms: 'time', end_ms: 'time', parameter: 'parameters' },
    quotes: ['"', '"'] as [string, string],
    stands: 'kept',
    decimal: '.',
  };
  it('names each thing once with the fields it lost, keyframes by their segment, show fields by their word', () => {
    const lost: LostChange[] = [
      { kind: 'segment', id: 'a', name: 'Opening', field: 'label' },
      { kind: 'segment', id: 'a', name: 'Opening', field: 'start_ms' },
      { kind: 'segment', id: 'a', name: 'Opening', field: 'end_ms' },
      { kind: 'segment', id: 'a', name: 'Opening', field: 'parameter.speed' },
      { kind: 'segment', id: 'a', name: 'Opening', field: 'odd_field' },
      { kind: 'segment', id: 'b', name: 'Deleted' },
      { kind: 'marker', id: 'm', name: '00:04.000' },
      { kind: 'show', id: 'show', name: 'Show', field: 'bpm' },
      { kind: 'show', id: 'show', name: 'Show', field: 'odd_field' },
      { kind: 'keyframe', id: 'a/speed@t:0', name: 'Opening', field: 'speed' },
      { kind: 'keyframe', id: 'a/speed@t:500', name: 'Opening', field: 'speed' },
    ];
    expect(lostChangeText(lost, words)).toBe(
      'segment "Opening" (name, time, parameters), segment "Deleted", marker "00:04.000", show: BPM, show: odd_field, keyframe in "Opening"',
    );
  });

  const tables = { de: de.showOwner, en: en.showOwner };
  it.each<[keyof typeof tables, LostChange[], string]>([
    ['de', [{ kind: 'show', id: 'show', name: 'Show', field: 'label', mine: 'Feuer von A 1', theirs: 'Feuer von B 1' }], 'Show: Name „Feuer von A 1“; es gilt „Feuer von B 1“'],
    ['en', [{ kind: 'show', id: 'show', name: 'Show', field: 'label', mine: 'Fire from A 1', theirs: 'Fire from B 1' }], 'show: name “Fire from A 1”; the studio keeps “Fire from B 1”'],
    [
      'de',
      [
        { kind: 'segment', id: 'a', name: 'Drei von B', field: 'label', mine: 'Drei von A', theirs: 'Drei von B' },
        { kind: 'segment', id: 'a', name: 'Drei von B', field: 'start_ms', mine: 1500, theirs: 2000 },
        { kind: 'segment', id: 'a', name: 'Drei von B', field: 'opacity', mine: 0.5, theirs: 0.25 },
        { kind: 'segment', id: 'a', name: 'Drei von B', field: 'track_id', mine: 'Boden', theirs: 'Licht' },
        { kind: 'segment', id: 'a', name: 'Drei von B', field: 'parameter.geschwindigkeit', mine: 3, theirs: 2 },
        { kind: 'keyframe', id: 'a/geschwindigkeit@t:700', name: 'Drei von B', field: 'geschwindigkeit', time_ms: 700, mine: 3, theirs: 8 },
        { kind: 'segment', id: 'b', name: 'Vier' },
        { kind: 'show', id: 'show', name: 'Show', field: 'bpm', mine: 90, theirs: 140 },
        { kind: 'show', id: 'show', name: 'Show', field: 'tracks' },
      ],
      'Segment „Drei von B“ (Name „Drei von A“; es gilt „Drei von B“, Zeit 00:01.500; es gilt 00:02.000, Deckkraft 0,5; es gilt 0,25, ' +
        'Spur „Boden“; es gilt „Licht“, Parameter 3; es gilt 2), Keyframe in „Drei von B“ (00:00.700 3; es gilt 8), Segment „Vier“, ' +
        'Show: BPM 90; es gilt 140, Show: Reihenfolge der Spuren',
    ],
  ])('in %s, each lost value beside the one that stands', (language, lost, text) => {
    const t = tables[language];
    const words = { kinds: t.lostKinds, showFields: t.lostShowFields, fields: t.lostFields, quotes: t.lostQuotes, stands: t.lostStands, decimal: t.lostDecimal };
    expect(lostChangeText(lost, words)).toBe(text);
  });
});
