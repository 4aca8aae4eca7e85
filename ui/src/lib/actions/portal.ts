// Moves an element to the end of the document body while it exists, so that a list or popover is
// laid out above every panel and never clipped by a scrolling parent.
export function portal(node: HTMLElement): { destroy(): void } {
  document.body.appendChild(node);
  return {
    destroy() {
      node.remove();
    },
  };
}
