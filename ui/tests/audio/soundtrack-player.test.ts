import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { DecodeFailure } from '../../src/lib/audio/decode';
import { computePeaks } from '../../src/lib/audio/peaks';
import {
  ERROR_DECODE,
  ERROR_MISSING,
  ERROR_PICK,
  SoundtrackPlayer,
  failureText,
  readFailureText,
  receivedShare,
  soundtrackName,
  type AudioEngine,
  type AudioSourceNode,
  type DecodedAudio,
} from '../../src/lib/audio/soundtrack-player.svelte';
import { SequencerStore } from '../../src/lib/stores/sequencer.svelte';
import { FakeTransport } from '../support/fake-transport';

// An audio engine on a clock the test moves; it records every source it made.
class FakeEngine implements AudioEngine {
  currentTime = 0;
  state = 'running';
  destination = {};
  sources: (AudioSourceNode & { offset: number; stopped: boolean })[] = [];
  gainNode = { gain: { value: 1 }, connect: () => {} };
  constructor(private readonly seconds: number) {}
  resume() {
    this.state = 'running';
    return Promise.resolve();
  }
  decodeAudioData(bytes: ArrayBuffer): Promise<DecodedAudio> {
    if (new Uint8Array(bytes)[0] !== 1) return Promise.reject(new Error('EncodingError'));
    return Promise.resolve(buffer([new Float32Array(Math.round(this.seconds * 100))], this.seconds));
  }
  createGain() {
    return this.gainNode;
  }
  createBufferSource() {
    const source = {
      buffer: null,
      playbackRate: { value: 1 },
      onended: null,
      offset: -1,
      stopped: false,
      connect() {},
      disconnect() {},
      start(_when: number, offset: number) {
        source.offset = offset;
      },
      stop() {
        source.stopped = true;
      },
    } as AudioSourceNode & { offset: number; stopped: boolean };
    this.sources.push(source);
    return source;
  }
  get live() {
    return this.sources.filter((source) => !source.stopped);
  }
}

function buffer(channels: Float32Array[], duration = channels[0]!.length / 100): DecodedAudio {
  return { numberOfChannels: channels.length, length: channels[0]!.length, duration, getChannelData: (c) => channels[c]! };
}

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

async function setup({
  seconds = 10,
  readable = true,
  picked = '/music/song.wav' as string | null,
  readFile = undefined as ((path: string, onProgress?: (received: number, total: number) => void) => Promise<Uint8Array>) | undefined,
  fileInfo = undefined as ((path: string) => Promise<{ size: number; modified_ms: number }>) | undefined,
} = {}) {
  const store = new SequencerStore();
  await store.newSequence('Show', 30000);
  const engine = new FakeEngine(seconds);
  const reports: string[] = [];
  const player = new SoundtrackPlayer({
    store,
    createEngine: () => engine,
    readFile: readFile ?? ((path) => (readable && !path.includes('missing') ? Promise.resolve(new Uint8Array([path.includes('bad') ? 0 : 1])) : Promise.reject('Audiodatei nicht gefunden'))),
    pickFile: () => (picked === 'throw' ? Promise.reject(new Error('dialog')) : Promise.resolve(picked)),
    report: (source) => reports.push(source),
    fileInfo,
  });
  return { store, engine, player, reports };
}

describe('the audio engine', () => {
  // A file decoded on the worker comes as buffers the page makes without the engine: starting the
  // engine holds the page, so it starts when the sound is first wanted, not while the file is read.
  it('starts when the sound is first wanted, not while a file is prepared', async () => {
    const store = new SequencerStore();
    await store.newSequence('Show', 30000);
    const engine = new FakeEngine(10);
    let started = 0;
    const player = new SoundtrackPlayer({
      store,
      createEngine: () => {
        started++;
        return engine;
      },
      createBuffer: (_channels, length) => ({ ...buffer([new Float32Array(length)], length / 100), copyToChannel: () => {} }),
      decode: async (bytes, decoder) => ({ audio: decoder.createBuffer!(1, 1000, 100), peaks: new Float32Array(4) }),
      readFile: () => Promise.resolve(new Uint8Array([1])),
      pickFile: () => Promise.resolve('/music/song.wav'),
      report: () => {},
    });
    await player.pickAndLoad();
    player.syncPlayback(0, 'Stopped');
    expect([started, store.soundtrack?.duration_ms, player.peaks.length]).toEqual([0, 10000, 4]);
    player.syncPlayback(1000, 'Running');
    player.syncPlayback(1010, 'Running');
    expect([started, engine.live.map((source) => source.offset)]).toEqual([1, [1]]);
  });
});

describe('syncPlayback on a fake clock', () => {
  it('restarts on a seek of more than 250 ms, follows small steps, and keeps silent outside the audio', async () => {
    const { engine, player } = await setup({ seconds: 10 });
    await player.pickAndLoad();
    player.syncPlayback(1000, 'Running');
    expect(engine.live.map((s) => s.offset)).toEqual([1]);
    engine.currentTime = 0.2;
    player.syncPlayback(1200, 'Running'); // 200 ms on: no seek, no new source
    expect(engine.sources).toHaveLength(1);
    player.syncPlayback(1460, 'Running'); // 260 ms on: a seek
    expect(engine.live.map((s) => s.offset)).toEqual([1.46]);
    expect(player.audioPosition()).toBeCloseTo(1.46, 6);

    const silent: [number, string][] = [
      [9960, 'inside the last 50 ms'],
      [10100, 'after the end'],
    ];
    for (const [position, why] of silent) {
      player.syncPlayback(position, 'Running');
      expect(engine.live, why).toHaveLength(0);
    }
    player.syncPlayback(5000, 'Running');
    expect(engine.live.map((s) => s.offset)).toEqual([5]);
    player.syncPlayback(5000, 'Paused');
    expect(engine.live).toHaveLength(0);
  });

  it('before the offset it is silent, and it starts at the offset', async () => {
    const { engine, player, store } = await setup({ seconds: 10 });
    await player.pickAndLoad();
    store.updateSoundtrack({ offset_ms: 2000 });
    player.syncPlayback(1500, 'Running');
    expect(engine.live).toHaveLength(0);
    player.syncPlayback(2500, 'Running');
    expect(engine.live.map((s) => s.offset)).toEqual([0.5]);
  });

  it('a back end 0.1 s ahead makes the audio 6 % faster after smoothing, without a restart', async () => {
    const { engine, player } = await setup({ seconds: 60 });
    await player.pickAndLoad();
    player.syncPlayback(0, 'Running');
    const rates: number[] = [];
    for (let step = 1; step <= 30; step++) {
      engine.currentTime = step * 0.016;
      const audio = player.audioPosition()!;
      player.syncPlayback((audio + 0.1) * 1000, 'Running');
      rates.push(player.playbackRate);
    }
    expect(rates[0]).toBeCloseTo(1.018, 6); // 30 % of the way to the 1.06 limit
    // It settles at the 1.06 limit, short of it by at most the dead band's reach (0.0005 / 0.3).
    expect(rates[29]).toBeGreaterThan(1.06 - 0.0005 / 0.3);
    expect(Math.max(...rates)).toBeLessThanOrEqual(1.06);
    expect(engine.sources).toHaveLength(1);
    // A drift beyond 0.3 s restarts at the back end's place.
    engine.currentTime += 0.016;
    player.syncPlayback((player.audioPosition()! + 0.35) * 1000, 'Running');
    expect(engine.sources).toHaveLength(2);
    expect(player.playbackRate).toBe(1);
  });
});

describe('peaks', () => {
  it.each([
    ['mono', [new Float32Array([0.1, -0.5, 0.25, 0.0, 0.2, 0.3, 9])], [1, 0.5, 0.6]],
    ['stereo takes the louder channel', [new Float32Array([0.1, 0, 0, 0.2, 0.5, 0.5]), new Float32Array([-0.4, 0, 0.2, 0, 0, 0])], [0.8, 0.4, 1]],
    ['silence stays 0', [new Float32Array(6)], [0, 0, 0]],
  ])('%s', (_name, channels, expected) => {
    // Six samples in three buckets of two; the seventh sample of the mono case is never looked at.
    const peaks = Array.from(computePeaks(buffer(channels), 3));
    expect(peaks.map((p) => Math.round(p * 1000) / 1000)).toEqual(expected);
  });

  it('buckets past the end stay 0', () => {
    expect(Array.from(computePeaks(buffer([new Float32Array([0.5, 1])]), 4))).toEqual([0.5, 1, 0, 0]);
  });
});

describe('loading and the record', () => {
  it('takes the name of a Windows or POSIX path', () => {
    expect(soundtrackName('C:\\Users\\Ana\\Musik\\intro.mp3')).toBe('intro.mp3');
    expect(soundtrackName('/home/ana/song.wav')).toBe('song.wav');
    expect(soundtrackName('/home/ana/')).toBe('Soundtrack');
  });

  it('keeps the offset for the same file, resets it for another, and a failed decode changes nothing', async () => {
    const { player, store, reports } = await setup();
    await player.load('/music/a.wav', 'a.wav');
    expect(store.soundtrack).toMatchObject({ path: '/music/a.wav', name: 'a.wav', offset_ms: 0, duration_ms: 10000, muted: false });
    store.updateSoundtrack({ offset_ms: 1500, muted: true });
    await player.load('/music/a.wav', 'a.wav');
    expect(store.soundtrack).toMatchObject({ offset_ms: 1500, muted: true });
    await player.load('/music/b.wav', 'b.wav');
    expect(store.soundtrack).toMatchObject({ path: '/music/b.wav', offset_ms: 0, muted: true });
    await player.load('/music/bad.wav', 'bad.wav');
    expect(player.error).toBe(`${ERROR_DECODE}: bad.wav`);
    expect(store.soundtrack?.path).toBe('/music/b.wav');
    expect(player.peaks.length).toBe(4000);
    expect(reports).toEqual(['soundtrack.load']);
  });

  it('tells each failing step by its own text', async () => {
    const dialog = await setup({ picked: 'throw' });
    await dialog.player.pickAndLoad();
    expect([dialog.player.error, dialog.reports]).toEqual([ERROR_PICK, ['soundtrack.pickAndLoad']]);

    const missing = await setup();
    missing.store.setSoundtrack({ path: '/gone/missing.wav', name: 'x', offset_ms: 0, duration_ms: 1000, muted: false });
    await missing.player.ensureLoaded();
    expect([missing.player.error, missing.reports, missing.player.peaks.length]).toEqual([ERROR_MISSING, ['soundtrack.ensureLoaded'], 0]);
  });

  it('the gain follows the muted flag after undo, redo and a replaced sequence', async () => {
    const { player, store, engine } = await setup();
    await player.pickAndLoad();
    player.syncPlayback(0, 'Running');
    player.toggleMuted();
    expect(engine.gainNode.gain.value).toBe(0);

    store.undo(); // the record is unmuted again
    expect(store.soundtrack?.muted).toBe(false);
    player.applyMuted();
    expect(engine.gainNode.gain.value).toBe(1);
    store.redo();
    player.syncPlayback(16, 'Running');
    expect(engine.gainNode.gain.value).toBe(0);

    // A sequence that arrives from the back end with the soundtrack unmuted.
    store.subscribe();
    fake.emit('sequence-replaced', { sequence: { ...store.sequence!, soundtrack: { ...store.soundtrack!, muted: false } } });
    await player.ensureLoaded();
    expect(engine.gainNode.gain.value).toBe(1);
    store.unsubscribe();
  });

  it('removing clears the audio and the record', async () => {
    const { player, store, engine } = await setup();
    await player.pickAndLoad();
    player.syncPlayback(0, 'Running');
    player.remove();
    expect([store.soundtrack, player.peaks.length, engine.live.length]).toEqual([null, 0, 0]);
  });
});

describe('while a soundtrack is read and decoded', () => {
  const tooLarge = 'Audio file could not be read: the file is larger than 1 GiB (1073741824 bytes)';

  it.each([
    ['the size refusal names the limit', tooLarge, ERROR_DECODE, tooLarge],
    ['as an Error too', new Error(tooLarge), ERROR_MISSING, tooLarge],
    ['a refusal keeps the step text', 'Audiodatei nicht gefunden', ERROR_MISSING, ERROR_MISSING],
    ['a decode failure keeps the step text', new Error('EncodingError'), ERROR_DECODE, ERROR_DECODE],
  ])('%s', (_name, error, fallback, shown) => {
    expect(readFailureText(error, fallback)).toBe(shown);
  });

  it.each([
    ['a file that does not decode, picked', 'load', new DecodeFailure(new Error('EncodingError')), `${ERROR_DECODE}: song.wav`],
    ['a file that does not decode, named by the sequence', 'ensureLoaded', new DecodeFailure(new Error('EncodingError')), `${ERROR_DECODE}: song.wav`],
    ['a refused read of a picked file', 'load', 'Audiodatei nicht gefunden', `${ERROR_DECODE}: song.wav`],
    ['a refused read of a file the sequence names', 'ensureLoaded', 'Audiodatei nicht gefunden', ERROR_MISSING],
    ['a picked file over the limit', 'load', tooLarge, tooLarge],
    ['a named file over the limit', 'ensureLoaded', tooLarge, tooLarge],
  ] as const)('failureText: %s', (_name, step, error, shown) => {
    expect(failureText(step, error, 'song.wav')).toBe(shown);
  });

  it.each([
    [0, 200, 0],
    [1, 200, 0],
    [199, 200, 99],
    [200, 200, 100],
    [100, 0, 100],
    [5e8, 1e9, 50],
  ])('receivedShare(%d, %d) is %d', (received, total, share) => {
    expect(receivedShare(received, total)).toBe(share);
  });

  it('a file the sequence names that is read but does not decode says so, not that it is missing', async () => {
    const { player, store, reports } = await setup();
    store.setSoundtrack({ path: '/music/bad.wav', name: 'bad.wav', offset_ms: 0, duration_ms: 1000, muted: false });
    await player.ensureLoaded();
    expect([player.error, reports, player.peaks.length]).toEqual([`${ERROR_DECODE}: bad.wav`, ['soundtrack.ensureLoaded'], 0]);
  });

  it('says how much of the file has arrived while it is read, and nothing once it is decoded', async () => {
    let hear!: (received: number, total: number) => void;
    let finish!: () => void;
    const { player } = await setup({
      readFile: (_path, onProgress) =>
        new Promise((resolve) => {
          hear = onProgress!;
          finish = () => resolve(new Uint8Array([1]));
        }),
    });
    const loading = player.load('/music/long.wav', 'long.wav');
    await Promise.resolve();
    const seen: (number | null)[] = [player.received];
    for (const received of [0, 10, 11, 150, 199, 200]) {
      hear(received, 200);
      seen.push(player.received);
    }
    expect(player.decoding).toBe(false);
    finish();
    await loading;
    seen.push(player.received);
    expect(seen).toEqual([0, 0, 5, 5, 75, 99, 100, null]);
    expect(player.decoding).toBe(false);
  });

  it('is decoding from the end of the read until the decode ends, failed or not', async () => {
    for (const fails of [false, true]) {
      let finish!: () => void;
      const decoded = new Promise<void>((resolve) => (finish = resolve));
      const { player, engine } = await setup({ readFile: () => Promise.resolve(new Uint8Array([1])) });
      const decode = engine.decodeAudioData.bind(engine);
      engine.decodeAudioData = async (bytes) => {
        await decoded;
        if (fails) throw new Error('EncodingError');
        return decode(bytes);
      };
      const loading = player.load('/music/a.wav', 'a.wav');
      await new Promise((resolve) => setTimeout(resolve, 0));
      const during = [player.received, player.decoding];
      finish();
      await loading;
      expect([during, player.decoding]).toEqual([[null, true], false]);
    }
  });

  it('shows loading until the read ends, and clears it with the limit shown on a refusal', async () => {
    let refuse!: (reason: unknown) => void;
    const { player, store } = await setup({ readFile: () => new Promise((_resolve, reject) => (refuse = reject)) });
    const loading = player.load('/music/long.wav', 'long.wav');
    expect([player.loading, player.error]).toEqual([true, null]);
    refuse(tooLarge);
    await loading;
    expect([player.loading, player.error, store.soundtrack]).toEqual([false, tooLarge, null]);
  });

  it('hands the decoder the buffer the reader filled, without a copy', async () => {
    const file = new Uint8Array([1, 2, 3]);
    const given: ArrayBuffer[] = [];
    const { player, engine } = await setup({ readFile: () => Promise.resolve(file) });
    const decode = engine.decodeAudioData.bind(engine);
    engine.decodeAudioData = (bytes) => {
      given.push(bytes);
      return decode(bytes);
    };
    await player.load('/music/a.wav', 'a.wav');
    expect(given).toEqual([file.buffer]);
    expect(given[0]).toBe(file.buffer);
  });
});

describe('a visit after the view was left', () => {
  it.each([
    ['an unchanged file is taken as it was decoded', { size: 10, modified_ms: 5 }, 1],
    ['a file of another size is read again', { size: 11, modified_ms: 5 }, 2],
    ['a file changed since is read again', { size: 10, modified_ms: 6 }, 2],
    ['a file that cannot be asked about is read again', null, 2],
  ])('%s', async (_name, later, reads) => {
    let info: { size: number; modified_ms: number } | null = { size: 10, modified_ms: 5 };
    const read: string[] = [];
    const { player, engine } = await setup({
      readFile: (path) => {
        read.push(path);
        return Promise.resolve(new Uint8Array([1]));
      },
      fileInfo: () => (info ? Promise.resolve(info) : Promise.reject('Audiodatei nicht gefunden')),
    });
    const decode = engine.decodeAudioData.bind(engine);
    let decodes = 0;
    engine.decodeAudioData = (bytes) => {
      decodes++;
      return decode(bytes);
    };
    await player.load('/music/a.wav', 'a.wav');
    player.syncPlayback(1000, 'Running');
    const peaks = player.peaks;
    player.leave();
    expect(engine.live).toHaveLength(0);
    info = later;
    await player.ensureLoaded();
    expect([read.length, decodes]).toEqual([reads, reads]);
    expect(player.peaks.length).toBe(peaks.length);
    if (reads === 1) expect(player.peaks).toBe(peaks);
    player.syncPlayback(1000, 'Running');
    expect(engine.live.map((s) => s.offset)).toEqual([1]);
  });

  it('without the file\'s size and last change a left view forgets the audio', async () => {
    const { player, engine } = await setup();
    await player.load('/music/a.wav', 'a.wav');
    player.leave();
    expect(player.peaks.length).toBe(0);
    player.syncPlayback(1000, 'Running');
    expect(engine.live).toHaveLength(0);
  });
});
