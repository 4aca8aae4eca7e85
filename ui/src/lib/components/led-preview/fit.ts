// When the preview fits itself to the layout: once a project has opened, on the first layout that
// has a size and placed fixtures, when a new fixture appears outside the view, when a fixture's
// size changes (a strip made a matrix, another LED count), and when the view changes size, unless
// the user has zoomed or panned by hand since the last fit. Moving or turning fixtures never
// refits, so a drag keeps the view under the pointer.
import { pixelBox, type CellBox, type View } from './geometry';

export interface FitInput {
  view: View;
  /** The placed fixtures' ids and boxes, in the same order. */
  ids: string[];
  boxes: CellBox[];
  /** A project is being opened: its layout is still arriving. */
  loading: boolean;
}

export function boxInView(view: View, box: CellBox): boolean {
  const pixels = pixelBox(view, box);
  return pixels.left >= 0 && pixels.top >= 0 && pixels.left + pixels.width <= view.width && pixels.top + pixels.height <= view.height;
}

/** A box's size without its turn: a quarter turn swaps width and height but changes nothing. */
const sizeOf = (box: CellBox) => `${Math.min(box.w, box.h)}x${Math.max(box.w, box.h)}`;

export class FitKeeper {
  private byHand = false;
  private fittedOnce = false;
  private waitedForLoad = false;
  private size = '';
  private known = new Set<string>();
  private sizes = new Map<string, string>();

  /** The user zoomed or panned: sizes no longer refit until the next fit. */
  movedByHand(): void {
    this.byHand = true;
  }

  /** A fit was applied (automatic or by the fit button). */
  fitted(): void {
    this.byHand = false;
    this.fittedOnce = true;
  }

  get moved_by_hand(): boolean {
    return this.byHand;
  }

  /** Whether the view is to be fitted now; remembers what it saw for the next call. */
  shouldFit({ view, ids, boxes, loading }: FitInput): boolean {
    const size = `${view.width}x${view.height}`;
    const resized = this.size !== '' && size !== this.size;
    const fresh = ids.some((id) => !this.known.has(id));
    const arrived = boxes.filter((_, index) => !this.known.has(ids[index]!));
    const measurable = view.width > 0 && view.height > 0 && ids.length > 0;
    const sizes = new Map(ids.map((id, index) => [id, sizeOf(boxes[index]!)] as const));
    const reshaped = ids.some((id) => this.sizes.has(id) && this.sizes.get(id) !== sizes.get(id));
    if (loading) {
      this.waitedForLoad = true;
      return false;
    }
    this.sizes = sizes;
    if (!measurable) {
      if (view.width > 0 && view.height > 0) this.size = size;
      this.known = new Set(ids);
      return false;
    }
    this.size = size;
    this.known = new Set(ids);
    if (this.waitedForLoad) {
      this.waitedForLoad = false;
      return true;
    }
    if (!this.fittedOnce) return true;
    if (fresh && arrived.some((box) => !boxInView(view, box))) return true;
    if (reshaped) return true;
    return resized && !this.byHand;
  }
}
