import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { AudioStore } from '../../src/lib/stores/audio.svelte';
import { FakeTransport } from '../support/fake-transport';

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});
afterEach(() => setTransport(null));

const devices = [
  { name: 'Built-in', is_default: true },
  { name: 'USB Mic', is_default: false },
];

describe('the audio store', () => {
  it.each([
    ['the chosen input', devices, 'USB Mic', 'USB Mic'],
    ['the default input when none is chosen', devices, null, 'Built-in'],
    ['the back end default when no input is known', [], null, null],
  ])('a toggle without a name starts %s', async (_name, known, chosen, started) => {
    const store = new AudioStore();
    store.devices = known;
    store.selected_device = chosen;
    await store.toggle();
    expect(fake.callsOf('start_audio_capture').map((call) => call.args.deviceName)).toEqual([started]);
    store.destroy();
  });

  it('a toggle with a name starts that one, and a second toggle stops', async () => {
    const store = new AudioStore();
    store.devices = devices;
    store.selected_device = 'USB Mic';
    await store.toggle('Built-in');
    await store.toggle();
    expect(fake.callsOf('start_audio_capture').map((call) => call.args.deviceName)).toEqual(['Built-in']);
    expect(fake.callsOf('stop_audio_capture')).toHaveLength(1);
  });
});
