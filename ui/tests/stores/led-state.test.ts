import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../../src/lib/bridge/transport';
import { LedStateStore } from '../../src/lib/stores/led-state.svelte';
import { FakeTransport, deferred } from '../support/fake-transport';

// A back end that keeps one preview subscription, as the real one does: a new subscribe replaces
// the old channel, unsubscribe forgets it. Subscribe answers may be held back to interleave calls.
class PreviewBackend extends FakeTransport {
  active: string | null = null;
  held: ReturnType<typeof deferred<null>>[] = [];
  holdSubscribes = false;

  constructor() {
    super();
    this.answer('subscribe_led_preview', (args) => {
      const channel = args.channel as string;
      if (!this.holdSubscribes) {
        this.active = channel;
        return null;
      }
      const gate = deferred<null>();
      this.held.push(gate);
      return gate.promise.then(() => {
        this.active = channel;
        return null;
      });
    });
    this.answer('unsubscribe_led_preview', () => {
      this.active = null;
      return null;
    });
  }

  /** Sends a frame of `leds` LEDs on the active channel, as the render loop would. */
  sendFrame(leds: number): boolean {
    if (!this.active) return false;
    const handler = this.channels.get(Number(this.active.split(':')[1]));
    if (!handler) return false;
    const bytes = new Uint8Array(16 + leds * 3);
    bytes[0] = 1;
    new DataView(bytes.buffer).setUint32(4, leds, true);
    handler(bytes);
    return true;
  }
}

/** Lets the promise queue run until nothing more is pending. */
async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

let backend: PreviewBackend;
let store: LedStateStore;

beforeEach(() => {
  backend = new PreviewBackend();
  setTransport(backend);
  store = new LedStateStore();
});
afterEach(() => setTransport(null));

describe('preview subscription', () => {
  it('keeps the stream while one of two subscribers remains and stops it once when both leave', async () => {
    await store.subscribe_preview();
    await store.subscribe_preview();
    expect(backend.callsOf('subscribe_led_preview')).toHaveLength(1);
    await store.unsubscribe_preview();
    expect(backend.callsOf('unsubscribe_led_preview')).toHaveLength(0);
    expect(backend.sendFrame(4)).toBe(true);
    expect(store.preview_led_count).toBe(4);
    await store.unsubscribe_preview();
    expect(backend.callsOf('unsubscribe_led_preview')).toHaveLength(1);
    expect(backend.active).toBeNull();
  });

  it('sends the channel as "__CHANNEL__:<n>"', async () => {
    await store.subscribe_preview();
    expect(backend.callsOf('subscribe_led_preview')[0]!.args.channel).toMatch(/^__CHANNEL__:\d+$/);
  });

  it('an unsubscribe while the subscribe is pending stops the stream once the subscribe returns', async () => {
    backend.holdSubscribes = true;
    const subscribing = store.subscribe_preview();
    await flush();
    expect(backend.held).toHaveLength(1);
    const unsubscribing = store.unsubscribe_preview();
    await flush();
    expect(backend.callsOf('unsubscribe_led_preview')).toHaveLength(0);
    backend.held[0]!.resolve(null);
    await Promise.all([subscribing, unsubscribing]);
    expect(backend.callsOf('unsubscribe_led_preview')).toHaveLength(1);
    expect(backend.active).toBeNull();
  });

  it('subscribe, unsubscribe, subscribe again before the first returns leaves one live stream', async () => {
    backend.holdSubscribes = true;
    const first = store.subscribe_preview();
    await flush();
    expect(backend.held).toHaveLength(1);
    const leaving = store.unsubscribe_preview();
    const second = store.subscribe_preview();
    await flush();
    backend.held[0]!.resolve(null);
    await Promise.all([first, leaving, second]);
    await store.settled();
    expect(backend.active).not.toBeNull();
    expect(backend.callsOf('unsubscribe_led_preview')).toHaveLength(0);
    expect(backend.sendFrame(3)).toBe(true);
    expect(store.preview_led_count).toBe(3);
  });

  it.each([
    ['sub', 'unsub', 'sub', 'unsub'],
    ['sub', 'sub', 'unsub', 'unsub', 'sub'],
    ['sub', 'unsub', 'unsub', 'sub'],
  ])('ends in the state the count wants: %s', async (...steps) => {
    backend.holdSubscribes = true;
    const running: Promise<void>[] = [];
    let wanted = 0;
    for (const step of steps) {
      if (step === 'sub') wanted++;
      else if (wanted > 0) wanted--;
      running.push(step === 'sub' ? store.subscribe_preview() : store.unsubscribe_preview());
      // Each call lands while the subscribe before it is still in flight.
      await flush();
    }
    for (let i = 0; i < 10; i++) {
      await flush();
      for (const gate of backend.held.splice(0)) gate.resolve(null);
    }
    await Promise.all(running);
    await store.settled();
    expect(backend.active !== null).toBe(wanted > 0);
    expect(backend.sendFrame(2)).toBe(wanted > 0);
  });

  it('reports a failed subscribe and subscribes again on the next call', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    backend.answer('subscribe_led_preview', () => {
      throw 'Render-Loop nicht verfügbar';
    });
    await store.subscribe_preview();
    const logged = backend.callsOf('log_frontend_error');
    expect(logged[0]!.args).toEqual({
      level: 'error',
      source: 'led-state.subscribe_preview',
      message: 'Render-Loop nicht verfügbar',
    });
    backend.answer('subscribe_led_preview', (args) => {
      backend.active = args.channel as string;
      return null;
    });
    await store.unsubscribe_preview();
    await store.subscribe_preview();
    expect(backend.active).not.toBeNull();
    errors.mockRestore();
  });

  it('resets the adaptive interval when the last subscriber leaves', async () => {
    await store.subscribe_preview();
    store.render_cost_avg_ms = 12;
    store.preview_interval = 3;
    store.interval_changed_at_ms = 5000;
    await store.unsubscribe_preview();
    expect([store.render_cost_avg_ms, store.preview_interval, store.interval_changed_at_ms]).toEqual([0, 0, 0]);
  });

  it('subscribes again after the connection was lost while a view still wants the stream', async () => {
    await store.subscribe_preview();
    backend.active = null;
    await store.reconnected();
    expect(backend.callsOf('subscribe_led_preview')).toHaveLength(2);
    expect(backend.sendFrame(1)).toBe(true);
  });
});

describe('preview frames', () => {
  const message = (pixels: number[]) => {
    const bytes = new Uint8Array(16 + pixels.length);
    bytes[0] = 1;
    new DataView(bytes.buffer).setUint32(4, pixels.length / 3, true);
    bytes.set(pixels, 16);
    return bytes;
  };

  // Whether each frame, after the one before it, hands the views new pixels to draw.
  it.each([
    ['the same colours again', [1, 2, 3], [1, 2, 3], false],
    ['no LEDs again', [], [], false],
    ['one colour changed', [1, 2, 3], [1, 2, 4], true],
    ['one LED more', [1, 2, 3], [1, 2, 3, 0, 0, 0], true],
  ])('%s', (_case, first, second, redrawn) => {
    store.receive(message(first));
    const shown = store.preview_pixels;
    store.receive(message(second));
    expect(store.preview_pixels !== shown).toBe(redrawn);
    expect([...store.preview_pixels]).toEqual(second);
    expect([store.frames_received, store.preview_led_count]).toEqual([2, second.length / 3]);
  });
});
