// The soundtrack player: loads the sequence's audio file through the back end (saying how much of
// it has arrived), decodes it and reduces it to peaks for the lane without holding the page's
// thread for long (decode.ts), and keeps its sound locked to the
// position the back end reports. The back end's position steers the audio clock (a restart or a
// slightly changed rate); it never drives it sample by sample.
//
// The gain follows the soundtrack record's `muted` wherever the record changes (toggle, undo, redo,
// a replaced sequence, a loaded project): `applyMuted` runs on every sync and every load, and the
// sequencer view calls it whenever the record changes.
import { audioFileInfo, readAudioFile, type AudioFileInfo } from '../bridge/commands';
import { FileDialogsUnavailableError, openDialog } from '../bridge/plugins';
import { reportError } from '../bridge/report';
import type { Soundtrack } from '../model/sequence-edits';
import { sequencer } from '../stores/sequencer.svelte';
import { DecodeFailure, decodeSoundtrack, startDecodeWorker, type DecodeEngine, type Decoded, type DecodedAudio, type WritableAudio } from './decode';
import { nextTask } from './peaks';

export type { DecodedAudio } from './decode';

export const RESYNC_THRESHOLD_S = 0.3;
export const JUMP_THRESHOLD_MS = 250;
export const RATE_GAIN = 2;
export const RATE_LIMIT = 0.06;
export const RATE_SMOOTHING = 0.3;
export const RATE_DEAD_BAND = 0.0005;
export const END_MARGIN_S = 0.05;

export const AUDIO_EXTENSIONS = ['mp3', 'wav', 'ogg', 'm4a', 'aac', 'flac', 'aiff'];
export const SOUNDTRACK_DIALOG = {
  title: 'Soundtrack laden',
  filters: [{ name: 'Audio', extensions: AUDIO_EXTENSIONS }],
  directory: false,
};

export const ERROR_PICK = 'Soundtrack konnte nicht geladen werden';
export const ERROR_DECODE = 'Audio konnte nicht dekodiert werden';
export const ERROR_MISSING = 'Audiodatei nicht gefunden';

/** The back end's refusal of a file above its size limit starts so; it names the limit. */
const TOO_LARGE_PREFIX = 'Audio file could not be read: the file is larger than';

/** The text shown for a failed read: the size refusal as the back end words it, else `fallback`. */
export function readFailureText(error: unknown, fallback: string): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text.startsWith(TOO_LARGE_PREFIX) ? text : fallback;
}

/** The decode failure of the file `name`, which names it. */
export const decodeFailureText = (name: string): string => `${ERROR_DECODE}: ${name}`;

/**
 * The text shown when preparing the file `name` failed in `step`: a file that was read and does not
 * decode says so wherever it was loaded; a failed read is the size refusal as the back end words it,
 * else the step's own text (a pick was just chosen, so only its decoding can fail; a file the
 * sequence names may be gone).
 */
export function failureText(step: 'load' | 'ensureLoaded', error: unknown, name: string): string {
  if (error instanceof DecodeFailure) return decodeFailureText(name);
  return readFailureText(error, step === 'load' ? decodeFailureText(name) : ERROR_MISSING);
}

/** The whole percent of `total` bytes that `received` are: 100 only once all arrived. */
export function receivedShare(received: number, total: number): number {
  if (total <= 0) return received >= total ? 100 : 0;
  if (received >= total) return 100;
  return Math.min(99, Math.max(0, Math.floor((received / total) * 100)));
}

export type PlaybackState = 'Running' | 'Paused' | 'Stopped';

// The parts of the web audio engine the player uses, so tests run it on a fake clock.
export interface AudioSourceNode {
  buffer: DecodedAudio | null;
  playbackRate: { value: number };
  onended: (() => void) | null;
  connect(target: unknown): void;
  disconnect(): void;
  start(when: number, offset: number): void;
  stop(): void;
}
export interface AudioEngine extends DecodeEngine {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  createGain(): { gain: { value: number }; connect(target: unknown): void };
  createBufferSource(): AudioSourceNode;
}

/** What the player needs of the sequence store. */
export interface SoundtrackStore {
  readonly sequence: unknown;
  readonly soundtrack: Soundtrack | null;
  setSoundtrack(soundtrack: Soundtrack | null): void;
  updateSoundtrack(changes: Partial<Soundtrack>): void;
}

export interface PlayerEdges {
  store: SoundtrackStore;
  createEngine(): AudioEngine;
  /**
   * An audio buffer made without the engine. With it a file decoded on the worker needs no engine
   * until it plays: starting the web view's audio engine holds the page for a while, and so it is
   * started when the sound is first wanted, not while a file is prepared.
   */
  createBuffer?(channels: number, length: number, sampleRate: number): WritableAudio;
  /** Reads the file whole; `onProgress` hears the bytes that have arrived of the file's size. */
  readFile(path: string, onProgress?: (received: number, total: number) => void): Promise<Uint8Array>;
  /** Decodes a read file and takes its peaks; without it the audio engine decodes on the page. */
  decode?(bytes: Uint8Array, engine: DecodeEngine): Promise<Decoded>;
  /** The file's size and last change; without it a file is read again on every visit. */
  fileInfo?(path: string): Promise<AudioFileInfo>;
  pickFile(): Promise<string | null>;
  report(source: string, error: unknown): void;
}

/** The name shown for a path: the text after its last "/" or "\". */
export function soundtrackName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name === '' ? 'Soundtrack' : name;
}

export class SoundtrackPlayer {
  peaks = $state.raw<Float32Array>(new Float32Array(0));
  loading = $state(false);
  /** While the file is read: the whole percent of its bytes that have arrived; else null. */
  received = $state<number | null>(null);
  /** The file was read whole and is being decoded (its waveform taken). */
  decoding = $state(false);
  error = $state<string | null>(null);

  private engine: AudioEngine | null = null;
  private gain: ReturnType<AudioEngine['createGain']> | null = null;
  private buffer: DecodedAudio | null = null;
  private source: AudioSourceNode | null = null;
  private playing = false;
  private baseOffset = 0;
  private baseTime = 0;
  private rate = 1;
  private loadedPath: string | null = null;
  /** The size and last change of the loaded file when it was read; null: unknown. */
  private loadedInfo: AudioFileInfo | null = null;
  /** Set when the view is left: the decoded file is kept, and checked against the file on the next visit. */
  private kept = false;
  private preparing: string | null = null;
  private previousState: PlaybackState = 'Stopped';
  private previousPosition = 0;

  constructor(private readonly edges: PlayerEdges) {}

  get current(): Soundtrack | null {
    return this.edges.store.soundtrack;
  }
  get hasTrack(): boolean {
    return this.current !== null;
  }
  /** Whether a source is sounding; for tests and the lane's test hook. */
  get isPlaying(): boolean {
    return this.playing;
  }
  get playbackRate(): number {
    return this.rate;
  }
  get gainValue(): number {
    return this.gain?.gain.value ?? 1;
  }

  /** Seconds into the audio by the audio clock; null while nothing plays. */
  audioPosition(): number | null {
    if (!this.engine || !this.playing) return null;
    return this.baseOffset + (this.engine.currentTime - this.baseTime) * this.rate;
  }

  async pickAndLoad(): Promise<void> {
    let path: string | null;
    try {
      path = await this.edges.pickFile();
    } catch (error) {
      this.edges.report('soundtrack.pickAndLoad', error);
      // The frame's notice says why no dialog came; the lane keeps no error of it.
      if (!(error instanceof FileDialogsUnavailableError)) this.error = ERROR_PICK;
      return;
    }
    if (typeof path !== 'string') return;
    await this.load(path, soundtrackName(path));
  }

  async load(path: string, name: string): Promise<void> {
    if (!this.edges.store.sequence) return;
    this.loading = true;
    this.error = null;
    try {
      const duration = await this.prepare(path);
      const old = this.current;
      this.edges.store.setSoundtrack({
        path,
        name,
        offset_ms: old && old.path === path ? old.offset_ms : 0,
        duration_ms: duration,
        muted: old?.muted ?? false,
      });
      this.applyMuted();
    } catch (error) {
      this.edges.report('soundtrack.load', error);
      this.error = failureText('load', error, name);
    } finally {
      this.loading = false;
    }
  }

  async ensureLoaded(): Promise<void> {
    const track = this.current;
    if (!track) {
      this.clearRuntime();
      return;
    }
    if (track.path === this.preparing || (track.path === this.loadedPath && !this.kept)) {
      this.applyMuted();
      return;
    }
    if (track.path === this.loadedPath && (await this.unchanged(track.path))) {
      this.kept = false;
      this.applyMuted();
      return;
    }
    this.loading = true;
    try {
      await this.prepare(track.path);
      this.error = null;
      this.applyMuted();
    } catch (error) {
      this.edges.report('soundtrack.ensureLoaded', error);
      this.error = failureText('ensureLoaded', error, track.name || soundtrackName(track.path));
      this.clearRuntime();
    } finally {
      this.loading = false;
    }
  }

  remove(): void {
    this.clearRuntime();
    this.error = null;
    this.edges.store.setSoundtrack(null);
  }

  toggleMuted(): void {
    const track = this.current;
    if (!track) return;
    const muted = !track.muted;
    if (this.gain) this.gain.gain.value = muted ? 0 : 1;
    this.edges.store.updateSoundtrack({ muted });
  }

  /** Sets the gain from the record: 0 while muted, else 1. */
  applyMuted(): void {
    if (!this.gain) return;
    const wanted = this.current?.muted ? 0 : 1;
    if (this.gain.gain.value !== wanted) this.gain.gain.value = wanted;
  }

  syncPlayback(positionMs: number, state: PlaybackState): void {
    const track = this.current;
    if (!this.buffer || !track) {
      this.remember(positionMs, state);
      return;
    }
    const s = Math.max(0, (positionMs - track.offset_ms) / 1000);
    const inside = positionMs >= track.offset_ms && (track.duration_ms === 0 || positionMs <= track.offset_ms + track.duration_ms);
    const started = state === 'Running' && this.previousState !== 'Running';
    const jumped = Math.abs(positionMs - this.previousPosition) > JUMP_THRESHOLD_MS;
    const atEnd = s >= this.buffer.duration - END_MARGIN_S;
    if (state === 'Running' && inside && !atEnd) {
      this.ensureEngine();
      this.applyMuted();
      if (started || jumped || !this.playing) this.startAt(s);
      else this.follow(s);
    } else {
      this.stopSource();
    }
    this.remember(positionMs, state);
  }

  clearRuntime(): void {
    this.stopSource();
    this.buffer = null;
    this.peaks = new Float32Array(0);
    this.loadedPath = null;
    this.loadedInfo = null;
    this.kept = false;
    this.preparing = null;
    this.previousState = 'Stopped';
    this.previousPosition = 0;
  }

  /**
   * The view is left: the sound stops, and the decoded file and its waveform are kept, so the next
   * visit takes them as they are when the file's size and last change are still those it was read
   * with, instead of reading and decoding it again.
   */
  leave(): void {
    this.stopSource();
    this.previousState = 'Stopped';
    this.previousPosition = 0;
    if (this.loadedInfo || this.preparing) this.kept = true;
    else this.clearRuntime();
  }

  // --- inside ---

  /** Whether the file at `path` still has the size and last change the loaded one was read with. */
  private async unchanged(path: string): Promise<boolean> {
    const known = this.loadedInfo;
    if (!known) return false;
    const now = await this.infoOf(path);
    return now !== null && now.size === known.size && now.modified_ms === known.modified_ms && this.loadedPath === path;
  }

  /** The file's size and last change before it is read; null when they cannot be had. */
  private async infoOf(path: string): Promise<AudioFileInfo | null> {
    try {
      return (await this.edges.fileInfo?.(path)) ?? null;
    } catch {
      return null;
    }
  }

  private remember(positionMs: number, state: PlaybackState): void {
    this.previousState = state;
    this.previousPosition = positionMs;
  }

  private ensureEngine(): AudioEngine {
    if (!this.engine) {
      this.engine = this.edges.createEngine();
      this.gain = this.engine.createGain();
      this.gain.connect(this.engine.destination);
    }
    return this.engine;
  }

  /** What decoding uses: buffers made without the engine where the page can, else the engine itself. */
  private decodeEngine(): DecodeEngine {
    const createBuffer = this.edges.createBuffer;
    if (!createBuffer) return this.ensureEngine();
    return { createBuffer, decodeAudioData: (bytes) => this.ensureEngine().decodeAudioData(bytes) };
  }

  /** Reads and decodes the file; only a decoded file replaces what was loaded. Answers whole ms. */
  private async prepare(path: string): Promise<number> {
    const engine = this.decodeEngine();
    this.preparing = path;
    try {
      // Taken before the read: a file changed while it is read then differs on the next visit.
      const info = this.edges.fileInfo ? await this.infoOf(path) : null;
      this.received = 0;
      const bytes = await this.edges.readFile(path, (received, total) => {
        const share = receivedShare(received, total);
        if (share !== this.received) this.received = share;
      });
      this.received = null;
      this.decoding = true;
      const { audio, peaks } = await (this.edges.decode ?? decodeSoundtrack)(bytes, engine);
      // What the new audio changes in the view (the lane, the waveform, the timeline's sequence)
      // is drawn in a task of its own, not in the one that finished the decode.
      await nextTask();
      this.stopSource();
      this.buffer = audio;
      this.peaks = peaks;
      this.loadedPath = path;
      this.loadedInfo = info;
      this.kept = false;
      return Math.round(audio.duration * 1000);
    } finally {
      this.received = null;
      this.decoding = false;
      if (this.preparing === path) this.preparing = null;
    }
  }

  private startAt(seconds: number): void {
    const engine = this.engine!;
    const buffer = this.buffer!;
    this.stopSource();
    if (engine.state === 'suspended') void engine.resume().catch(() => {});
    const source = engine.createBufferSource();
    source.buffer = buffer;
    source.playbackRate.value = 1;
    source.connect(this.gain);
    const offset = Math.min(Math.max(seconds, 0), buffer.duration);
    source.onended = () => {
      if (this.source === source) this.playing = false;
    };
    source.start(0, offset);
    this.source = source;
    this.baseOffset = offset;
    this.baseTime = engine.currentTime;
    this.rate = 1;
    this.playing = true;
  }

  private follow(seconds: number): void {
    const position = this.audioPosition() ?? 0;
    const drift = seconds - position;
    if (Math.abs(drift) > RESYNC_THRESHOLD_S) {
      this.startAt(seconds);
      return;
    }
    const wanted = Math.min(1 + RATE_LIMIT, Math.max(1 - RATE_LIMIT, 1 + RATE_GAIN * drift));
    const next = this.rate + (wanted - this.rate) * RATE_SMOOTHING;
    if (Math.abs(next - this.rate) <= RATE_DEAD_BAND) return;
    this.baseOffset = position;
    this.baseTime = this.engine!.currentTime;
    this.rate = next;
    if (this.source) this.source.playbackRate.value = next;
  }

  private stopSource(): void {
    const source = this.source;
    this.source = null;
    this.playing = false;
    if (!source) return;
    source.onended = null;
    try {
      source.stop();
    } catch {
      // Already stopped.
    }
    try {
      source.disconnect();
    } catch {
      // Already disconnected.
    }
  }
}

export const soundtrackPlayer = new SoundtrackPlayer({
  store: sequencer,
  createEngine: () => new AudioContext() as unknown as AudioEngine,
  createBuffer: (numberOfChannels, length, sampleRate) => new AudioBuffer({ numberOfChannels, length, sampleRate }),
  readFile: (path, onProgress) => readAudioFile(path, onProgress),
  decode: (bytes, engine) => decodeSoundtrack(bytes, engine, startDecodeWorker),
  fileInfo: (path) => audioFileInfo(path),
  pickFile: () => openDialog(SOUNDTRACK_DIALOG),
  report: reportError,
});
