// The arithmetic of a resize handle's drag: a move of more than 1 pixel from the remembered
// coordinate reports the difference and becomes the new reference.
export class DragTracker {
  private last: number | null = null;

  start(coordinate: number): void {
    this.last = coordinate;
  }

  /** The difference to report, or null for none. */
  move(coordinate: number): number | null {
    if (this.last === null) return null;
    const delta = coordinate - this.last;
    if (Math.abs(delta) <= 1) return null;
    this.last = coordinate;
    return delta;
  }

  end(): void {
    this.last = null;
  }

  get active(): boolean {
    return this.last !== null;
  }
}
