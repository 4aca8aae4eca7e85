// What the application frame does while it is mounted: the start-up steps in their order, the
// handlers of the back end's events, the window's close request, uncaught errors, file drops and
// the keyboard shortcuts; `stop` undoes all of it. Every edge (stores, bridge, window) is handed
// in, so the order and the rules are tested without a browser.
import type { Mode } from '../lib/model/views';
import { handleDeepLink, type DeepLinkTexts } from './deep-link';
import { runMenuAction } from './menu-actions';
import { shortcutFor, type KeyLike } from './shortcuts';

export const UPDATE_CHECK_DELAY_MS = 5000;

type Unlisten = () => void;

export interface CloseRequestLike {
  preventDefault(): void;
}

export interface WindowLike {
  addEventListener(type: string, listener: (event: Event) => void): void;
  removeEventListener(type: string, listener: (event: Event) => void): void;
}

export interface FrameTexts extends DeepLinkTexts {
  unsavedClose: string;
}

export interface FrameDeps {
  uiState: {
    syncMasterBrightness(): Promise<void>;
    listenToBackend(): Unlisten;
    changeMode(mode: Mode): void;
    settings_open: boolean;
    info_open: boolean;
    log_open: boolean;
  };
  devices: { init(): Promise<void>; destroy(): void };
  network: { loadInterfaces(): Promise<void>; startDiscovery(): Promise<void> };
  effects: { init(): Promise<void>; destroy(): void };
  scriptLibrary: { load(): Promise<void> };
  presets: { load(): Promise<void> };
  project: {
    has_changes: boolean;
    name: string;
    /** Listens to what the studio reports of its show; answers the unlisten. */
    followStudio(): Unlisten;
    initializeRecentProjects(): Promise<void>;
    startAutosave(): void;
    stopAutosave(): void;
    loadFromPath(path: string): Promise<boolean>;
    newProject(): Promise<void>;
    open(): Promise<boolean>;
    save(): Promise<boolean>;
    saveAs(): Promise<boolean>;
  };
  listen(event: string, handler: (event: { payload: unknown }) => void): Unlisten;
  onCloseRequested(handler: (request: CloseRequestLike) => Promise<void>): Unlisten;
  takePendingOpenFile(): Promise<string | null>;
  takePendingDeepLink(): Promise<string | null>;
  confirm(message: string, title: string): Promise<boolean>;
  openInBrowser(url: string): Promise<unknown>;
  helpUrl(): Promise<string>;
  reportError(source: string, error: unknown): void;
  reportInfo(source: string, message: string): void;
  texts(): FrameTexts;
  startUpdateCheck(): void;
  window: WindowLike;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  /** Whether the studio cannot be reached now: the shortcuts then do nothing. */
  connectionBlocked?(): boolean;
}

export interface RunningFrame {
  /** Settles when the start-up steps are through (or were stopped). */
  ready: Promise<void>;
  stop(): void;
}

interface ErrorEventLike {
  message?: unknown;
  error?: unknown;
}
interface RejectionLike {
  reason?: unknown;
}
interface DragEventLike {
  defaultPrevented: boolean;
  preventDefault(): void;
  dataTransfer: { types: ArrayLike<string> | readonly string[]; dropEffect: string } | null;
}

const carriesFiles = (event: DragEventLike) => Array.from(event.dataTransfer?.types ?? []).includes('Files');

export function startFrame(deps: FrameDeps): RunningFrame {
  const { uiState, devices, network, effects, project } = deps;
  let stopped = false;
  const unlisteners: Unlisten[] = [];
  let updateTimer: unknown = null;

  const onError = (event: ErrorEventLike) => {
    const message = typeof event.message === 'string' ? event.message : String(event.error ?? '');
    if (message.includes('ResizeObserver')) return;
    deps.reportError('window', event.error ?? event.message);
  };
  const onRejection = (event: RejectionLike) => deps.reportError('promise', event.reason);
  const onDrag = (event: DragEventLike, over: boolean) => {
    if (event.defaultPrevented || !carriesFiles(event)) return;
    event.preventDefault();
    if (over && event.dataTransfer) event.dataTransfer.dropEffect = 'none';
  };
  const onKeyDown = (event: KeyLike & { preventDefault(): void }) => {
    const shortcut = shortcutFor(event);
    if (!shortcut) return;
    event.preventDefault();
    if (deps.connectionBlocked?.()) return;
    if (shortcut === 'save') void project.save();
    else if (shortcut === 'settings') uiState.settings_open = true;
  };
  const as =
    <T,>(handler: (event: T) => void) =>
    (event: Event) =>
      handler(event as unknown as T);
  const handlers: [string, (event: Event) => void][] = [
    ['error', as(onError)],
    ['unhandledrejection', as(onRejection)],
    ['dragover', as((event: DragEventLike) => onDrag(event, true))],
    ['drop', as((event: DragEventLike) => onDrag(event, false))],
    ['keydown', as(onKeyDown)],
  ];

  const deepLinkDeps = {
    hasChanges: () => project.has_changes,
    projectName: () => project.name,
    confirm: deps.confirm,
    loadFromPath: (path: string) => project.loadFromPath(path),
    openSettings: () => (uiState.settings_open = true),
    changeMode: (mode: Mode) => uiState.changeMode(mode),
    reportError: deps.reportError,
    reportInfo: deps.reportInfo,
    texts: deps.texts,
  };

  async function checkDeepLink(): Promise<void> {
    try {
      const link = await deps.takePendingDeepLink();
      if (link) await handleDeepLink(link, deepLinkDeps);
    } catch (error) {
      deps.reportError('deeplink.check', error);
    }
  }

  async function onCloseRequest(request: CloseRequestLike): Promise<void> {
    if (!project.has_changes) return;
    const texts = deps.texts();
    // A question that could not be asked (another native dialog is open, the bridge is gone) is no
    // answer: the window stays, with its changes.
    const close = await deps.confirm(texts.unsavedClose, texts.unsavedTitle).catch((error: unknown) => {
      deps.reportError('frame.close', error);
      return false;
    });
    if (!close) request.preventDefault();
  }

  const keep = (unlisten: Unlisten) => {
    if (stopped) unlisten();
    else unlisteners.push(unlisten);
  };

  /** One awaited step; a failure is reported and the start-up goes on. Answers false once stopped. */
  async function step(source: string, run: () => Promise<unknown>): Promise<boolean> {
    try {
      await run();
    } catch (error) {
      deps.reportError(source, error);
    }
    return !stopped;
  }

  async function run(): Promise<void> {
    void uiState.syncMasterBrightness();
    // Before anything could mark the page changed: a page that joins a show of another window must
    // know it before its autosave or a save would write its empty default over the show.
    keep(project.followStudio());
    for (const [type, handler] of handlers) deps.window.addEventListener(type, handler);

    if (!(await step('devices.init', () => devices.init()))) return;
    if (!(await step('effects.init', () => effects.init()))) return;

    void network
      .loadInterfaces()
      .then(() => (stopped ? undefined : network.startDiscovery()))
      .catch((error: unknown) => deps.reportError('devices.startDiscovery', error));

    if (!(await step('scriptLibrary.load', () => deps.scriptLibrary.load()))) return;
    if (!(await step('presets.load', () => deps.presets.load()))) return;
    if (!(await step('project.initializeRecentProjects', () => project.initializeRecentProjects()))) return;
    project.startAutosave();

    updateTimer = deps.setTimer(() => {
      updateTimer = null;
      if (!stopped) deps.startUpdateCheck();
    }, UPDATE_CHECK_DELAY_MS);

    keep(
      deps.listen('menu-action', ({ payload }) =>
        runMenuAction(payload, {
          newProject: () => project.newProject(),
          open: () => project.open(),
          save: () => project.save(),
          saveAs: () => project.saveAs(),
          openInfo: () => (uiState.info_open = true),
          openLog: () => (uiState.log_open = true),
          openInBrowser: deps.openInBrowser,
          helpUrl: deps.helpUrl,
          reportError: deps.reportError,
        }),
      ),
    );
    keep(deps.onCloseRequested(onCloseRequest));

    const opened = await step('project.openOnLaunch', async () => {
      const path = await deps.takePendingOpenFile();
      if (path && !stopped) await project.loadFromPath(path);
    });
    if (!opened) return;
    await checkDeepLink();
    if (stopped) return;

    keep(deps.listen('deep-link-pending', () => void checkDeepLink()));
    keep(uiState.listenToBackend());
  }

  const ready = run().catch((error: unknown) => deps.reportError('frame.start', error));

  return {
    ready,
    stop() {
      if (stopped) return;
      stopped = true;
      project.stopAutosave();
      devices.destroy();
      effects.destroy();
      if (updateTimer !== null) deps.clearTimer(updateTimer);
      updateTimer = null;
      for (const unlisten of unlisteners.splice(0)) unlisten();
      for (const [type, handler] of handlers) deps.window.removeEventListener(type, handler);
    },
  };
}
