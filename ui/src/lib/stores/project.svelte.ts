// The project store: assembles the project document from the other stores, saves and opens it,
// runs the autosave and keeps the recent list. It counts every change of what the document holds
// (through `documentChanged`), except while a document is being distributed.
//
// Paths come only from the caller: a dialog, the recent list, the file given on the command line or
// a confirmed deep link. The store never makes one up.
//
// A reload of the page loses nothing the studio still holds: before the page goes, the tab's session
// storage keeps the project's name, file and changed mark (and the sequence, which the back end
// cannot hand back, with whether it was ever sent, the studio's revision it was made from and the
// changes the studio had not confirmed), tagged with the studio start; the next page of the same
// studio start takes them back, and the canvas from the back end, before anything could place
// fixtures anew. A sequence never sent stays the page's own after the reload too; one that was
// sent is not put over a change the studio took while the page reloaded.
import * as bridge from '../bridge/commands';
import { PROJECT_FILTER, openDialog, saveDialog } from '../bridge/plugins';
import { listen } from '../bridge/events';
import { messageOf, reportError, reportInfo } from '../bridge/report';
import { fill } from '../i18n/format';
import { FRAME_TEXTS } from '../i18n/frame';
import { i18n } from './i18n.svelte';
import { notices } from './notices.svelte';
import { studioStart } from '../bridge/transport';
import { browserStorage, readJson, sessionStorage, writeItem, type KeyValueStorage } from '../storage';
import { audio as audioStore, type AudioStore } from './audio.svelte';
import { cues as cueBridge, type CueBridge } from './cues';
import { devices as devicesStore, type DevicesStore } from './devices.svelte';
import type { Device } from '../model/device-math';
import { onDocumentChange } from './document-changes';
import { effects as effectsStore, type EffectsStore } from './effects.svelte';
import { layout as layoutStore, type LayoutStore } from './layout.svelte';
import { presets as presetsStore, type PresetsStore } from './presets.svelte';
import {
  DEFAULT_PROJECT_NAME,
  JOINED_WINDOW_TITLE,
  RELOAD_RECORD_KEY,
  TARGET_FPS_KEY,
  activeSequenceOf,
  assembleDocument,
  documentFault,
  joinedShowElsewhere,
  projectNameFromPath,
  readRecentList,
  readReloadRecord,
  saveAsDefaultPath,
  selectedIdsOf,
  storedTargetFps,
  windowTitle,
  withRecent,
  type ProjectDocument,
  type RecentProject,
  type ReloadRecord,
} from '../model/project-document';
import { sequencer as sequencerStore, type SequencerStore } from './sequencer.svelte';

export interface ProjectStores {
  devices: DevicesStore;
  effects: EffectsStore;
  sequencer: SequencerStore;
  layout: LayoutStore;
  presets: PresetsStore;
  cues: CueBridge;
  audio: AudioStore;
  storage: KeyValueStorage | null;
  /** The tab's session storage, for what a reload keeps; none keeps nothing. */
  session?: KeyValueStorage | null;
  /** The tag of the studio start the page talks to. */
  studio?: () => string | null;
  now?: () => string;
  /** Tells the user that the back end refused a save or an autosave, in its words; none tells nobody. */
  tellRefused?: (what: RefusedWrite, message: string) => void;
}

/** What the back end refused to write: the project file (Save, Save As) or the autosave copy. */
export type RefusedWrite = 'save' | 'autosave';

export const AUTOSAVE_INTERVAL_MS = 60000;

export class ProjectStore {
  name = $state(DEFAULT_PROJECT_NAME);
  file_path = $state<string | null>(null);
  saved_at = $state<string | null>(null);
  has_changes = $state(false);
  is_loading = $state(false);
  autosave_enabled = $state(true);
  autosave_interval_ms = $state(AUTOSAVE_INTERVAL_MS);
  recent_projects = $state.raw<RecentProject[]>([]);
  /**
   * The page joined a studio whose show another window opened: what it holds is its own default,
   * so it neither autosaves nor saves it, and names no project as the studio's.
   */
  joined = $state(false);

  private changeCounter = 0;
  private savedCounter = 0;
  private loadingDepth = 0;
  private createdAt: string | null = null;
  // Set once the page opened, started or took over the project; joining is decided before that only.
  private settled = false;
  private autosaveTimer: ReturnType<typeof setInterval> | null = null;
  // The autosave refusal last told: told again only once it changes or an autosave went through,
  // so a copy refused each minute does not bring the same notice each minute.
  private autosaveRefusal: string | null = null;
  private readonly now: () => string;

  constructor(private readonly stores: ProjectStores) {
    this.now = stores.now ?? (() => new Date().toISOString());
    onDocumentChange(() => {
      if (this.loadingDepth === 0) this.markChanged();
    });
  }

  get window_title(): string {
    return this.joined ? JOINED_WINDOW_TITLE : windowTitle(this.name, this.has_changes);
  }

  /**
   * Follows the render loop's report of the loaded sequence, to tell whether the page joined a show,
   * and hands it to the sequence store, which asks before replacing a show and notes a replaced one.
   */
  followStudio(): () => void {
    return listen<{ sequence_id?: unknown } | null>('sequence-state', ({ payload }) => this.onStudioSequence(payload?.sequence_id));
  }

  onStudioSequence(studioSequenceId: unknown): void {
    const { sequencer } = this.stores;
    sequencer.noteStudioSequence(studioSequenceId);
    if (this.settled) return;
    // A page that follows the studio's show shows it, but the project is another window's still.
    const own = sequencer.sequence !== null && !sequencer.local_only && !sequencer.follows_studio;
    const joined = joinedShowElsewhere(studioSequenceId, { id: sequencer.sequence?.id ?? null, sent: own });
    if (joined === false) this.settle();
    else if (joined) this.joined = true;
  }

  markChanged(): void {
    this.changeCounter++;
    this.has_changes = this.changeCounter !== this.savedCounter;
  }

  rename(name: string): void {
    if (name === this.name) return;
    this.name = name;
    this.markChanged();
  }

  /** The document as it stands at the moment of the call. */
  assemble(): ProjectDocument {
    const { devices, effects, sequencer, layout, presets, audio, storage } = this.stores;
    return assembleDocument({
      name: this.name,
      created_at: this.createdAt,
      now: this.now(),
      devices: devices.devices,
      sequence: sequencer.sanitizedSequence(),
      active_effect_id: effects.active_effect_id,
      active_slots: effects.documentSlots(),
      zoom_level: sequencer.zoom_level,
      scroll_offset: sequencer.scroll_offset,
      selected_segment_ids: sequencer.selected_segment_ids,
      led_layout: layout.snapshot(),
      presets: presets.storedForm(),
      target_fps: storedTargetFps(storage),
      audio: { device: audio.selected_device, gain: audio.gain, agc: audio.agc },
    });
  }

  async newProject(): Promise<void> {
    const { devices, effects, sequencer, layout, presets, cues, audio, storage } = this.stores;
    await this.whileLoading(async () => {
      await effects.stop(null);
      devices.setDevices([], 'never');
      await ignore(bridge.setProjectDevices('[]'));
      await sequencer.unload();
      sequencer.zoom_level = 0.05;
      sequencer.scroll_offset = 0;
      layout.reset();
      layout.vorschau_sichtbar = true;
      await ignore(bridge.clearPresets());
      presets.clearLocal();
      await cues.push();
      writeItem(storage, TARGET_FPS_KEY, '60');
      await ignore(bridge.setTargetFps(60));
      await audio.stop();
    });
    this.name = DEFAULT_PROJECT_NAME;
    this.file_path = null;
    this.saved_at = null;
    this.createdAt = null;
    this.resetCounters();
    this.settle();
  }

  save(): Promise<boolean> {
    if (this.refusesSave()) return Promise.resolve(false);
    return this.file_path ? this.saveToPath(this.file_path) : this.saveAs();
  }

  async saveAs(): Promise<boolean> {
    if (this.refusesSave()) return false;
    let path: string | null;
    try {
      path = await saveDialog({ defaultPath: saveAsDefaultPath(this.name, this.file_path), filters: [PROJECT_FILTER] });
    } catch (error) {
      reportError('project.save', error);
      return false;
    }
    if (!path) return false;
    return this.saveToPath(path, projectNameFromPath(path) ?? this.name);
  }

  async open(): Promise<boolean> {
    let path: string | null;
    try {
      path = await openDialog({ filters: [PROJECT_FILTER] });
    } catch (error) {
      reportError('project.load', error);
      return false;
    }
    return path ? this.loadFromPath(path) : false;
  }

  async loadFromPath(path: string): Promise<boolean> {
    let document: ProjectDocument;
    try {
      document = await bridge.loadProject<ProjectDocument>(path);
      const fault = documentFault(document);
      if (fault) throw new Error(fault);
    } catch (error) {
      reportError('project.load', error);
      return false;
    }
    try {
      await this.distribute(document);
    } catch (error) {
      reportError('project.load', error);
      return false;
    }
    this.file_path = path;
    this.resetCounters();
    this.settle();
    await this.remember(path, document.metadata.name);
    return true;
  }

  startAutosave(): void {
    this.stopAutosave();
    if (!this.autosave_enabled) return;
    this.autosaveTimer = setInterval(() => void this.autosaveTick(), this.autosave_interval_ms);
  }

  stopAutosave(): void {
    if (this.autosaveTimer !== null) clearInterval(this.autosaveTimer);
    this.autosaveTimer = null;
  }

  /** One autosave step: with changes, the document goes to the autosave copy. */
  async autosaveTick(): Promise<void> {
    if (!this.has_changes || this.joined) return;
    try {
      await bridge.projectAutosave(JSON.stringify(this.assemble()));
      this.autosaveRefusal = null;
    } catch (error) {
      reportError('project.autosave', error);
      const message = messageOf(error);
      if (message !== this.autosaveRefusal) this.stores.tellRefused?.('autosave', message);
      this.autosaveRefusal = message;
    }
  }

  async initializeRecentProjects(): Promise<void> {
    try {
      this.recent_projects = readRecentList(await bridge.loadRecentProjects<unknown>());
    } catch {
      this.recent_projects = [];
    }
  }

  /** Writes what a reload keeps; called as the page goes. */
  rememberForReload(): void {
    const studio = this.stores.studio?.() ?? null;
    if (studio === null) return;
    const { sequencer } = this.stores;
    const history = sequencer.historyForReload();
    const record: ReloadRecord = {
      studio,
      name: this.name,
      file_path: this.file_path,
      saved_at: this.saved_at,
      created_at: this.createdAt,
      has_changes: this.has_changes,
      sequence: sequencer.sanitizedSequence(),
      sequence_local: sequencer.local_only,
      sequence_basis: history.basis,
      sequence_unsent: history.unsent,
      sequence_base: history.base,
      sequence_kept: sequencer.keptForReload(),
      sequence_follows: sequencer.follows_studio,
      zoom_level: sequencer.zoom_level,
      scroll_offset: sequencer.scroll_offset,
      selected_segment_ids: [...sequencer.selected_segment_ids],
    };
    writeItem(this.stores.session ?? null, RELOAD_RECORD_KEY, JSON.stringify(record));
  }

  /**
   * Takes back, at the page's start, what the page of the same studio start kept before its reload,
   * and the canvas the back end holds; a record of another start is ignored.
   */
  resume(): Promise<void> {
    const { layout, sequencer, session } = this.stores;
    return this.whileLoading(async () => {
      const record = readReloadRecord(readJson(session ?? null, RELOAD_RECORD_KEY), this.stores.studio?.() ?? null);
      if (record) {
        this.settle();
        this.name = record.name;
        this.file_path = record.file_path;
        this.saved_at = record.saved_at;
        this.createdAt = record.created_at;
        if (record.sequence) {
          sequencer.adopt(record.sequence, record.sequence_local, {
            basis: record.sequence_basis,
            unsent: record.sequence_unsent,
            base: record.sequence_base,
          }, record.sequence_follows);
          if (record.sequence_kept) sequencer.keepAside(record.sequence_kept);
        }
        sequencer.zoom_level = record.zoom_level;
        sequencer.scroll_offset = record.scroll_offset;
        sequencer.selected_segment_ids = record.selected_segment_ids;
      }
      await layout.syncFromBackend();
      this.resetCounters();
      if (record?.has_changes) this.markChanged();
    });
  }

  // --- Internals ---

  private settle(): void {
    this.settled = true;
    this.joined = false;
  }

  /** A joined page's document would replace the show in a file with the page's default. */
  private refusesSave(): boolean {
    if (this.joined) reportInfo('project.save', 'refused: the studio holds a show this page did not open');
    return this.joined;
  }

  private async saveToPath(path: string, name = this.name): Promise<boolean> {
    const previousName = this.name;
    this.name = name;
    const counterAtSave = this.changeCounter;
    let document: ProjectDocument;
    try {
      document = this.assemble();
      await bridge.saveProject(JSON.stringify(document), path);
    } catch (error) {
      this.name = previousName;
      reportError('project.save', error);
      this.stores.tellRefused?.('save', messageOf(error));
      return false;
    }
    this.file_path = path;
    this.saved_at = document.metadata.saved_at;
    this.createdAt = document.metadata.created_at;
    this.savedCounter = counterAtSave;
    this.has_changes = this.changeCounter !== this.savedCounter;
    await this.remember(path, name);
    await ignore(bridge.deleteProjectAutosave());
    return true;
  }

  /** The twelve steps, each awaited; the document was checked before the first. */
  private distribute(document: ProjectDocument): Promise<void> {
    const { devices, effects, sequencer, layout, presets, audio, storage } = this.stores;
    return this.whileLoading(async () => {
      const list = (document.devices ?? []) as Device[];
      devices.setDevices(list, 'never');
      await bridge.setProjectDevices(JSON.stringify(list));

      if (document.led_layout) await ignore(bridge.setLedLayout(JSON.stringify(document.led_layout)));

      await ignore(devices.applyConfig());

      const sequence = activeSequenceOf(document);
      // Opening a project replaces the studio's whole state by the user's choice: no question.
      if (sequence) await sequencer.loadSequence(sequence, false);
      else await sequencer.unload();

      sequencer.zoom_level = typeof document.ui_state.zoom_level === 'number' ? document.ui_state.zoom_level : 0.05;
      sequencer.scroll_offset = typeof document.ui_state.scroll_offset === 'number' ? document.ui_state.scroll_offset : 0;
      sequencer.selected_segment_ids = selectedIdsOf(document.ui_state);

      const slots = Array.isArray(document.effect.active_slots) ? document.effect.active_slots : [];
      if (slots.length > 0) {
        for (const slot of slots) {
          if (!slot || typeof slot.effect_id !== 'string') continue;
          const targets = Array.isArray(slot.target_fixture_ids) ? slot.target_fixture_ids : null;
          await effects.restoreSlot(slot.effect_id, targets, slot.parameter_values ?? {}).catch(() => {});
        }
      } else if (typeof document.effect.active_effect_id === 'string' && document.effect.active_effect_id !== '') {
        await effects.start(document.effect.active_effect_id, null).catch(() => {});
      }

      layout.restore(document.led_layout);

      const stored = Array.isArray(document.voreinstellungen) ? document.voreinstellungen : [];
      if (stored.length > 0) {
        // The studio leaves out a preset over the bounds a saved preset is held to and writes the
        // others; it names those left out, and the person is told. A refused write keeps the file,
        // and the opening goes on with the rest of the project.
        try {
          const leftOut = await bridge.writePresets(JSON.stringify({ version: 2, voreinstellungen: stored }));
          if (typeof leftOut === 'string' && leftOut !== '') notices.error(leftOut);
        } catch (error) {
          reportError('project.presets', error);
          notices.error(messageOf(error));
        }
        await presets.load();
      } else {
        await bridge.clearPresets();
        presets.clearLocal();
      }

      const fps = typeof document.target_fps === 'number' ? document.target_fps : 60;
      writeItem(storage, TARGET_FPS_KEY, String(fps));
      await ignore(bridge.setTargetFps(fps));

      // The capture starts first: the back end refuses gain and AGC without one.
      const settings = document.audio_settings;
      if (settings) {
        if (typeof settings.device === 'string' && settings.device !== '') await audio.start(settings.device).catch(() => {});
        if (typeof settings.gain === 'number' && settings.gain !== 1) await audio.setGain(settings.gain);
        if (settings.agc === true) await audio.setAgc(true);
      }

      this.name = typeof document.metadata.name === 'string' ? document.metadata.name : DEFAULT_PROJECT_NAME;
      this.saved_at = typeof document.metadata.saved_at === 'string' ? document.metadata.saved_at : null;
      this.createdAt = typeof document.metadata.created_at === 'string' ? document.metadata.created_at : this.saved_at;

      await ignore(bridge.setLedLayout(JSON.stringify(layout.snapshot())));
      await ignore(devices.applyConfig());
    });
  }

  private async whileLoading(run: () => Promise<void>): Promise<void> {
    this.loadingDepth++;
    this.is_loading = true;
    try {
      await run();
    } finally {
      this.loadingDepth--;
      if (this.loadingDepth === 0) this.is_loading = false;
    }
  }

  private resetCounters(): void {
    this.changeCounter = 0;
    this.savedCounter = 0;
    this.has_changes = false;
  }

  private async remember(path: string, name: string): Promise<void> {
    this.recent_projects = withRecent(this.recent_projects, path, name, this.now());
    await ignore(bridge.saveRecentProjects(JSON.stringify(this.recent_projects)));
  }
}

/** Awaits a call whose failure the caller does not act on. */
function ignore(call: Promise<unknown>): Promise<void> {
  return call.then(
    () => {},
    () => {},
  );
}

export const project = new ProjectStore({
  devices: devicesStore,
  effects: effectsStore,
  sequencer: sequencerStore,
  layout: layoutStore,
  presets: presetsStore,
  cues: cueBridge,
  audio: audioStore,
  storage: browserStorage(),
  session: sessionStorage(),
  studio: studioStart,
  tellRefused: (what, message) => {
    const texts = FRAME_TEXTS[i18n.currentLanguage];
    notices.error(fill(what === 'save' ? texts.saveRefused : texts.autosaveRefused, { message }));
  },
});

devicesStore.slots = effectsStore;
