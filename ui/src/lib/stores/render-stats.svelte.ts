// The render loop's figures from "render-stats" (about once a second): frames per second, render
// time and target rate. Shared by the status bar and the device tree, which says whether output
// is going out; the first user starts listening and the last one stops.
import { listen } from '../bridge/events';
import type { UnlistenFn } from '../bridge/ipc';

export interface RenderStatsPayload {
  fps?: number;
  render_ms?: number;
  target_fps?: number;
}

export class RenderStatsStore {
  fps = $state(0);
  render_ms = $state(0);
  target_fps = $state(60);

  private users = 0;
  private unlisten: UnlistenFn | null = null;

  /** Starts listening for this user; the answer stops it again. */
  subscribe(): () => void {
    if (this.users++ === 0) this.unlisten = listen<RenderStatsPayload>('render-stats', ({ payload }) => this.take(payload));
    let done = false;
    return () => {
      if (done) return;
      done = true;
      if (--this.users === 0) {
        this.unlisten?.();
        this.unlisten = null;
      }
    };
  }

  take(payload: RenderStatsPayload | null | undefined): void {
    if (!payload || typeof payload !== 'object') return;
    if (typeof payload.fps === 'number') this.fps = payload.fps;
    if (typeof payload.render_ms === 'number') this.render_ms = payload.render_ms;
    if (typeof payload.target_fps === 'number') this.target_fps = payload.target_fps;
  }
}

export const renderStats = new RenderStatsStore();
