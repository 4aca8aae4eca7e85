// What the merge benchmark runs: the UI's own merge, and the sequence store with its bridge.
export { mergeShow } from '../src/lib/model/show-merge';
export { setTransport } from '../src/lib/bridge/transport';
export { SequencerStore } from '../src/lib/stores/sequencer.svelte';
