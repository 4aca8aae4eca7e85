// What the browser panel does with a click: initial parameter values of a definition, the free
// track at the playhead, placing built-in effects, library scripts and looks on the timeline,
// loading a show, and applying a preset live. The stores come in as `BrowserDeps`, so the steps run
// the same against the real stores and against a test's fakes.
import { builtInDefinition, type ActiveSlot, type CatalogueEntry, type EffectDefinition, type ParameterDefinition, type SlotSnapshot } from '../../lib/model/effect-definitions';
import type { Preset } from '../../lib/model/project-document';
import type { SavedScript } from '../../lib/model/saved-script';
import type { EffectDefinitionLike, Segment, Sequence } from '../../lib/model/sequence-edits';
import { colorFromArray, configOf, typeOf } from '../../lib/model/parameter-values';
import { fill } from '../../lib/i18n/format';

export const PLACED_SEGMENT_MS = 5000;
export const NEW_SEQUENCE_MS = 30000;

const wideColor = (value: unknown) => colorFromArray(value) ?? { r: 0, g: 0, b: 0, a: 1, w: 0, ct: 0.5 };

/** One tagged value per definition, by its type's configured default. */
export function initialParameters(definitions: readonly ParameterDefinition[]): Record<string, unknown> {
  const values: Record<string, unknown> = {};
  for (const definition of definitions) {
    const type = typeOf(definition);
    const value = configOf(definition).default;
    switch (type) {
      case 'Integer':
      case 'Float':
      case 'Boolean':
      case 'Enum':
      case 'Point2D':
      case 'Curve':
        values[definition.id] = { [type]: value };
        break;
      case 'Color':
        values[definition.id] = { Color: wideColor(value) };
        break;
      case 'ColorPalette':
        values[definition.id] = {
          ColorPalette: (Array.isArray(value) ? value : []).map((stop: { position?: unknown; color?: unknown }) => ({
            position: stop?.position,
            color: wideColor(stop?.color),
          })),
        };
        break;
      default:
        break;
    }
  }
  return values;
}

/**
 * Where a segment placed at the playhead `p` goes in a show of `durationMs`: its five seconds from
 * the playhead, or, where the show ends sooner, the five seconds that end with the show (all of a
 * shorter show), as at the end of a show a placed effect is still wanted whole. Null when the show
 * has no length to hold anything.
 */
export function placementSpan(p: number, durationMs: number): { start: number; end: number } | null {
  if (!(durationMs > 0)) return null;
  const start = Math.min(Math.max(0, p), Math.max(0, durationMs - PLACED_SEGMENT_MS));
  return { start, end: Math.min(durationMs, start + PLACED_SEGMENT_MS) };
}

/** The lowest track with no segment overlapping [p, p + 5000). */
export function freeTrack(segments: readonly Pick<Segment, 'start_ms' | 'end_ms' | 'track'>[], p: number): number {
  const end = p + PLACED_SEGMENT_MS;
  const used = new Set(segments.filter((segment) => segment.start_ms < end && segment.end_ms > p).map((segment) => segment.track));
  let track = 0;
  while (used.has(track)) track++;
  return track;
}

/** The definition of a library script placed on the timeline. */
export function libraryScriptDefinition(script: SavedScript): EffectDefinition {
  let parameter: ParameterDefinition[] = [];
  try {
    const parsed = JSON.parse(String(script.parameter_json ?? '')) as unknown;
    if (Array.isArray(parsed)) parameter = parsed as ParameterDefinition[];
  } catch {
    // A list that does not read places the script without parameters.
  }
  return {
    hfx_version: '1.0.0',
    id: `skript-lib-${script.id}`,
    metadata: {
      name: script.name,
      author: { name: 'User' },
      description: script.description ?? '',
      version: '1.0.0',
      tags: [],
      created_at: String(script.created_at ?? ''),
      updated_at: String(script.updated_at ?? ''),
    },
    parameter,
    computation: { model: 'Lua', source_code: script.source_code },
    capabilities: { category: 'Animated', animated: true, audio_reactive: false, composite: false, dimensions: ['Strip1D'] },
  };
}

/** What the placing and applying steps use of the stores and the commands. */
export interface BrowserDeps {
  sequencer: {
    sequence: Sequence | null;
    position_ms: number;
    can_undo: boolean;
    newSequence(label: string, durationMs: number): Promise<boolean>;
    addSegment(definition: EffectDefinitionLike, startMs: number, endMs: number, track: number, targets?: string[] | null): string;
    updateSegment(id: string, changes: Partial<Segment>): void;
    selectSingle(id: string): void;
    /** False when the user kept the show the studio plays (the page is as before the change). */
    syncToBackend(): Promise<boolean>;
    loadSequence(sequence: Sequence | null): Promise<boolean>;
    play(): Promise<void>;
  };
  effects: {
    available: CatalogueEntry[];
    active_slots: Map<string, ActiveSlot>;
    selected_slot_id: string | null;
    script_parameters: ParameterDefinition[];
    parametersOf(effectId: string): Promise<ParameterDefinition[]>;
    start(effectId: string, targets?: string[] | null): Promise<string>;
    startScript(definition: EffectDefinition, targets: string[] | null, values: Record<string, unknown>): Promise<string>;
    applyValues(slotId: string, values: Record<string, unknown>): Promise<void>;
    stop(slotId?: string | null): Promise<void>;
  };
  devices: { applyConfig(): Promise<void> };
  selectedFixtureIds(): string[];
  confirm(message: string, title: string): Promise<boolean>;
  texts: { mySequence: string; unsavedTitle: string; unsavedSwitchShow: string };
  now(): string;
  reportError(source: string, error: unknown): void;
}

async function ensureSequence(deps: BrowserDeps): Promise<Sequence | null> {
  if (!deps.sequencer.sequence) await deps.sequencer.newSequence(deps.texts.mySequence, NEW_SEQUENCE_MS);
  const sequence = deps.sequencer.sequence;
  return sequence && Array.isArray(sequence.segments) ? sequence : null;
}

/** Places a segment at the playhead (`placementSpan`) on the free track; "" when the sequence has no room. */
async function placeAtPlayhead(deps: BrowserDeps, definition: EffectDefinition, targets: string[] | null): Promise<string> {
  const sequence = await ensureSequence(deps);
  const span = sequence && placementSpan(deps.sequencer.position_ms, sequence.duration_ms);
  if (!sequence || !span) return '';
  return deps.sequencer.addSegment(definition as unknown as EffectDefinitionLike, span.start, span.end, freeTrack(sequence.segments, span.start), targets);
}

/** Whether the show the click places into has no length to hold a segment. */
const noRoom = (deps: BrowserDeps) => {
  const sequence = deps.sequencer.sequence;
  return sequence !== null && placementSpan(deps.sequencer.position_ms, sequence.duration_ms) === null;
};

function finishPlacement(deps: BrowserDeps, segmentId: string, values: Record<string, unknown>): Promise<boolean> {
  if (Object.keys(values).length > 0) deps.sequencer.updateSegment(segmentId, { parameter: values });
  deps.sequencer.selectSingle(segmentId);
  return deps.sequencer.syncToBackend();
}

/**
 * What a click placed on the timeline, for the note the panel shows while there is no timeline
 * view: one segment (its track counted from 1) or a look's segments.
 */
export type TimelinePlacement =
  | { kind: 'segment'; name: string; track: number; start_ms: number; end_ms: number }
  | { kind: 'look'; name: string; count: number; start_ms: number }
  | { kind: 'noRoom'; name: string };

function placedSegment(deps: BrowserDeps, segmentId: string, name: string): TimelinePlacement | null {
  const segment = deps.sequencer.sequence?.segments.find((candidate) => candidate.id === segmentId);
  return segment ? { kind: 'segment', name, track: segment.track + 1, start_ms: segment.start_ms, end_ms: segment.end_ms } : null;
}

/** A time on the timeline as minutes, seconds and tenths: 65000 is "1:05.0". */
export function timelineTime(ms: number): string {
  const tenths = Math.round(Math.max(0, ms) / 100);
  const minutes = Math.floor(tenths / 600);
  const seconds = (tenths % 600) / 10;
  return `${minutes}:${seconds.toFixed(1).padStart(4, '0')}`;
}

const selectedTargets = (deps: BrowserDeps) => {
  const ids = deps.selectedFixtureIds();
  return ids.length > 0 ? ids : null;
};

/** A built-in effect as a five-second segment at the playhead, with the live values of the same effect. */
export async function placeBuiltInEffect(deps: BrowserDeps, effectId: string): Promise<TimelinePlacement | null> {
  if (!(await ensureSequence(deps))) return null;
  const targets = selectedTargets(deps);
  const parameter = await deps.effects.parametersOf(effectId);
  const entry = deps.effects.available.find((candidate) => candidate.id === effectId);
  const definition = builtInDefinition(effectId, entry, parameter, deps.now());
  const segmentId = await placeAtPlayhead(deps, definition, targets);
  if (!segmentId) return noRoom(deps) ? { kind: 'noRoom', name: entry?.name ?? effectId } : null;
  const live = [...deps.effects.active_slots.values()].find((slot) => slot.effect_id === effectId);
  if (!(await finishPlacement(deps, segmentId, { ...initialParameters(parameter), ...(live?.parameter_values ?? {}) }))) return null;
  return placedSegment(deps, segmentId, entry?.name ?? effectId);
}

export async function placeLibraryScript(deps: BrowserDeps, script: SavedScript): Promise<TimelinePlacement | null> {
  const definition = libraryScriptDefinition(script);
  const segmentId = await placeAtPlayhead(deps, definition, selectedTargets(deps));
  if (!segmentId) return noRoom(deps) ? { kind: 'noRoom', name: script.name } : null;
  if (!(await finishPlacement(deps, segmentId, initialParameters(definition.parameter)))) return null;
  return placedSegment(deps, segmentId, script.name);
}

/** A look on successive free tracks at the playhead, each segment named and coloured as the preset. */
export async function placeLook(deps: BrowserDeps, preset: Preset): Promise<TimelinePlacement | null> {
  const placed = await ensureSequence(deps);
  if (!placed) return null;
  const span = placementSpan(deps.sequencer.position_ms, placed.duration_ms);
  if (!span) return { kind: 'noRoom', name: preset.name };
  let count = 0;
  for (const slot of preset.slots) {
    const sequence = deps.sequencer.sequence;
    if (!sequence) return null;
    const targets = slot.target_fixture_ids && slot.target_fixture_ids.length > 0 ? slot.target_fixture_ids : null;
    const segmentId = deps.sequencer.addSegment(slot.effect_definition as unknown as EffectDefinitionLike, span.start, span.end, freeTrack(sequence.segments, span.start), targets);
    if (!segmentId) return null;
    deps.sequencer.updateSegment(segmentId, { label: preset.name, parameter: { ...slot.parameter }, color: preset.color });
    count++;
  }
  if (!(await deps.sequencer.syncToBackend())) return null;
  return count > 0 ? { kind: 'look', name: preset.name, count, start_ms: span.start } : null;
}

/** A show replaces the loaded sequence, after a question when there are undoable edits. */
export async function loadShow(deps: BrowserDeps, preset: Preset): Promise<void> {
  if (!preset.sequence) return;
  if (deps.sequencer.can_undo && !(await deps.confirm(deps.texts.unsavedSwitchShow, deps.texts.unsavedTitle))) return;
  await deps.sequencer.loadSequence(preset.sequence);
}

const targetsOf = (slot: SlotSnapshot) => (slot.target_fixture_ids && slot.target_fixture_ids.length > 0 ? [...slot.target_fixture_ids] : null);

/** Stops everything, starts each slot of the preset with its values, then plays its show. */
export async function applyPresetLive(deps: BrowserDeps, preset: Preset): Promise<void> {
  try {
    await deps.effects.stop(null);
    for (const slot of preset.slots) {
      const targets = targetsOf(slot);
      if (targets) await deps.devices.applyConfig();
      const definition = slot.effect_definition;
      const computation = definition.computation as { model?: string; effect_id?: string };
      const values = slot.parameter ?? {};
      if (computation.model === 'Lua') {
        await deps.effects.startScript(definition, targets, values);
      } else {
        const slotId = await deps.effects.start(String(computation.effect_id ?? definition.id), targets);
        await deps.effects.applyValues(slotId, values);
      }
    }
    if (preset.sequence && (await deps.sequencer.loadSequence(preset.sequence))) await deps.sequencer.play();
  } catch (error) {
    deps.reportError('applyPreset', error);
  }
}

/**
 * A preset clicked: in the sequencer view a show loads and a look is placed (answered as what was
 * placed); elsewhere it plays live.
 */
export async function clickPreset(deps: BrowserDeps, preset: Preset, mode: string): Promise<TimelinePlacement | null> {
  if (mode !== 'sequencer') {
    await applyPresetLive(deps, preset);
    return null;
  }
  if (preset.sequence) {
    await loadShow(deps, preset);
    return null;
  }
  return placeLook(deps, preset);
}

/** "Neues Preset" is offered while slots run, segments are selected or a show is loaded in the sequencer. */
export function newPresetEnabled(state: { slotCount: number; selectedSegmentCount: number; mode: string; sequenceLoaded: boolean }): boolean {
  return state.slotCount > 0 || state.selectedSegmentCount > 0 || (state.mode === 'sequencer' && state.sequenceLoaded);
}

/** The small print of a running slot: its targets' names, or "Alle" without a list. */
export function slotTargetsText(slot: Pick<ActiveSlot, 'target_fixture_ids'>, findName: (id: string) => string, all: string): string {
  return slot.target_fixture_ids === null ? all : slot.target_fixture_ids.map(findName).join(', ');
}

export const isLuaSlot = (slot: Pick<ActiveSlot, 'effect_definition'>) => (slot.effect_definition.computation as { model?: string }).model === 'Lua';

/** The name a running slot shows: a script's own name, else the catalogue's, else the effect id. */
export function slotName(slot: ActiveSlot, available: readonly CatalogueEntry[], scriptsNamed: boolean): string {
  if (scriptsNamed && isLuaSlot(slot)) return slot.effect_definition.metadata.name;
  return available.find((entry) => entry.id === slot.effect_id)?.name ?? slot.effect_id;
}

/** The note a placement gets while there is no timeline view; it says when live effects stopped. */
export function placementNote(
  placed: TimelinePlacement,
  liveStopped: boolean,
  texts: { placedOnTimeline: string; placedOnTimelineLiveStopped: string; lookOnTimeline: string; lookOnTimelineLiveStopped: string; noRoomOnTimeline: string },
): string {
  if (placed.kind === 'noRoom') return fill(texts.noRoomOnTimeline, { name: placed.name });
  if (placed.kind === 'look') {
    return fill(liveStopped ? texts.lookOnTimelineLiveStopped : texts.lookOnTimeline, { name: placed.name, count: placed.count, start: timelineTime(placed.start_ms) });
  }
  return fill(liveStopped ? texts.placedOnTimelineLiveStopped : texts.placedOnTimeline, {
    name: placed.name,
    track: placed.track,
    start: timelineTime(placed.start_ms),
    end: timelineTime(placed.end_ms),
  });
}
