// The cue bridge: the preset list, in order, as the remote control's cue list.
import { setCues } from '../bridge/commands';
import { reportError } from '../bridge/report';
import type { Preset } from '../model/project-document';
import { presets } from './presets.svelte';

export interface Cue {
  number: string;
  label: string;
  action: { kind: 'show'; sequence: unknown } | { kind: 'look'; slots: unknown[] };
}

export function resolveCues(presets: Preset[]): Cue[] {
  return presets.map((preset, index) => ({
    number: String(index + 1),
    label: preset.name,
    action: preset.sequence ? { kind: 'show', sequence: preset.sequence } : { kind: 'look', slots: preset.slots },
  }));
}

export class CueBridge {
  constructor(private readonly source: () => Preset[]) {}

  resolve(): Cue[] {
    return resolveCues(this.source());
  }

  push(): Promise<void> {
    return setCues(JSON.stringify(this.resolve())).then(
      () => {},
      (error: unknown) => reportError('cues.push', error),
    );
  }
}

export const cues = new CueBridge(() => presets.presets);
