// The playhead of the timeline and of the keyframe editor: a line with a triangular head, kept as
// an element over the WebGL canvas. Moving it is a compositor transform, so playback does not
// redraw the canvas below: on a software rasteriser a full redraw per frame (and its read-back
// for compositing) cost the page most of its frames.

export interface PlayheadShape {
  /** Width of the line in px, centred on the playhead's x. */
  lineWidth: number;
  /** The head is a triangle from x − halfWidth to x + halfWidth at the top, its tip at headHeight. */
  headHalfWidth: number;
  headHeight: number;
}

export class PlayheadOverlay {
  private readonly element: HTMLDivElement;
  private readonly parts: HTMLDivElement[];
  private x: number | null = null;

  constructor(shape: PlayheadShape, testId: string) {
    const element = document.createElement('div');
    element.dataset.testid = testId;
    Object.assign(element.style, { position: 'absolute', left: '0', top: '0', height: '100%', width: '0', pointerEvents: 'none', willChange: 'transform', display: 'none' });
    const line = document.createElement('div');
    Object.assign(line.style, { position: 'absolute', top: '0', height: '100%', left: `${-shape.lineWidth / 2}px`, width: `${shape.lineWidth}px` });
    const head = document.createElement('div');
    Object.assign(head.style, {
      position: 'absolute',
      top: '0',
      left: `${-shape.headHalfWidth}px`,
      width: `${2 * shape.headHalfWidth}px`,
      height: `${shape.headHeight}px`,
      clipPath: 'polygon(0 0, 100% 0, 50% 100%)',
    });
    element.append(line, head);
    this.element = element;
    this.parts = [line, head];
  }

  /** Puts the playhead over `container`, which must be positioned (relative or absolute). */
  attach(container: HTMLElement): void {
    container.appendChild(this.element);
  }

  setColor(color: string): void {
    for (const part of this.parts) part.style.background = color;
  }

  /** Moves the playhead to x (px from the container's left edge); null hides it. */
  moveTo(x: number | null): void {
    if (x === this.x) return;
    this.x = x;
    if (x === null) {
      this.element.style.display = 'none';
      return;
    }
    this.element.style.transform = `translateX(${x}px)`;
    this.element.style.display = 'block';
  }

  remove(): void {
    this.element.remove();
  }
}
