// How the timeline and the keyframe editor bring up their canvas: the drawing surface starts in
// its lane element first (the renderer starts asynchronously), then its controller is made on it,
// attached and sized. Tearing down detaches and destroys in reverse order, also while the surface
// is still starting.

interface Surface {
  mount(container: HTMLElement): Promise<void>;
  readonly mounted: boolean;
  destroy(): void;
}

interface Driver {
  attach(): void;
  detach(): void;
  resize(): void;
}

/**
 * Mounts `surface` into `lane`, then makes its controller with `make`, attaches it, hands it to
 * `ready` and sizes it. `name` names the surface in the console warning of a failed start.
 * Answers the teardown.
 */
export function startCanvas<S extends Surface, C extends Driver>(lane: HTMLElement, surface: S, make: (surface: S) => C, ready: (controller: C) => void, name: string): () => void {
  let removed = false;
  let controller: C | null = null;
  void (async () => {
    try {
      await surface.mount(lane);
    } catch (error) {
      console.warn(`[timeline] ${name} mount:`, error);
      return;
    }
    // The component went away while the renderer was starting.
    if (removed || !surface.mounted) {
      surface.destroy();
      return;
    }
    controller = make(surface);
    controller.attach();
    ready(controller);
    controller.resize();
  })();
  return () => {
    removed = true;
    controller?.detach();
    surface.destroy();
  };
}

/** Readies a canvas for pointer and key input: no touch gestures, focusable, no focus ring, labelled. */
export function takeInput(canvas: HTMLCanvasElement, label: string): void {
  canvas.style.touchAction = 'none';
  canvas.tabIndex = 0;
  canvas.style.outline = 'none';
  canvas.setAttribute('aria-label', label);
}

/** Adds `listener` to `target` and keeps its removal in `removers`. */
export function listen<K extends keyof HTMLElementEventMap>(
  removers: (() => void)[],
  target: HTMLElement | Window,
  type: K,
  listener: (event: HTMLElementEventMap[K]) => void,
  options?: AddEventListenerOptions,
): void {
  target.addEventListener(type, listener as EventListener, options);
  removers.push(() => target.removeEventListener(type, listener as EventListener, options));
}
