// Places fixtures that have no spot on the canvas yet: one row right of the current layout. Never
// while a project is loading, since the loaded layout is about to arrive.
import type { Fixture } from '../../model/device-math';
import type { Placement } from '../../model/project-document';
import { rowPlacements } from './geometry';

export interface AutoPlaceDeps {
  fixtures(): Fixture[];
  placements(): Record<string, Placement> | undefined;
  isLoading(): boolean;
  ensureCanvas(): Promise<void>;
  place(id: string, x: number, y: number): Promise<void>;
  flush(): Promise<void>;
  fit(): void;
  reportError(source: string, error: unknown): void;
}

export class AutoPlacer {
  private running = false;

  constructor(private readonly deps: AutoPlaceDeps) {}

  get active(): boolean {
    return this.running;
  }

  /** Whether some fixture lacks a placement. */
  needed(): boolean {
    const placements = this.deps.placements() ?? {};
    return this.deps.fixtures().some((fixture) => !placements[fixture.id]);
  }

  /** Starts a run when one is due; answers the run, or null. */
  check(): Promise<void> | null {
    if (this.running || this.deps.isLoading() || !this.needed()) return null;
    this.running = true;
    return this.run().finally(() => {
      this.running = false;
    });
  }

  private async run(): Promise<void> {
    const { deps } = this;
    try {
      const before = deps.placements() ?? {};
      const nothingBefore = !deps.fixtures().some((fixture) => before[fixture.id]);
      await deps.ensureCanvas();
      const plan = rowPlacements(deps.fixtures(), deps.placements() ?? {});
      for (const step of plan) {
        if (deps.isLoading()) return;
        await deps.place(step.id, step.x, step.y);
      }
      if (deps.isLoading()) return;
      await deps.flush();
      if (nothingBefore) deps.fit();
    } catch (error) {
      deps.reportError('ledpreview.autoplace', error);
    }
  }
}
