// The effects store: the catalogue of built-in effects and the running slots in start order. It
// starts and stops slots and follows the slots other clients start, stop or change through the
// back end's events.
import * as bridge from '../bridge/commands';
import { listen } from '../bridge/events';
import { reportError } from '../bridge/report';
import type { UnlistenFn } from '../bridge/ipc';
import { documentChanged } from './document-changes';
import {
  SCRIPT_EDITOR_EXAMPLE,
  builtInDefinition,
  parameterHeader,
  scriptDefinition,
  slotsSurviving,
  type ActiveSlot,
  type CatalogueEntry,
  type EffectDefinition,
  type ParameterDefinition,
  type SlotSnapshot,
} from '../model/effect-definitions';
import { editorScriptDefinition } from '../model/script-editor';

interface StartedPayload {
  slot_id: string;
  effect_id: string;
  target_fixture_ids?: string[] | null;
  source_code?: string | null;
}

export class EffectsStore {
  available = $state.raw<CatalogueEntry[]>([]);
  /** Running slots in start order, by slot id. */
  active_slots = $state.raw<Map<string, ActiveSlot>>(new Map());
  selected_slot_id = $state<string | null>(null);
  parameter_version = $state(0);
  script_parameters = $state.raw<ParameterDefinition[]>([]);
  script_editor_code = $state(SCRIPT_EDITOR_EXAMPLE);
  script_editor_params = $state.raw<ParameterDefinition[]>([]);
  /** The slot the script editor started last: only its runtime errors point at the editor's lines. */
  script_editor_slot_id = $state<string | null>(null);

  private unlisteners: UnlistenFn[] = [];
  /** While a sync runs: the slots stopped meanwhile (null: all), which its answer must not bring back. */
  private stoppedDuringSync: Set<string | null> | null = null;

  constructor(private readonly now: () => string = () => new Date().toISOString()) {}

  // --- Derived ---

  get slots(): ActiveSlot[] {
    return [...this.active_slots.values()];
  }
  private get selectedOrFirst(): ActiveSlot | undefined {
    return (this.selected_slot_id ? this.active_slots.get(this.selected_slot_id) : undefined) ?? this.slots[0];
  }
  get active_effect_id(): string | null {
    return this.selectedOrFirst?.effect_id ?? null;
  }
  get target_fixture_ids(): string[] | null {
    const selected = this.selected_slot_id ? this.active_slots.get(this.selected_slot_id) : undefined;
    return selected ? selected.target_fixture_ids : null;
  }
  get active_parameters(): ParameterDefinition[] {
    return this.selectedOrFirst?.effect_definition.parameter ?? [];
  }

  // --- Life cycle ---

  async init(): Promise<void> {
    await this.load();
    // Listening before the sync: a slot another client starts meanwhile arrives as an event, or is
    // in the sync's answer, or both (each adds only what it does not know).
    this.destroy();
    this.unlisteners = [
      listen<StartedPayload>('effekt-gestartet', ({ payload }) => void this.onStarted(payload)),
      listen<{ slot_id?: string | null } | null>('effekt-gestoppt', ({ payload }) => this.onStopped(payload)),
      listen<{ slot_id: string; parameter_id: string; value: unknown }>('parameter-geaendert', ({ payload }) => this.onParameter(payload)),
    ];
    await this.syncFromBackend();
  }

  destroy(): void {
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
  }

  async load(): Promise<void> {
    try {
      const rows = await bridge.listEffects();
      this.available = rows.map((row) => ({ id: row.id, name: row.name, description: row.beschreibung }));
    } catch (error) {
      reportError('effects.load', error);
    }
  }

  /** The parameter definitions of a built-in effect; none when the back end cannot say. */
  async parametersOf(effectId: string): Promise<ParameterDefinition[]> {
    try {
      const list = await bridge.getEffectParameters(effectId);
      return Array.isArray(list) ? (list as ParameterDefinition[]) : [];
    } catch {
      return [];
    }
  }

  // --- Slots ---

  /** Starts a built-in effect; an empty target list means all fixtures. Answers the slot id. */
  async start(effectId: string, targetFixtureIds?: string[] | null): Promise<string> {
    const targets = targetFixtureIds && targetFixtureIds.length > 0 ? [...targetFixtureIds] : null;
    if (targets) await bridge.applyDeviceConfig();
    const slotId = await bridge.startEffect(effectId, targets);
    const parameter = await this.parametersOf(effectId);
    this.addSlot(
      {
        slot_id: slotId,
        effect_id: effectId,
        target_fixture_ids: targets,
        effect_definition: builtInDefinition(effectId, this.catalogueEntry(effectId), parameter, this.now()),
        parameter_values: {},
      },
      targets,
    );
    return slotId;
  }

  /** Starts a slot of a loaded project and sends its kept parameter values after the start. */
  async restoreSlot(effectId: string, targetFixtureIds: string[] | null, values: Record<string, unknown>): Promise<string> {
    const slotId = await this.start(effectId, targetFixtureIds);
    const kept: Record<string, unknown> = {};
    for (const [parameterId, value] of Object.entries(values ?? {})) {
      try {
        await bridge.setParameter(slotId, parameterId, JSON.stringify(value));
        kept[parameterId] = value;
      } catch (error) {
        reportError('effects.restoreSlot', error);
      }
    }
    const slot = this.active_slots.get(slotId);
    if (slot && Object.keys(kept).length > 0) this.replaceSlot({ ...slot, parameter_values: { ...slot.parameter_values, ...kept } });
    return slotId;
  }

  /**
   * Starts a script slot from a stored definition (a preset's) with its values; an empty target list
   * means all fixtures. Answers the slot id; the script's parameters become the editor's.
   */
  async startScript(definition: EffectDefinition, targetFixtureIds: string[] | null, values: Record<string, unknown>): Promise<string> {
    const targets = targetFixtureIds && targetFixtureIds.length > 0 ? [...targetFixtureIds] : null;
    const computation = definition.computation as { source_code?: string };
    const slotId = await bridge.startLuaEffect(String(computation.source_code ?? ''), {
      name: definition.metadata?.name ?? '',
      parameterJson: definition.parameter?.length ? JSON.stringify(definition.parameter) : null,
      targetFixtureIds: targets,
      initialParameterJson: Object.keys(values).length > 0 ? JSON.stringify(values) : null,
    });
    this.addSlot({ slot_id: slotId, effect_id: definition.id, target_fixture_ids: targets, effect_definition: definition, parameter_values: { ...values } }, targets);
    this.script_parameters = definition.parameter ?? [];
    return slotId;
  }

  /**
   * Runs the script editor's code on the targets (none: all fixtures) with its parameters and their
   * initial values; the new slot replaces running ones as the engine does. Answers the slot id.
   */
  async startEditorScript(
    sourceCode: string,
    parameters: ParameterDefinition[],
    targetFixtureIds: string[] | null,
    values: Record<string, unknown>,
    nowMs: number = Date.now(),
    /** The library name of the script, when it has one. */
    name?: string,
  ): Promise<string> {
    const targets = targetFixtureIds && targetFixtureIds.length > 0 ? [...targetFixtureIds] : null;
    if (targets) await bridge.applyDeviceConfig();
    const slotId = await bridge.startLuaEffect(sourceCode, {
      name: null,
      parameterJson: parameters.length > 0 ? JSON.stringify(parameters) : null,
      targetFixtureIds: targets,
      initialParameterJson: Object.keys(values).length > 0 ? JSON.stringify(values) : null,
    });
    this.addSlot(
      {
        slot_id: slotId,
        effect_id: 'lua',
        target_fixture_ids: targets,
        effect_definition: editorScriptDefinition(sourceCode, parameters, nowMs, name),
        parameter_values: { ...values },
      },
      targets,
    );
    this.script_editor_slot_id = slotId;
    return slotId;
  }

  /** The editor's running slot takes the name its script was saved under, when it runs that code. */
  nameEditorSlot(name: string, sourceCode: string): void {
    const slot = this.script_editor_slot_id ? this.active_slots.get(this.script_editor_slot_id) : undefined;
    if (!slot || (slot.effect_definition.computation as { source_code?: unknown }).source_code !== sourceCode) return;
    const definition = slot.effect_definition;
    this.replaceSlot({ ...slot, effect_definition: { ...definition, metadata: { ...definition.metadata, name } } });
  }

  /** Sends each value to the slot, in order; once all went through, they are the slot's values. */
  async applyValues(slotId: string, values: Record<string, unknown>): Promise<void> {
    for (const [parameterId, value] of Object.entries(values)) await bridge.setParameter(slotId, parameterId, JSON.stringify(value));
    const slot = this.active_slots.get(slotId);
    if (slot) this.replaceSlot({ ...slot, parameter_values: { ...values } });
  }

  async stop(slotId?: string | null): Promise<void> {
    try {
      await bridge.stopEffect(slotId ?? null);
    } catch (error) {
      reportError('effects.stop', error);
      return;
    }
    this.dropSlot(slotId ?? null);
  }

  async removeFixturesFromSlots(ids: string[]): Promise<void> {
    const removed = new Set(ids);
    for (const slot of this.slots) {
      if (slot.target_fixture_ids === null) continue;
      const rest = slot.target_fixture_ids.filter((id) => !removed.has(id));
      if (rest.length === slot.target_fixture_ids.length) continue;
      if (rest.length === 0) {
        await this.stop(slot.slot_id);
        continue;
      }
      try {
        await bridge.updateTargetFixtures(slot.slot_id, rest);
      } catch (error) {
        reportError('effects.removeFixturesFromSlots', error);
        continue;
      }
      this.replaceSlot({ ...slot, target_fixture_ids: rest });
    }
  }

  async changeParameter(parameterId: string, value: unknown): Promise<void> {
    const slotId = this.selected_slot_id;
    if (!slotId) return;
    await bridge.setParameter(slotId, parameterId, JSON.stringify(value));
    const slot = this.active_slots.get(slotId);
    if (slot) this.replaceSlot({ ...slot, parameter_values: { ...slot.parameter_values, [parameterId]: value } });
  }

  /**
   * Whether the render loop runs any live slot now, whoever started it: a script another page or an
   * MCP client started is not among this store's slots. This store's slots when the back end cannot
   * say.
   */
  async anyRunning(): Promise<boolean> {
    try {
      const running = await bridge.getActiveEffects();
      return Array.isArray(running) && running.length > 0;
    } catch (error) {
      reportError('effects.anyRunning', error);
      return this.active_slots.size > 0;
    }
  }

  /** Takes over the running built-in slots once at start; scripts are left out. */
  async syncFromBackend(): Promise<void> {
    const stopped = new Set<string | null>();
    this.stoppedDuringSync = stopped;
    try {
      const running = await bridge.getActiveEffects();
      if (!Array.isArray(running) || running.length === 0) return;
      const found: ActiveSlot[] = [];
      for (const slot of running) {
        if (this.active_slots.has(slot.slot_id)) continue;
        const entry = this.catalogueEntry(slot.effect_id);
        if (!entry) continue;
        const parameter = await this.parametersOf(slot.effect_id);
        found.push({
          slot_id: slot.slot_id,
          effect_id: slot.effect_id,
          target_fixture_ids: slot.target_fixture_ids ?? null,
          effect_definition: builtInDefinition(slot.effect_id, entry, parameter, this.now()),
          parameter_values: { ...(slot.parameter ?? {}) },
        });
      }
      // Events may have added or stopped slots while this ran: the answer adds only slots still
      // unknown and not stopped since it was asked for.
      if (stopped.has(null)) return;
      const next = new Map(this.active_slots);
      for (const slot of found) if (!next.has(slot.slot_id) && !stopped.has(slot.slot_id)) next.set(slot.slot_id, slot);
      this.active_slots = next;
      if (!this.selected_slot_id || !next.has(this.selected_slot_id)) this.selected_slot_id = next.keys().next().value ?? null;
    } catch (error) {
      reportError('effects.syncFromBackend', error);
    } finally {
      if (this.stoppedDuringSync === stopped) this.stoppedDuringSync = null;
    }
  }

  snapshotAllSlots(): SlotSnapshot[] {
    return this.slots.map((slot) => ({
      effect_definition: slot.effect_definition,
      parameter: { ...slot.parameter_values },
      target_fixture_ids: slot.target_fixture_ids,
    }));
  }

  /** The slots as the project document keeps them. */
  documentSlots(): { slot_id: string; effect_id: string; target_fixture_ids: string[] | null; parameter_values: Record<string, unknown> }[] {
    return this.slots.map((slot) => ({
      slot_id: slot.slot_id,
      effect_id: slot.effect_id,
      target_fixture_ids: slot.target_fixture_ids,
      parameter_values: { ...slot.parameter_values },
    }));
  }

  // --- Other clients ---

  private async onStarted(payload: StartedPayload | null): Promise<void> {
    if (!payload || typeof payload.slot_id !== 'string' || this.active_slots.has(payload.slot_id)) return;
    const targets = Array.isArray(payload.target_fixture_ids) ? [...payload.target_fixture_ids] : null;
    let definition;
    if (typeof payload.source_code === 'string') {
      const parameter = parameterHeader(payload.source_code);
      definition = scriptDefinition(payload.effect_id, payload.source_code, parameter, this.now());
      this.script_editor_code = payload.source_code;
      this.script_editor_params = parameter;
      this.script_parameters = parameter;
    } else {
      definition = builtInDefinition(payload.effect_id, this.catalogueEntry(payload.effect_id), await this.parametersOf(payload.effect_id), this.now());
    }
    if (this.active_slots.has(payload.slot_id)) return;
    this.addSlot(
      { slot_id: payload.slot_id, effect_id: payload.effect_id, target_fixture_ids: targets, effect_definition: definition, parameter_values: {} },
      targets,
    );
  }

  private onStopped(payload: { slot_id?: string | null } | null): void {
    const slotId = payload?.slot_id ?? null;
    this.stoppedDuringSync?.add(slotId);
    if (slotId !== null && !this.active_slots.has(slotId)) return;
    this.dropSlot(slotId);
  }

  private onParameter(payload: { slot_id: string; parameter_id: string; value: unknown } | null): void {
    const slot = payload ? this.active_slots.get(payload.slot_id) : undefined;
    if (!payload || !slot) return;
    const before = JSON.stringify(slot.parameter_values[payload.parameter_id]);
    this.replaceSlot({ ...slot, parameter_values: { ...slot.parameter_values, [payload.parameter_id]: payload.value } }, before !== JSON.stringify(payload.value));
    this.parameter_version++;
  }

  // --- Internals ---

  private catalogueEntry(effectId: string): CatalogueEntry | undefined {
    return this.available.find((entry) => entry.id === effectId);
  }

  private addSlot(slot: ActiveSlot, targets: string[] | null): void {
    const next = new Map<string, ActiveSlot>();
    for (const kept of slotsSurviving(this.slots, targets)) next.set(kept.slot_id, kept);
    next.set(slot.slot_id, slot);
    this.active_slots = next;
    this.selected_slot_id = slot.slot_id;
    documentChanged();
  }

  private replaceSlot(slot: ActiveSlot, changed = true): void {
    const next = new Map(this.active_slots);
    next.set(slot.slot_id, slot);
    this.active_slots = next;
    if (changed) documentChanged();
  }

  private dropSlot(slotId: string | null): void {
    if (this.active_slots.size === 0) return;
    if (slotId === null) {
      this.active_slots = new Map();
      this.selected_slot_id = null;
    } else {
      const next = new Map(this.active_slots);
      next.delete(slotId);
      this.active_slots = next;
      if (this.selected_slot_id === slotId) this.selected_slot_id = next.keys().next().value ?? null;
    }
    documentChanged();
  }
}

export const effects = new EffectsStore();
