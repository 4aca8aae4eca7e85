// Escape closes the topmost open layer: a popover, list or menu over a dialog closes before the
// dialog. Each layer registers while its element exists; one window listener, in the capture phase,
// takes the key before the focused control sees it, so a field inside a dialog cannot swallow it.
type Close = () => void;

const layers: { close: Close }[] = [];

function onKeydown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.isComposing) return;
  const top = layers[layers.length - 1];
  if (!top) return;
  event.preventDefault();
  event.stopPropagation();
  top.close();
}

export function closeOnEscape(_node: HTMLElement, close: Close): { update(next: Close): void; destroy(): void } {
  const layer = { close };
  layers.push(layer);
  if (layers.length === 1) window.addEventListener('keydown', onKeydown, true);
  return {
    update(next: Close) {
      layer.close = next;
    },
    destroy() {
      const index = layers.indexOf(layer);
      if (index >= 0) layers.splice(index, 1);
      if (layers.length === 0) window.removeEventListener('keydown', onKeydown, true);
    },
  };
}
