// The scripts view's state and actions, apart from its markup: the code and its parameter list
// (kept in the effects store), the status line, the error list, the new-parameter form, the save
// dialog and the toolbar's commands.
import * as bridge from '../../lib/bridge/commands';
import { FileDialogsUnavailableError, openDialog, saveDialog, type DialogFilter } from '../../lib/bridge/plugins';
import { messageOf, reportError } from '../../lib/bridge/report';
import { fill } from '../../lib/i18n/format';
import { SCRIPT_TEXTS, type ScriptTexts } from '../../lib/i18n/scripts';
import type { Texts } from '../../lib/i18n/de';
import { llmGuide } from '../../lib/llm-guide';
import type { ParameterDefinition } from '../../lib/model/effect-definitions';
import { ErrorList, cleanErrorMessage, errorLineOf } from '../../lib/model/script-errors';
import {
  EMPTY_PARAMETER_FORM,
  initialValues,
  newParameterDefinition,
  parseParamsHeader,
  writeParamsHeader,
  type NewParameterForm,
} from '../../lib/model/script-editor';
import type { EffectsStore } from '../../lib/stores/effects.svelte';
import type { ScriptLibraryStore } from '../../lib/stores/script-library.svelte';

export type StatusKind = 'bereit' | 'laden' | 'erfolg' | 'fehler';

/** The error contexts: keys of the `scripts` texts. */
export type ErrorContext =
  | 'errRuntime'
  | 'errExecute'
  | 'errValidate'
  | 'errLoad'
  | 'errHfxExport'
  | 'errHfxImport'
  | 'errSaveScript'
  | 'errUpdateScript'
  | 'errAddParam'
  | 'errRemoveParam'
  | 'errParamSync';

export interface ScriptsViewDeps {
  effects: EffectsStore;
  library: ScriptLibraryStore;
  /** The UI state's example hand-over (`selected_example_code`). */
  examples: { selected_example_code: string | null };
  /** The fixtures selected in the device tree. */
  selectedFixtureIds: () => string[];
  texts: () => Texts;
  language: () => 'de' | 'en';
  writeClipboard: (text: string) => Promise<void>;
  now?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
}

/** The guide button reads "Kopiert!" this long after a copy. */
export const COPIED_MS = 2000;

/**
 * A slot's runtime errors reach the back end's log at most once in this time, whatever their text:
 * a script whose message changes every frame would otherwise write a line per frame.
 */
export const RUNTIME_LOG_MS = 5000;

/** The payload of "script-error". */
export interface ScriptErrorPayload {
  slot_id?: string;
  message?: string;
}

export class ScriptsViewState {
  code = $state('');
  parameters = $state.raw<ParameterDefinition[]>([]);
  status = $state('');
  statusKind = $state<StatusKind>('bereit');
  errors = $state.raw(new ErrorList());
  /** The marked line, as a fresh record per report so that the same line is marked again. */
  errorMark = $state.raw<{ line: number | null } | null>(null);
  formOpen = $state(false);
  form = $state<NewParameterForm>({ ...EMPTY_PARAMETER_FORM });
  saveOpen = $state(false);
  saveAsNew = $state(false);
  saveName = $state('');
  saveDescription = $state('');
  guideCopied = $state(false);

  /** The last runtime message listed per slot, so that an error repeated every frame is listed once. */
  private lastRuntimeMessage = new Map<string, string>();
  /** When each slot's runtime error last went to the log. */
  private lastRuntimeLog = new Map<string, number>();
  private copies = 0;
  private readonly now: () => number;
  private readonly setTimer: (run: () => void, ms: number) => unknown;

  constructor(private readonly deps: ScriptsViewDeps) {
    this.now = deps.now ?? Date.now;
    this.setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.code = deps.effects.script_editor_code;
    this.parameters = deps.effects.script_editor_params;
    this.status = deps.texts().scripts.ready;
  }

  private get t(): Texts['scripts'] {
    return this.deps.texts().scripts;
  }
  private get tx(): ScriptTexts {
    return SCRIPT_TEXTS[this.deps.language()];
  }

  get busy(): boolean {
    return this.statusKind === 'laden';
  }
  get lineCount(): number {
    return this.code.split('\n').length;
  }

  setStatus(text: string, kind: StatusKind): void {
    this.status = text;
    this.statusKind = kind;
  }

  // --- Code and parameters ---

  private setCode(code: string): void {
    this.code = code;
    this.deps.effects.script_editor_code = code;
  }

  private setParameters(list: ParameterDefinition[]): void {
    this.parameters = list;
    this.deps.effects.script_editor_params = list;
    this.deps.effects.script_parameters = list;
  }

  /** An edit in the editor: the header is read again; a non-empty list that differs becomes the list. */
  editCode(code: string): void {
    this.setCode(code);
    try {
      const list = parseParamsHeader(code);
      if (list.length > 0 && JSON.stringify(list) !== JSON.stringify(this.parameters)) this.setParameters(list);
    } catch (error) {
      this.report('errParamSync', error);
    }
  }

  /** The store's code changed from outside (the library, a slot, an MCP client): the view takes it. */
  takeExternalCode(code: string): void {
    if (code === this.code) return;
    this.code = code;
    const header = parseParamsHeader(code);
    this.setParameters(header.length > 0 ? header : this.deps.effects.script_editor_params);
    this.setStatus(this.t.scriptExternallyLoaded, 'erfolg');
  }

  /** An example or library script was chosen in the browser panel. */
  takeExample(code: string): void {
    try {
      const { library } = this.deps;
      this.setCode(code);
      const header = parseParamsHeader(code);
      const active = library.active_script;
      const fromLibrary = active && active.source_code === code && header.length === 0 && Array.isArray(active.parameter) ? active.parameter : null;
      this.setParameters(fromLibrary ?? header);
      this.deps.examples.selected_example_code = null;
      if (active && active.source_code !== code) library.active_script_id = null;
      const still = library.active_script;
      const count = this.parameters.length;
      this.setStatus(
        still ? fill(this.tx.quotedLoaded, { name: still.name }) : this.t.exampleLoaded + (count > 0 ? fill(this.tx.parameterCount, { count }) : ''),
        'erfolg',
      );
    } catch (error) {
      this.report('errLoad', error);
    }
  }

  openForm(): void {
    this.formOpen = true;
  }
  closeForm(): void {
    this.formOpen = false;
  }

  addParameter(): void {
    try {
      const made = newParameterDefinition(this.form, this.parameters);
      if (!made.ok) {
        this.setStatus(this.t[made.refusal], 'fehler');
        return;
      }
      const list = [...this.parameters, made.definition];
      this.setParameters(list);
      this.setCode(writeParamsHeader(this.code, list));
      this.form = { ...EMPTY_PARAMETER_FORM };
      this.formOpen = false;
      this.setStatus(fill(this.tx.parameterAdded, { name: String(made.definition.name) }), 'erfolg');
    } catch (error) {
      this.report('errAddParam', error);
    }
  }

  removeParameter(id: string): void {
    try {
      const removed = this.parameters.find((parameter) => parameter.id === id);
      if (!removed) return;
      const list = this.parameters.filter((parameter) => parameter.id !== id);
      this.setParameters(list);
      this.setCode(writeParamsHeader(this.code, list));
      this.setStatus(fill(this.tx.parameterRemoved, { name: String(removed.name ?? id) }), 'erfolg');
    } catch (error) {
      this.report('errRemoveParam', error);
    }
  }

  // --- Errors ---

  /**
   * Lists "[context] message" and shows it as the status. `marks` says whether the error is about
   * the editor's script: only then does its line become the marked line.
   */
  report(context: ErrorContext, error: unknown, marks = true, logs = true): void {
    const raw = messageOf(error);
    const contextText = this.t[context];
    const entry = `[${contextText}] ${cleanErrorMessage(raw, this.t.line)}`;
    this.errors = this.errors.with(entry, context);
    this.setStatus(entry, 'fehler');
    if (marks) this.errorMark = { line: errorLineOf(raw) };
    if (logs) reportError(`scripts.${contextText}`, raw);
  }

  /**
   * A "script-error" event: a message that differs from the slot's last one is listed (so two failing
   * slots do not take turns flooding the list); only the slot the editor started marks a line.
   */
  onScriptError(payload: ScriptErrorPayload | null): void {
    const message = payload?.message;
    if (typeof message !== 'string') return;
    const slotId = typeof payload?.slot_id === 'string' ? payload.slot_id : '';
    if (this.lastRuntimeMessage.get(slotId) === message) return;
    this.lastRuntimeMessage.set(slotId, message);
    const own = slotId !== '' && slotId === this.deps.effects.script_editor_slot_id;
    const now = this.now();
    const logged = this.lastRuntimeLog.get(slotId);
    const logs = logged === undefined || now - logged >= RUNTIME_LOG_MS;
    if (logs) this.lastRuntimeLog.set(slotId, now);
    this.report('errRuntime', message, own, logs);
  }

  clearErrors(): void {
    this.errors = this.errors.cleared();
    this.errorMark = { line: null };
  }

  // --- Toolbar ---

  async execute(): Promise<void> {
    this.setStatus(this.t.scriptExecuting, 'laden');
    this.lastRuntimeMessage.clear();
    try {
      const selected = this.deps.selectedFixtureIds();
      await this.deps.effects.startEditorScript(
        this.code,
        this.parameters,
        selected.length > 0 ? selected : null,
        initialValues(this.parameters),
        this.now(),
        this.deps.library.active_script?.name,
      );
      this.setStatus(this.t.scriptRunning, 'erfolg');
      this.errorMark = { line: null };
    } catch (error) {
      this.report('errExecute', error);
    }
  }

  async validate(): Promise<void> {
    this.setStatus(this.t.validating, 'laden');
    try {
      await bridge.validateLuaScript(this.code);
      this.setStatus(this.t.validationSuccess, 'erfolg');
      // Earlier validation errors are about a text that no longer fails; their lines moved too.
      this.errors = this.errors.without('errValidate');
      this.errorMark = { line: null };
    } catch (error) {
      this.report('errValidate', error);
    }
  }

  private get filter(): DialogFilter {
    return { name: this.tx.hfxFilter, extensions: ['hfx'] };
  }

  async exportHfx(): Promise<void> {
    this.setStatus(this.tx.exporting, 'laden');
    try {
      const definition = await bridge.createHfxFromScript(
        this.t.defaultEffectName,
        this.t.defaultEffectDescription,
        this.code,
        this.parameters.length > 0 ? JSON.stringify(this.parameters) : null,
      );
      const path = await saveDialog({ title: this.tx.exportTitle, defaultPath: this.tx.exportFile, filters: [this.filter] });
      if (!path) {
        this.setStatus(this.t.exportCancelled, 'bereit');
        return;
      }
      await bridge.exportHfx(typeof definition === 'string' ? definition : JSON.stringify(definition), path);
      this.setStatus(`${this.t.hfxSaved}: ${path}`, 'erfolg');
    } catch (error) {
      // The frame's notice has said why; the status line takes neither a cancel nor an error.
      if (error instanceof FileDialogsUnavailableError) this.setStatus(this.t.ready, 'bereit');
      else this.report('errHfxExport', error);
    }
  }

  /** Shows an .hfx package's script and its parameters; nothing runs before Execute. */
  async importHfx(): Promise<void> {
    this.setStatus(this.tx.importing, 'laden');
    try {
      const path = await openDialog({ title: this.tx.importTitle, filters: [this.filter] });
      if (!path) {
        this.setStatus(this.t.importCancelled, 'bereit');
        return;
      }
      const answer = await bridge.importHfx(path);
      const definition = (typeof answer === 'string' ? JSON.parse(answer) : answer) as {
        computation?: { model?: unknown; source_code?: unknown };
        parameter?: unknown;
        metadata?: { name?: unknown };
      } | null;
      const computation = definition?.computation;
      if (computation?.model !== 'Lua' || typeof computation.source_code !== 'string') {
        this.setStatus(this.tx.noLuaScript, 'fehler');
        return;
      }
      this.setCode(computation.source_code);
      this.setParameters(Array.isArray(definition?.parameter) ? (definition.parameter as ParameterDefinition[]) : []);
      const name = typeof definition?.metadata?.name === 'string' && definition.metadata.name ? definition.metadata.name : path;
      this.setStatus(`${this.t.hfxLoaded}: ${name}`, 'erfolg');
    } catch (error) {
      if (error instanceof FileDialogsUnavailableError) this.setStatus(this.t.ready, 'bereit');
      else this.report('errHfxImport', error);
    }
  }

  async copyGuide(): Promise<void> {
    await this.deps.writeClipboard(llmGuide);
    this.guideCopied = true;
    // A second copy within the time restarts it.
    const copy = ++this.copies;
    this.setTimer(() => {
      if (copy === this.copies) this.guideCopied = false;
    }, COPIED_MS);
  }

  /** Save: updates the active library script, or opens the dialog for a new one. */
  async save(): Promise<void> {
    const active = this.deps.library.active_script;
    if (!active) {
      this.openSaveDialog(false, '', '');
      return;
    }
    try {
      await this.deps.library.update(active.id, active.name, active.description, this.code, this.parameters);
      this.setStatus(`"${active.name}" ${this.t.scriptUpdated}`, 'erfolg');
    } catch (error) {
      this.report('errUpdateScript', error);
    }
  }

  saveCopy(): void {
    const active = this.deps.library.active_script;
    this.openSaveDialog(true, active ? active.name + this.tx.copySuffix : '', active?.description ?? '');
  }

  private openSaveDialog(asNew: boolean, name: string, description: string): void {
    this.saveAsNew = asNew;
    this.saveName = name;
    this.saveDescription = description;
    this.saveOpen = true;
  }

  closeSaveDialog(): void {
    this.saveOpen = false;
  }

  async confirmSave(): Promise<void> {
    const name = this.saveName.trim();
    if (!name) {
      this.setStatus(this.t.nameRequired, 'fehler');
      return;
    }
    try {
      await this.deps.library.save(name, this.saveDescription.trim(), this.code, this.parameters);
      this.deps.effects.nameEditorSlot(name, this.code);
      this.setStatus(fill(this.tx.quotedSaved, { name }), 'erfolg');
      this.saveOpen = false;
    } catch (error) {
      this.report('errSaveScript', error);
    }
  }
}
