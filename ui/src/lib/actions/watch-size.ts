// `use:watchSize={onResize}`: `onResize` runs whenever the element's box changes size (and once
// when watching starts). The callback may change between updates; the latest one runs.
type OnResize = (element: HTMLElement) => void;

export function watchSize(node: HTMLElement, onResize: OnResize): { update(next: OnResize): void; destroy(): void } {
  let current = onResize;
  const observer = new ResizeObserver(() => current(node));
  observer.observe(node);
  return {
    update(next: OnResize) {
      current = next;
    },
    destroy() {
      observer.disconnect();
    },
  };
}
