// What the store benchmark and the studio test run: the UI's own stores and bridge client.
export { IpcClient } from '../src/lib/bridge/ipc';
export { setTransport } from '../src/lib/bridge/transport';
export { DevicesStore } from '../src/lib/stores/devices.svelte';
export { EffectsStore } from '../src/lib/stores/effects.svelte';
export { SequencerStore } from '../src/lib/stores/sequencer.svelte';
export { LayoutStore } from '../src/lib/stores/layout.svelte';
export { PresetsStore } from '../src/lib/stores/presets.svelte';
export { AudioStore } from '../src/lib/stores/audio.svelte';
export { CueBridge } from '../src/lib/stores/cues';
export { ProjectStore } from '../src/lib/stores/project.svelte';
export { builtInDefinition } from '../src/lib/model/effect-definitions';
