import { describe, expect, it } from 'vitest';
import { DragTracker } from '../../src/frame/drag-tracker';
import { MENU_IDS, runMenuAction, type MenuDeps } from '../../src/frame/menu-actions';
import { browserTabFor, showsProperties } from '../../src/frame/panel-tabs';
import { startFrame, UPDATE_CHECK_DELAY_MS, type FrameDeps } from '../../src/frame/startup';
import { de } from '../../src/lib/i18n/de';
import { en } from '../../src/lib/i18n/en';
import { UiStateStore } from '../../src/lib/stores/ui-state.svelte';

const settle = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

/** A frame whose every edge writes what happened into `log`. */
function harness(options: { pendingFile?: string | null; pendingLink?: string | null; changes?: boolean; answer?: boolean | Error; failing?: string[] } = {}) {
  const log: string[] = [];
  const listeners = new Map<string, ((event: { payload: unknown }) => void)[]>();
  const windowHandlers = new Map<string, (event: Event) => void>();
  const timers: { run: () => void; ms: number; cleared: boolean }[] = [];
  let closeHandler: ((request: { preventDefault(): void }) => Promise<void>) | null = null;
  const gate = (name: string) => async () => {
    log.push(name);
    if (options.failing?.includes(name)) throw new Error(`${name} failed`);
  };
  const ui = {
    settings_open: false,
    info_open: false,
    log_open: false,
    syncMasterBrightness: async () => void log.push('syncMasterBrightness'),
    listenToBackend: () => {
      log.push('listen master-brightness');
      return () => log.push('unlisten master-brightness');
    },
    changeMode: (mode: string) => void log.push(`changeMode ${mode}`),
  };
  const project = {
    has_changes: options.changes ?? false,
    name: 'Sommerfest',
    followStudio: () => {
      log.push('follow studio');
      return () => log.push('unfollow studio');
    },
    initializeRecentProjects: gate('initializeRecentProjects'),
    startAutosave: () => void log.push('startAutosave'),
    stopAutosave: () => void log.push('stopAutosave'),
    loadFromPath: async (path: string) => (log.push(`loadFromPath ${path}`), true),
    newProject: async () => void log.push('newProject'),
    open: async () => (log.push('open'), true),
    save: async () => (log.push('save'), true),
    saveAs: async () => (log.push('saveAs'), true),
  };
  const deps: FrameDeps = {
    uiState: ui,
    devices: {
      init: gate('devices.init'),
      destroy: () => void log.push('devices.destroy'),
    },
    network: { loadInterfaces: gate('loadInterfaces'), startDiscovery: gate('startDiscovery') },
    effects: { init: gate('effects.init'), destroy: () => void log.push('effects.destroy') },
    scriptLibrary: { load: gate('scriptLibrary.load') },
    presets: { load: gate('presets.load') },
    project,
    listen: (event, handler) => {
      log.push(`listen ${event}`);
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => {
        log.push(`unlisten ${event}`);
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      };
    },
    onCloseRequested: (handler) => {
      log.push('onCloseRequested');
      closeHandler = handler;
      return () => {
        log.push('close handler removed');
        closeHandler = null;
      };
    },
    takePendingOpenFile: async () => (log.push('take_pending_open_file'), options.pendingFile ?? null),
    takePendingDeepLink: async () => (log.push('take_pending_deep_link'), options.pendingLink ?? null),
    confirm: async (message, title) => {
      log.push(`confirm ${title}: ${message}`);
      if (options.answer instanceof Error) throw options.answer;
      return options.answer ?? false;
    },
    openInBrowser: async (url) => void log.push(`openInBrowser ${url}`),
    helpUrl: async () => '',
    reportError: (source, error) => void log.push(`error ${source}: ${error instanceof Error ? error.message : String(error)}`),
    reportInfo: (source, message) => void log.push(`info ${source}: ${message}`),
    texts: () => de.dialogs,
    startUpdateCheck: () => void log.push('update check'),
    window: {
      addEventListener: (type, handler) => void windowHandlers.set(type, handler),
      removeEventListener: (type, handler) => {
        if (windowHandlers.get(type) === handler) windowHandlers.delete(type);
      },
    },
    setTimer: (run, ms) => {
      const timer = { run, ms, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimer: (handle) => void ((handle as { cleared: boolean }).cleared = true),
  };
  const emit = (event: string, payload: unknown = null) => {
    for (const handler of listeners.get(event) ?? []) handler({ payload });
  };
  const dispatch = (type: string, event: object) => windowHandlers.get(type)?.(event as Event);
  return { deps, log, emit, dispatch, timers, windowHandlers, ui, project, close: () => closeHandler };
}

describe('start-up', () => {
  it('runs the steps in order and undoes them on unmount', async () => {
    const h = harness({ pendingFile: '/shows/Gala.lumavant', pendingLink: 'lumavant://sequencer' });
    const frame = startFrame(h.deps);
    await frame.ready;
    await settle();
    const order = h.log.filter((entry) => !['loadInterfaces', 'startDiscovery'].includes(entry));
    expect(order).toEqual([
      'syncMasterBrightness',
      'follow studio',
      'devices.init',
      'effects.init',
      'scriptLibrary.load',
      'presets.load',
      'initializeRecentProjects',
      'startAutosave',
      'listen menu-action',
      'onCloseRequested',
      'take_pending_open_file',
      'loadFromPath /shows/Gala.lumavant',
      'take_pending_deep_link',
      'info deeplink: action=sequencer',
      'changeMode sequencer',
      'listen deep-link-pending',
      'listen master-brightness',
    ]);
    expect(h.log.indexOf('loadInterfaces')).toBeGreaterThan(h.log.indexOf('effects.init'));
    expect(h.log).toContain('startDiscovery');
    expect([...h.windowHandlers.keys()].sort()).toEqual(['dragover', 'drop', 'error', 'keydown', 'unhandledrejection']);
    expect(h.timers.map((timer) => timer.ms)).toEqual([UPDATE_CHECK_DELAY_MS]);
    h.timers[0]!.run();
    expect(h.log.at(-1)).toBe('update check');

    h.log.length = 0;
    frame.stop();
    expect(h.log).toEqual([
      'stopAutosave',
      'devices.destroy',
      'effects.destroy',
      'unfollow studio',
      'unlisten menu-action',
      'close handler removed',
      'unlisten deep-link-pending',
      'unlisten master-brightness',
    ]);
    expect(h.windowHandlers.size).toBe(0);
  });

  it('a failing step is reported and the rest still runs', async () => {
    const h = harness({ failing: ['devices.init', 'presets.load'] });
    await startFrame(h.deps).ready;
    expect(h.log).toContain('error devices.init: devices.init failed');
    expect(h.log).toContain('error presets.load: presets.load failed');
    expect(h.log).toContain('listen master-brightness');
  });

  it('a pending file that fails is logged as project.openOnLaunch; the deep link is still fetched', async () => {
    const h = harness();
    h.deps.takePendingOpenFile = async () => {
      throw new Error('gone');
    };
    await startFrame(h.deps).ready;
    expect(h.log).toContain('error project.openOnLaunch: gone');
    expect(h.log).toContain('take_pending_deep_link');
  });

  it('a deep-link fetch failure is logged as deeplink.check; each event fetches again', async () => {
    const h = harness({ pendingLink: 'lumavant://scripts' });
    let calls = 0;
    h.deps.takePendingDeepLink = async () => {
      calls++;
      if (calls === 1) throw new Error('socket closed');
      return 'lumavant://scripts';
    };
    await startFrame(h.deps).ready;
    expect(h.log).toContain('error deeplink.check: socket closed');
    h.emit('deep-link-pending');
    await settle();
    expect(h.log.at(-1)).toBe('changeMode scripts');
  });

  it('unmounting during start-up stops the remaining steps and leaves nothing subscribed', async () => {
    const h = harness();
    let release!: () => void;
    h.deps.effects.init = () => new Promise<void>((resolve) => (release = resolve));
    const frame = startFrame(h.deps);
    await settle();
    frame.stop();
    release();
    await frame.ready;
    expect(h.log).not.toContain('scriptLibrary.load');
    expect(h.log.filter((entry) => entry.startsWith('listen '))).toEqual([]);
    expect(h.windowHandlers.size).toBe(0);
  });
});

describe('window handlers', () => {
  it.each([
    [{ message: 'boom', error: new Error('boom') }, ['error window: boom']],
    [{ message: 'ResizeObserver loop completed with undelivered notifications.' }, []],
    [{ message: 'Script error.' }, ['error window: Script error.']],
  ])('error %j', async (event, expected) => {
    const h = harness();
    await startFrame(h.deps).ready;
    h.log.length = 0;
    h.dispatch('error', event);
    expect(h.log).toEqual(expected);
  });

  it('an unhandled rejection is reported under "promise"', async () => {
    const h = harness();
    await startFrame(h.deps).ready;
    h.log.length = 0;
    h.dispatch('unhandledrejection', { reason: new Error('lost') });
    expect(h.log).toEqual(['error promise: lost']);
  });

  it.each([
    ['dragover', ['Files'], false, true, 'none'],
    ['drop', ['Files'], false, true, 'move'],
    ['dragover', ['text/plain'], false, false, 'move'],
    ['dragover', ['Files'], true, true, 'move'],
  ])('%s carrying %j (handled before: %s) is refused: %s', async (type, types, handled, prevented, effect) => {
    const h = harness();
    await startFrame(h.deps).ready;
    const event = { defaultPrevented: handled, preventDefault: () => (event.defaultPrevented = true), dataTransfer: { types, dropEffect: 'move' } };
    h.dispatch(type, event);
    expect(event.defaultPrevented).toBe(prevented);
    expect(event.dataTransfer.dropEffect).toBe(effect);
  });

  it.each([
    ['s', { ctrlKey: true }, true, 'save'],
    [',', { metaKey: true }, true, 'settings'],
    ['a', { ctrlKey: true }, true, null],
    ['S', { ctrlKey: true, shiftKey: true }, false, null],
  ])('key %s %j: prevented %s, does %s', async (key, mods, prevented, effect) => {
    const h = harness();
    await startFrame(h.deps).ready;
    h.log.length = 0;
    let wasPrevented = false;
    h.dispatch('keydown', { key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, target: null, ...mods, preventDefault: () => (wasPrevented = true) });
    expect(wasPrevented).toBe(prevented);
    if (effect === 'save') expect(h.log).toEqual(['save']);
    else if (effect === 'settings') expect(h.ui.settings_open).toBe(true);
    else expect(h.log).toEqual([]);
  });
});

describe('without the studio', () => {
  it('Ctrl+S keeps the browser from saving the page but saves nothing', async () => {
    const h = harness();
    h.deps.connectionBlocked = () => true;
    await startFrame(h.deps).ready;
    h.log.length = 0;
    let wasPrevented = false;
    h.dispatch('keydown', { key: 's', ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, target: null, preventDefault: () => (wasPrevented = true) });
    expect(wasPrevented).toBe(true);
    expect(h.log).toEqual([]);
  });
});

describe('close protection', () => {
  it.each([
    [false, false, [], false],
    [true, false, ['confirm Ungespeicherte Änderungen: Es gibt ungespeicherte Änderungen. Möchtest du die Anwendung wirklich schließen?'], true],
    [true, true, ['confirm Ungespeicherte Änderungen: Es gibt ungespeicherte Änderungen. Möchtest du die Anwendung wirklich schließen?'], false],
  ])('changes %s, answer %s', async (changes, answer, asked, cancelled) => {
    const h = harness({ changes, answer });
    await startFrame(h.deps).ready;
    h.log.length = 0;
    let prevented = false;
    await h.close()!({ preventDefault: () => (prevented = true) });
    expect(h.log).toEqual(asked);
    expect(prevented).toBe(cancelled);
  });

  it('keeps the window open when the question cannot be asked', async () => {
    const h = harness({ changes: true, answer: new Error('another dialog is open') });
    await startFrame(h.deps).ready;
    h.log.length = 0;
    let prevented = false;
    await h.close()!({ preventDefault: () => (prevented = true) });
    expect(prevented).toBe(true);
    expect(h.log).toContain('error frame.close: another dialog is open');
  });
});

describe('menu actions', () => {
  const HELP = 'https://help.lumavant.test/studio';
  function menu(help = HELP) {
    const log: string[] = [];
    const deps: MenuDeps = {
      newProject: () => log.push('newProject'),
      open: () => log.push('open'),
      save: () => log.push('save'),
      saveAs: () => log.push('saveAs'),
      openInfo: () => log.push('info'),
      openLog: () => log.push('log'),
      openInBrowser: async (url) => log.push(`browser ${url}`),
      helpUrl: async () => help,
      reportError: (source) => log.push(`error ${source}`),
    };
    return { deps, log };
  }

  it.each([
    ['projekt_neu', 'newProject'],
    ['projekt_oeffnen', 'open'],
    ['projekt_speichern', 'save'],
    ['projekt_speichern_unter', 'saveAs'],
    ['info_oeffnen', 'info'],
    ['hilfe_oeffnen', `browser ${HELP}`],
    ['log_anzeigen', 'log'],
  ])('%s', async (id, expected) => {
    const { deps, log } = menu();
    expect(runMenuAction(id, deps)).toBe(true);
    await settle();
    expect(log).toEqual([expected]);
  });

  it('help opens nothing when the build names no help page', async () => {
    const { deps, log } = menu('');
    expect(runMenuAction('hilfe_oeffnen', deps)).toBe(true);
    await settle();
    expect(log).toEqual([]);
  });

  it.each(['toString', '__proto__', 'projekt', 42, null, { id: 'projekt_neu' }])('%j is ignored', (id) => {
    const { deps, log } = menu();
    expect(runMenuAction(id, deps)).toBe(false);
    expect(log).toEqual([]);
  });

  it('there are seven', () => {
    expect(MENU_IDS).toHaveLength(7);
  });

  it('the frame runs them from the event', async () => {
    const h = harness();
    await startFrame(h.deps).ready;
    h.emit('menu-action', 'info_oeffnen');
    h.emit('menu-action', 'log_anzeigen');
    h.emit('menu-action', 'projekt_speichern_unter');
    expect([h.ui.info_open, h.ui.log_open, h.log.at(-1)]).toEqual([true, true, 'saveAs']);
  });
});

describe('panels', () => {
  it.each([
    ['control', { id: 'control', label: 'Control' }, true],
    ['sequencer', { id: 'sequencer', label: 'Sequencer' }, false],
    ['dmx_monitor', { id: 'control', label: 'Devices' }, false],
    ['scripts', { id: 'scripts', label: 'Scripts' }, false],
  ] as const)('%s: tab %j, properties %s', (mode, tab, properties) => {
    expect(browserTabFor(mode)).toEqual(tab);
    expect(showsProperties(mode, true)).toBe(properties);
    expect(showsProperties(mode, false)).toBe(false);
  });

  it('switching to the output monitor sets the browser tab to control', () => {
    const ui = new UiStateStore(null);
    ui.changeMode('scripts');
    ui.changeMode('dmx_monitor');
    expect(ui.browser_tab).toBe('control');
  });

  it('a resize handle reports moves of more than 1 pixel from the last report', () => {
    const tracker = new DragTracker();
    expect(tracker.move(10)).toBeNull();
    tracker.start(100);
    expect([tracker.move(101), tracker.move(99), tracker.move(102), tracker.move(103), tracker.move(90)]).toEqual([null, null, 2, null, -12]);
    tracker.end();
    expect(tracker.move(200)).toBeNull();
  });

  it('the link question exists in both languages with the path placeholder', () => {
    expect(de.dialogs.openFromLink).toContain('{path}');
    expect(en.dialogs.openFromLink).toContain('{path}');
    for (const texts of [de.dialogs, en.dialogs]) expect(texts.openFromLinkUnsaved).toMatch(/\{path\}.*\{name\}/);
  });
});
