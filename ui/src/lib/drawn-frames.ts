// The animation frames the page draws in. Every part draws on demand: a change marks the next frame
// (`mark`), and only a marked frame is asked of the browser, so a page where nothing changes asks
// for none. The status bar's UI rate counts these frames, and the browser tests count them to see
// that a still view draws nothing.

/** Animation frames: requestAnimationFrame in the page, a fake in tests. */
export interface FrameRequests {
  request(callback: (now: number) => void): void;
}

export class DrawnFrames {
  private pending = false;
  private readonly listeners = new Set<(now: number) => void>();
  /** Frames drawn since the page started. */
  count = 0;

  constructor(private readonly frames: FrameRequests) {}

  /** Something changed that the next frame shows; many marks before it make one frame. */
  mark(): void {
    if (this.pending) return;
    this.pending = true;
    this.frames.request((now) => {
      this.pending = false;
      this.count++;
      for (const listener of this.listeners) listener(now);
    });
  }

  /** Told the time of each drawn frame; answers the unsubscribe. */
  subscribe(listener: (now: number) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export const drawnFrames = new DrawnFrames({
  request: (callback) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(callback);
  },
});
