// The remote-control settings (REST and OSC, control.json) as the settings dialog edits them.
// Every change is written through at once. The REST token never passes through here as a value
// to keep: it goes to the back end once, which stores only its salted hash and answers whether
// one is set; the record the UI saves carries no hash, so the back end keeps the one in force.
import { controlGetSettings, controlSetRestToken, controlUpdateSettings } from '../bridge/commands';
import { reportError } from '../bridge/report';

export interface RestSettings {
  enabled: boolean;
  port: number;
  bind: string;
  /** Whether a bearer token is set; the token and its hash stay in the back end. */
  password_set: boolean;
}

export interface OscSettings {
  enabled: boolean;
  port: number;
  bind: string;
}

export interface ControlConfig {
  rest: RestSettings;
  osc: OscSettings;
}

export const CONTROL_DEFAULTS: ControlConfig = {
  rest: { enabled: false, port: 9848, bind: '127.0.0.1', password_set: false },
  osc: { enabled: false, port: 9000, bind: '127.0.0.1' },
};

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

function channel<T extends OscSettings>(stored: unknown, fallback: T): OscSettings {
  const entry = isRecord(stored) ? stored : {};
  return {
    enabled: typeof entry.enabled === 'boolean' ? entry.enabled : fallback.enabled,
    port: typeof entry.port === 'number' && Number.isInteger(entry.port) ? entry.port : fallback.port,
    bind: typeof entry.bind === 'string' ? entry.bind : fallback.bind,
  };
}

/** The settings the back end answered, field by field; anything else it sent (a hash of an older
 * back end included) is dropped here and never reaches a view. */
export function readControlConfig(value: unknown): ControlConfig {
  const record = isRecord(value) ? value : {};
  const rest = isRecord(record.rest) ? record.rest : {};
  const passwordSet =
    typeof rest.password_set === 'boolean'
      ? rest.password_set
      : typeof rest.password_hash === 'string' && rest.password_hash !== '';
  return {
    rest: { ...channel(rest, CONTROL_DEFAULTS.rest), password_set: passwordSet },
    osc: channel(record.osc, CONTROL_DEFAULTS.osc),
  };
}

/** The text `control_update_settings` gets: without any token or hash field. */
export function controlSettingsText(config: ControlConfig): string {
  const { enabled, port, bind } = config.rest;
  return JSON.stringify({ rest: { enabled, port, bind }, osc: { ...config.osc } });
}

const LOOPBACK = /^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|localhost|::1)$/i;

/** Whether REST listens beyond this machine without a token: the back end then refuses every
 * other machine until a token is set. */
export function restOpenBeyondLoopback(rest: RestSettings): boolean {
  return !LOOPBACK.test(rest.bind.trim()) && !rest.password_set;
}

export class ControlSettingsStore {
  config = $state.raw<ControlConfig>(CONTROL_DEFAULTS);
  laedt = $state(false);
  gespeichert_zeitpunkt = $state<number | null>(null);
  braucht_neustart = $state(false);

  constructor(private readonly now: () => number = Date.now) {}

  async laden(): Promise<void> {
    this.laedt = true;
    try {
      this.config = readControlConfig(await controlGetSettings<unknown>());
    } catch (error) {
      reportError('control.load', error);
    } finally {
      this.laedt = false;
    }
  }

  /** Replaces the record locally and saves it whole; a refused save puts the stored record back. */
  async update(change: (config: ControlConfig) => ControlConfig, needsRestart = true): Promise<void> {
    const stored = this.config;
    this.config = change(stored);
    try {
      await this.speichern(needsRestart);
    } catch (error) {
      this.config = stored;
      throw error;
    }
  }

  async speichern(needsRestart = true): Promise<void> {
    try {
      await controlUpdateSettings(controlSettingsText(this.config));
    } catch (error) {
      reportError('control.save', error);
      throw error;
    }
    this.gespeichert_zeitpunkt = this.now();
    if (needsRestart) this.braucht_neustart = true;
  }

  /** Sets the REST token (the empty text removes it), then reloads whether one is set. */
  async setRestToken(token: string): Promise<void> {
    try {
      await controlSetRestToken(token);
    } catch (error) {
      reportError('control.setRestToken', error);
      throw error;
    }
    await this.laden();
  }
}

export const controlSettings = new ControlSettingsStore();
