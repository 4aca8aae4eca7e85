// The preview store: the newest LED frame of the back end's preview stream, shared by every view
// that shows the LED preview.
//
// Views call subscribe_preview when shown and unsubscribe_preview when removed; the store counts
// them. Subscribing and unsubscribing at the back end run through one queue whose steps each bring
// the back end to what the count wants at that moment (above 0: one live channel; 0: none), so calls
// that overlap in any order never leave the stream stopped while a view still wants it, nor running
// when none does.
import { decodePreviewFrame } from '../bridge/preview';
import { setPreviewInterval, subscribeLedPreview, unsubscribeLedPreview } from '../bridge/commands';
import { reportError } from '../bridge/report';
import { transport } from '../bridge/transport';
import type { ByteChannel } from '../bridge/ipc';

export const DRAW_MS_PER_FRAME = 8;
export const INTERVAL_MAX_FRAMES = 30;
export const INTERVAL_CHANGE_MIN_MS = 1000;

/** Whether two frames hold the same bytes. */
function samePixels(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

export class LedStateStore {
  preview_pixels = $state<Uint8Array>(new Uint8Array(0));
  preview_led_count = $state(0);
  /** Frames decoded since the store was created (bad messages excluded). */
  frames_received = $state(0);

  // The adaptive preview interval: an average of the redraw cost (ms), the interval last sent
  // (frames, 0: the back end's own) and when it was changed (ms on the page clock).
  render_cost_avg_ms = 0;
  preview_interval = 0;
  interval_changed_at_ms = 0;

  constructor(private readonly now: () => number = () => Date.now()) {}

  private subscribers = 0;
  private live: ByteChannel | null = null;
  private queue: Promise<void> = Promise.resolve();

  get subscriber_count(): number {
    return this.subscribers;
  }

  /** Settles once the back end has reached the state wanted by the calls made so far. */
  settled(): Promise<void> {
    return this.queue;
  }

  subscribe_preview(): Promise<void> {
    this.subscribers++;
    return this.reconcile();
  }

  unsubscribe_preview(): Promise<void> {
    if (this.subscribers > 0) this.subscribers--;
    return this.reconcile();
  }

  /**
   * The bridge connected again: the back end forgot the channel with the old connection, so a view
   * that still wants the stream gets a new subscription.
   */
  reconnected(): Promise<void> {
    this.live?.close();
    this.live = null;
    return this.reconcile();
  }

  /**
   * Takes a preview message; a bad one keeps the last good frame. The render loop sends frames
   * while nothing changes (a stopped show, a still effect): one that shows what the last one showed
   * keeps the same pixels, so no view draws it again.
   */
  receive(message: Uint8Array): void {
    const frame = decodePreviewFrame(message);
    if (!frame) return;
    if (!samePixels(this.preview_pixels, frame.pixels)) this.preview_pixels = frame.pixels;
    this.preview_led_count = frame.ledCount;
    this.frames_received++;
  }

  /** The interval of frames between previews, 1 to 30; tuned by the LED preview. */
  send_preview_interval(frames: number): Promise<void> {
    return setPreviewInterval(frames).then(
      () => {},
      (error: unknown) => reportError('led-state.set_preview_interval', error),
    );
  }

  /**
   * The time one redraw with new pixels took (ms). The back end is asked for one more render-loop
   * frame between preview frames for every 8 ms of average drawing, 1 to 30, at most once a second.
   */
  report_draw_cost(ms: number): void {
    if (!this.live || !Number.isFinite(ms) || ms < 0) return;
    this.render_cost_avg_ms = this.render_cost_avg_ms === 0 ? ms : 0.8 * this.render_cost_avg_ms + 0.2 * ms;
    const now = this.now();
    if (now - this.interval_changed_at_ms < INTERVAL_CHANGE_MIN_MS) return;
    const wanted = Math.min(INTERVAL_MAX_FRAMES, Math.max(1, Math.ceil(this.render_cost_avg_ms / DRAW_MS_PER_FRAME)));
    if (wanted === this.preview_interval) return;
    this.preview_interval = wanted;
    this.interval_changed_at_ms = now;
    void this.send_preview_interval(wanted);
  }

  private reconcile(): Promise<void> {
    this.queue = this.queue.then(() => this.step());
    return this.queue;
  }

  private async step(): Promise<void> {
    const wanted = this.subscribers > 0;
    if (wanted && !this.live) {
      const channel = transport().createChannel((bytes) => {
        if (this.live === channel) this.receive(bytes);
      });
      this.live = channel;
      try {
        await subscribeLedPreview(channel);
      } catch (error) {
        channel.close();
        if (this.live === channel) this.live = null;
        reportError('led-state.subscribe_preview', error);
      }
    } else if (!wanted && this.live) {
      const channel = this.live;
      this.live = null;
      channel.close();
      this.render_cost_avg_ms = 0;
      this.preview_interval = 0;
      this.interval_changed_at_ms = 0;
      try {
        await unsubscribeLedPreview();
      } catch (error) {
        reportError('led-state.unsubscribe_preview', error);
      }
    }
  }
}

export const ledState = new LedStateStore();
