import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import {
  CLOSE_REQUEST_EVENT,
  PROJECT_FILTER,
  appVersion,
  checkForUpdate,
  confirmDialog,
  downloadAndInstall,
  FileDialogsUnavailableError,
  whenFileDialogsUnavailable,
  onCloseRequested,
  openDialog,
  openInBrowser,
  restartApp,
  saveDialog,
  setWindowTitle,
  type UpdateProgress,
} from '../../src/lib/bridge/plugins';
import { FakeTransport } from '../support/fake-transport';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe('platform operations', () => {
  it('go out as plugin commands with their arguments', async () => {
    fake.answer('plugin:dialog|open', () => '/home/a/show.lumavant');
    fake.answer('plugin:dialog|confirm', () => true);
    fake.answer('plugin:app|version', () => '1.0.13');
    expect(await openDialog({ filters: [PROJECT_FILTER] })).toBe('/home/a/show.lumavant');
    expect(await saveDialog({ defaultPath: 'Gala.lumavant', filters: [PROJECT_FILTER] })).toBeNull();
    expect(await confirmDialog('Wirklich?', 'Ungespeicherte Änderungen')).toBe(true);
    await openInBrowser('https://example.invalid/help');
    await setWindowTitle('Neues Projekt — Lumavant Studio');
    await restartApp();
    expect(await appVersion()).toBe('1.0.13');
    await checkForUpdate();
    expect(fake.calls).toEqual([
      { cmd: 'plugin:dialog|open', args: { options: { filters: [PROJECT_FILTER], multiple: false, directory: false } } },
      { cmd: 'plugin:dialog|save', args: { options: { defaultPath: 'Gala.lumavant', filters: [PROJECT_FILTER] } } },
      { cmd: 'plugin:dialog|confirm', args: { message: 'Wirklich?', options: { title: 'Ungespeicherte Änderungen', kind: 'warning' } } },
      { cmd: 'plugin:shell|open', args: { path: 'https://example.invalid/help' } },
      { cmd: 'plugin:window|set_title', args: { label: 'main', value: 'Neues Projekt — Lumavant Studio' } },
      { cmd: 'plugin:process|restart', args: {} },
      { cmd: 'plugin:app|version', args: {} },
      { cmd: 'plugin:updater|check', args: { timeout: 30000 } },
    ]);
  });

  it('a file dialog that only the window can show fails, tells the listener each time, and a cancel stays null', async () => {
    let told = 0;
    const stop = whenFileDialogsUnavailable(() => told++);
    const refuse = () => {
      throw 'Dateidialoge gibt es nur im Studiofenster';
    };
    fake.answer('plugin:dialog|open', refuse).answer('plugin:dialog|save', refuse);
    await expect(openDialog({})).rejects.toBeInstanceOf(FileDialogsUnavailableError);
    await expect(saveDialog({})).rejects.toBeInstanceOf(FileDialogsUnavailableError);
    expect(told).toBe(2);
    fake.answer('plugin:dialog|save', () => {
      throw 'another dialog is open';
    });
    await expect(saveDialog({})).rejects.toBe('another dialog is open');
    fake.answer('plugin:dialog|open', () => null);
    expect(await openDialog({})).toBeNull();
    expect(told).toBe(2);
    stop();
    fake.answer('plugin:dialog|open', refuse);
    await expect(openDialog({})).rejects.toBeInstanceOf(FileDialogsUnavailableError);
    expect(told).toBe(2);
  });

  it('a dialog answer that is not a path counts as cancelled', async () => {
    fake.answer('plugin:dialog|open', () => ['/a', '/b']);
    expect(await openDialog({})).toBeNull();
  });

  it('download and install reports progress from its channel and closes it', async () => {
    const seen: UpdateProgress[] = [];
    fake.answer('plugin:updater|download_and_install', (args) => {
      const id = Number(String(args.onEvent).split(':')[1]);
      const send = (value: unknown) => fake.channels.get(id)!(new TextEncoder().encode(JSON.stringify(value)));
      send({ event: 'Started', data: { contentLength: 10 } });
      send({ event: 'Progress', data: { chunkLength: 10 } });
      fake.channels.get(id)!(new Uint8Array([0xff]));
      send({ event: 'Finished' });
      return null;
    });
    await downloadAndInstall({ rid: 7, version: '1.1.0' }, (progress) => seen.push(progress));
    expect(seen.map((progress) => progress.event)).toEqual(['Started', 'Progress', 'Finished']);
    expect(fake.callsOf('plugin:updater|download_and_install')[0]!.args.rid).toBe(7);
    expect(fake.channels.size).toBe(0);
  });
});

describe('close request', () => {
  it.each([
    ['an unprevented request destroys the window', false, 1],
    ['a prevented request keeps it', true, 0],
  ])('%s', async (_name, prevent, destroys) => {
    onCloseRequested(async (request) => {
      await Promise.resolve();
      if (prevent) request.preventDefault();
    });
    fake.emit(CLOSE_REQUEST_EVENT, { label: 'main' });
    await flush();
    expect(fake.callsOf('plugin:window|destroy')).toHaveLength(destroys);
    if (destroys) expect(fake.callsOf('plugin:window|destroy')[0]!.args).toEqual({ label: 'main' });
  });
});
