// The audio store: the capture's state, its levels (polled every 66 ms while it runs), and gain and
// AGC, which change locally only once the back end accepted them.
import { getAudioGainInfo, getAudioLevels, listAudioDevices, setAudioAgc, setAudioGain, startAudioCapture, stopAudioCapture } from '../bridge/commands';
import type { AudioDevice } from '../bridge/commands';
import { reportError } from '../bridge/report';
import { documentChanged } from './document-changes';

export const AUDIO_POLL_MS = 66;
const silentSpectrum = () => new Array<number>(32).fill(0);

export class AudioStore {
  active = $state(false);
  devices = $state.raw<AudioDevice[]>([]);
  selected_device = $state<string | null>(null);
  bass = $state(0);
  mids = $state(0);
  highs = $state(0);
  volume = $state(0);
  beat = $state(false);
  spectrum = $state.raw<number[]>(silentSpectrum());
  gain = $state(1);
  agc = $state(false);

  private pollTimer: ReturnType<typeof setInterval> | null = null;

  async syncFromBackend(): Promise<void> {
    try {
      const info = await getAudioGainInfo();
      if (info) {
        this.active = true;
        this.gain = info.gain;
        this.agc = info.agc;
        this.startPolling();
      }
    } catch (error) {
      reportError('audio.syncFromBackend', error);
    }
  }

  async loadDevices(): Promise<void> {
    try {
      this.devices = await listAudioDevices();
    } catch (error) {
      reportError('audio.loadDevices', error);
    }
  }

  async start(device?: string | null): Promise<void> {
    try {
      await startAudioCapture(device ?? null);
    } catch (error) {
      reportError('audio.start', error);
      throw error;
    }
    this.active = true;
    if (device) {
      if (this.selected_device !== device) documentChanged();
      this.selected_device = device;
    }
    this.startPolling();
  }

  async stop(): Promise<void> {
    try {
      await stopAudioCapture();
    } catch (error) {
      reportError('audio.stop', error);
    }
    this.active = false;
    this.stopPolling();
    this.bass = this.mids = this.highs = this.volume = 0;
    this.beat = false;
    this.spectrum = silentSpectrum();
  }

  /** The input a start without a name uses: the one the user chose, else the system's default. */
  get preferred_device(): string | null {
    return this.selected_device ?? this.devices.find((device) => device.is_default)?.name ?? null;
  }

  /** Stops, or starts on `device`, else on the preferred input (null: the back end's default). */
  toggle(device?: string | null): Promise<void> {
    return this.active ? this.stop() : this.start(device ?? this.preferred_device);
  }

  async setGain(gain: number): Promise<void> {
    try {
      await setAudioGain(gain);
    } catch (error) {
      reportError('audio.setGain', error);
      return;
    }
    if (this.gain !== gain) documentChanged();
    this.gain = gain;
  }

  async setAgc(on: boolean): Promise<void> {
    try {
      await setAudioAgc(on);
    } catch (error) {
      reportError('audio.setAgc', error);
      return;
    }
    if (this.agc !== on) documentChanged();
    this.agc = on;
  }

  destroy(): void {
    this.stopPolling();
  }

  /** One poll step: levels, then gain and AGC; failures are skipped. */
  async poll(): Promise<void> {
    try {
      const levels = await getAudioLevels();
      if (levels) {
        this.bass = levels.bass;
        this.mids = levels.mids;
        this.highs = levels.highs;
        this.volume = levels.volume;
        this.beat = levels.beat;
        this.spectrum = levels.spectrum;
      }
      const info = await getAudioGainInfo();
      if (info) {
        this.gain = info.gain;
        this.agc = info.agc;
      }
    } catch {
      // The next tick tries again.
    }
  }

  private startPolling(): void {
    this.stopPolling();
    this.pollTimer = setInterval(() => void this.poll(), AUDIO_POLL_MS);
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }
}

export const audio = new AudioStore();
