import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import * as bridge from '../../src/lib/bridge/commands';
import { reportError, reportInfo } from '../../src/lib/bridge/report';
import { FakeTransport } from '../support/fake-transport';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('optional arguments go out as null', () => {
  it.each([
    ['start_effect without targets', () => bridge.startEffect('rainbow'), { effectId: 'rainbow', targetFixtureIds: null }],
    ['start_effect with an empty list', () => bridge.startEffect('rainbow', []), { effectId: 'rainbow', targetFixtureIds: null }],
    ['start_effect with targets', () => bridge.startEffect('fire', ['f1']), { effectId: 'fire', targetFixtureIds: ['f1'] }],
    ['stop_effect without a slot stops all', () => bridge.stopEffect(), { slotId: null }],
    ['stop_effect with a slot', () => bridge.stopEffect('slot-3'), { slotId: 'slot-3' }],
    ['assign without position', () => bridge.assignFixtureToGruppe('d', 'g', 'f'), { deviceId: 'd', gruppeId: 'g', fixtureId: 'f', position: null }],
    ['canvas config unchanged', () => bridge.setCanvasConfig(), { breite: null, hoehe: null, polsterung: null }],
    ['audio default device', () => bridge.startAudioCapture(), { deviceName: null }],
    [
      'update_fixture keeps unchanged fields',
      () =>
        bridge.updateFixture('d', 'f', { universe: 1, name: 'A', ledType: 'RGB', startAddress: 1, ledCount: 10, pixelOffset: 0 }),
      {
        deviceId: 'd', fixtureId: 'f', universe: 1, name: 'A', ledType: 'RGB', startAddress: 1, ledCount: 10, pixelOffset: 0,
        colorOrder: null, colorTemperatureKelvin: null, matrixBreite: null, matrixSerpentin: null, matrixVertikal: null, matrixStart: null,
      },
    ],
    [
      'start_lua_effect with code only',
      () => bridge.startLuaEffect('return 1'),
      { sourceCode: 'return 1', name: null, parameterJson: null, targetFixtureIds: null, initialParameterJson: null },
    ],
  ])('%s', async (_name, call, args) => {
    await call();
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]!.args).toEqual(args);
    expect(Object.keys(fake.calls[0]!.args)).toEqual(Object.keys(args));
  });
});

describe('answers that carry JSON as text are parsed', () => {
  it.each([
    ['apply_device_config', () => bridge.applyDeviceConfig()],
    ['load_project', () => bridge.loadProject('/p.lumavant')],
    ['load_presets', () => bridge.loadPresets()],
    ['load_script_library', () => bridge.loadScriptLibrary()],
    ['load_recent_projects', () => bridge.loadRecentProjects()],
    ['control_get_settings', () => bridge.controlGetSettings()],
  ] as const)('%s', async (cmd, call) => {
    fake.answer(cmd, () => '{"list":[1,2]}');
    await expect(call()).resolves.toEqual({ list: [1, 2] });
  });

  it('keeps the text of an effect definition for export_hfx', async () => {
    fake.answer('import_hfx', () => '{"id":"x"}');
    await expect(bridge.importHfx('/a.hfx')).resolves.toBe('{"id":"x"}');
  });
});

describe('reportError and reportInfo', () => {
  it('send a plain text value as the message and write the tag to the console', async () => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    reportError('devices.load', 'Verbindung verloren');
    expect(consoleError).toHaveBeenCalledWith('[devices.load]', 'Verbindung verloren');
    expect(fake.calls).toEqual([
      { cmd: 'log_frontend_error', args: { level: 'error', source: 'devices.load', message: 'Verbindung verloren' } },
    ]);
  });

  it('send the message of an error object, and info on the normal stream', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const consoleLog = vi.spyOn(console, 'log').mockImplementation(() => {});
    reportError('project.save', new Error('Datei gesperrt'));
    reportInfo('project.open', 'geöffnet');
    expect(fake.calls.map((call) => call.args)).toEqual([
      { level: 'error', source: 'project.save', message: 'Datei gesperrt' },
      { level: 'info', source: 'project.open', message: 'geöffnet' },
    ]);
    expect(consoleLog).toHaveBeenCalledWith('[project.open]', 'geöffnet');
  });

  it('never throw: not when the back end refuses, nor without a bridge', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.answer('log_frontend_error', () => {
      throw 'offline';
    });
    expect(() => reportError('a.b', { code: 1 })).not.toThrow();
    expect(fake.calls[0]!.args.message).toBe('{"code":1}');
    await Promise.resolve();
    setTransport(null);
    expect(() => reportError('a.b', 'x')).not.toThrow();
  });
});

describe('read_audio_file streams the file on a byte channel', () => {
  const size = (n: number) => {
    const bytes = new Uint8Array(8);
    new DataView(bytes.buffer).setUint32(0, n, true);
    return bytes;
  };
  /** Answers the call by sending `messages` on the channel it names, then `reply`. */
  function streams(messages: Uint8Array[], reply: number) {
    fake.answer('read_audio_file', (args) => {
      const id = Number(String(args.channel).slice('__CHANNEL__:'.length));
      for (const message of messages) fake.channels.get(id)!(message);
      return reply;
    });
  }

  it('puts the chunks together in one buffer of the announced size and closes the channel', async () => {
    streams([size(5), new Uint8Array([1, 2, 3]), new Uint8Array([4, 5])], 5);
    const bytes = await bridge.readAudioFile('/music/show.wav');
    expect(Array.from(bytes)).toEqual([1, 2, 3, 4, 5]);
    expect(bytes.byteLength).toBe(bytes.buffer.byteLength);
    expect(fake.calls[0]!.args).toEqual({ path: '/music/show.wav', channel: '__CHANNEL__:1' });
    expect(fake.channels.size).toBe(0);
  });

  it.each([
    ['bytes missing', [size(5), new Uint8Array([1, 2])], 5],
    ['more bytes than announced', [size(2), new Uint8Array([1, 2, 3])], 2],
    ['no size first', [new Uint8Array([1, 2, 3])], 3],
    ['a reply that differs from the size', [size(1), new Uint8Array([1])], 2],
  ] as const)('%s is an error', async (_name, messages, reply) => {
    streams([...messages], reply);
    await expect(bridge.readAudioFile('/music/show.wav')).rejects.toThrow(/^Audio file could not be read: /);
    expect(fake.channels.size).toBe(0);
  });

  it('an empty file is zero bytes', async () => {
    streams([size(0)], 0);
    expect((await bridge.readAudioFile('/music/empty.wav')).byteLength).toBe(0);
  });
});

describe('read_audio_file over the studio\'s own HTTP where the transport can fetch', () => {
  const offer = { size: 5, url: '/read/' + 'a1'.repeat(16) };
  /** A body that brings `parts` one read at a time. */
  const body = (parts: number[][]) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        for (const part of parts) controller.enqueue(new Uint8Array(part));
        controller.close();
      },
    });
  /** The fake transport with a fetch that answers `answer` and records the paths it was asked. */
  function withFetch(answer: (path: string) => Promise<Response>) {
    const fetched: string[] = [];
    (fake as FakeTransport & { fetchFromStudio?: (path: string) => Promise<Response> }).fetchFromStudio = (path) => {
      fetched.push(path);
      return answer(path);
    };
    return fetched;
  }

  it('asks for the offer, reads the body into one buffer of its size and reports the progress', async () => {
    const fetched = withFetch(async () => new Response(body([[1, 2, 3], [4, 5]])));
    fake.answer('read_audio_file', () => offer);
    const progress: [number, number][] = [];
    const bytes = await bridge.readAudioFile('/music/show.wav', (received, total) => progress.push([received, total]));
    expect(Array.from(bytes)).toEqual([1, 2, 3, 4, 5]);
    expect(bytes.byteLength).toBe(bytes.buffer.byteLength);
    expect(progress).toEqual([[0, 5], [3, 5], [5, 5]]);
    expect(fake.callsOf('read_audio_file').map((call) => call.args)).toEqual([
      { path: '/music/show.wav', channel: '__CHANNEL__:1', stream: 'http' },
    ]);
    expect(fetched).toEqual([offer.url]);
    expect(fake.channels.size).toBe(0);
  });

  it('takes the bytes from the channel when the studio streams them instead of offering', async () => {
    const fetched = withFetch(async () => new Response(body([])));
    fake.answer('read_audio_file', (args) => {
      const id = Number(String(args.channel).slice('__CHANNEL__:'.length));
      const size = new Uint8Array(8);
      size[0] = 2;
      fake.channels.get(id)!(size);
      fake.channels.get(id)!(new Uint8Array([7, 8]));
      return 2;
    });
    expect(Array.from(await bridge.readAudioFile('/music/show.wav'))).toEqual([7, 8]);
    expect(fetched).toEqual([]);
    expect(fake.callsOf('read_audio_file')).toHaveLength(1);
  });

  it.each([
    ['refused', async () => new Response('Not Found', { status: 404 })],
    ['not fetched at all', async () => Promise.reject(new TypeError('Failed to fetch'))],
  ])('an offer %s falls back to the channel', async (_name, answer) => {
    withFetch(answer);
    fake.answer('read_audio_file', (args) => {
      if (args.stream) return offer;
      const id = Number(String(args.channel).slice('__CHANNEL__:'.length));
      const size = new Uint8Array(8);
      size[0] = 1;
      fake.channels.get(id)!(size);
      fake.channels.get(id)!(new Uint8Array([9]));
      return 1;
    });
    expect(Array.from(await bridge.readAudioFile('/music/show.wav'))).toEqual([9]);
    expect(fake.callsOf('read_audio_file').map((call) => call.args.stream)).toEqual(['http', undefined]);
    expect(fake.channels.size).toBe(0);
  });

  it.each([
    ['fewer bytes than offered', [[1, 2], [3]], /3 of 5 bytes arrived/],
    ['more bytes than offered', [[1, 2, 3], [4, 5, 6]], /more bytes than it announced/],
  ])('%s is an error', async (_name, parts, message) => {
    withFetch(async () => new Response(body(parts)));
    fake.answer('read_audio_file', () => offer);
    await expect(bridge.readAudioFile('/music/show.wav')).rejects.toThrow(message);
  });
});
