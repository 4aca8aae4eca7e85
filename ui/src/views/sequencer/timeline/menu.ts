// The timeline's own context menu and marker label field: plain DOM boxes at the pointer, in the
// timeline's colours, closed by a pointer-down outside, Escape or the window losing focus.
import type { TimelineTheme } from '../../../lib/model/timeline/theme';

export type MenuEntry =
  | { label: string; danger?: boolean; action: () => void }
  | { separator: true }
  | { swatches: string[]; action: (color: string) => void };

/** Moves a box that would leave the window left or up by its own size. */
function keepInWindow(box: HTMLElement, x: number, y: number): void {
  const rect = box.getBoundingClientRect();
  box.style.left = `${x + rect.width > window.innerWidth ? Math.max(0, x - rect.width) : x}px`;
  box.style.top = `${y + rect.height > window.innerHeight ? Math.max(0, y - rect.height) : y}px`;
}

/** Opens a menu at (x, y) in client pixels; answers its dismiss function. */
export function openMenu(x: number, y: number, entries: MenuEntry[], theme: TimelineTheme): () => void {
  const box = document.createElement('div');
  box.setAttribute('role', 'menu');
  box.dataset.testid = 'timeline-menu';
  Object.assign(box.style, {
    position: 'fixed',
    left: `${x}px`,
    top: `${y}px`,
    zIndex: '99999',
    background: theme.surface,
    border: `1px solid ${theme.gridLineMajor}`,
    borderRadius: '6px',
    padding: '4px',
    boxShadow: '0 8px 28px rgba(0,0,0,0.45)',
    font: '12px system-ui, sans-serif',
    color: theme.text,
    minWidth: '168px',
    userSelect: 'none',
  });
  let closed = false;
  const cleanups: (() => void)[] = [];
  const close = () => {
    if (closed) return;
    closed = true;
    box.remove();
    for (const cleanup of cleanups) cleanup();
  };
  for (const entry of entries) {
    if ('separator' in entry) {
      const line = document.createElement('div');
      Object.assign(line.style, { height: '1px', background: theme.gridLineMajor, margin: '4px 2px' });
      box.appendChild(line);
    } else if ('swatches' in entry) {
      const row = document.createElement('div');
      Object.assign(row.style, { display: 'flex', flexWrap: 'wrap', gap: '4px', maxWidth: '180px', padding: '4px 6px' });
      for (const color of entry.swatches) {
        const swatch = document.createElement('button');
        swatch.type = 'button';
        swatch.title = color;
        swatch.dataset.color = color;
        Object.assign(swatch.style, { width: '18px', height: '18px', borderRadius: '4px', border: 'none', padding: '0', background: color, cursor: 'pointer' });
        swatch.addEventListener('pointerup', () => {
          close();
          entry.action(color);
        });
        row.appendChild(swatch);
      }
      box.appendChild(row);
    } else {
      const item = document.createElement('div');
      item.setAttribute('role', 'menuitem');
      item.textContent = entry.label;
      Object.assign(item.style, { padding: '5px 10px', borderRadius: '4px', cursor: 'default', color: entry.danger ? theme.playhead : theme.text });
      item.addEventListener('pointerenter', () => (item.style.background = theme.surfaceHover));
      item.addEventListener('pointerleave', () => (item.style.background = 'transparent'));
      item.addEventListener('pointerup', () => {
        close();
        entry.action();
      });
      box.appendChild(item);
    }
  }
  box.addEventListener('contextmenu', (event) => event.preventDefault());
  document.body.appendChild(box);
  keepInWindow(box, x, y);
  // Installed one tick later, so the pointer-down that opened the menu does not close it.
  const timer = setTimeout(() => {
    if (closed) return;
    const down = (event: PointerEvent) => {
      if (!box.contains(event.target as Node)) close();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('pointerdown', down, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', close);
    cleanups.push(() => {
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', close);
    });
  }, 0);
  cleanups.push(() => clearTimeout(timer));
  return close;
}

/** A text field at (x, y) for a marker's label; Enter or blur commits the trimmed text, Escape cancels. */
export function openLabelEditor(x: number, y: number, value: string, theme: TimelineTheme, commit: (label: string) => void): () => void {
  const input = document.createElement('input');
  input.type = 'text';
  input.value = value;
  input.placeholder = 'Marker';
  input.dataset.testid = 'marker-label-editor';
  Object.assign(input.style, {
    position: 'fixed',
    left: `${Math.min(x, window.innerWidth - 140)}px`,
    top: `${y}px`,
    width: '140px',
    zIndex: '99999',
    background: theme.surface,
    color: theme.text,
    border: `1px solid ${theme.selectionStroke}`,
    borderRadius: '5px',
    font: '12px system-ui, sans-serif',
    padding: '3px 6px',
    outline: 'none',
  });
  let done = false;
  const finish = (save: boolean) => {
    if (done) return;
    done = true;
    input.remove();
    if (save) commit(input.value.trim());
  };
  input.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (event.key === 'Enter') finish(true);
    else if (event.key === 'Escape') finish(false);
  });
  input.addEventListener('blur', () => finish(true));
  document.body.appendChild(input);
  input.focus();
  input.select();
  return () => finish(false);
}

/** Opens the native colour chooser; every input applies at once, the element goes on confirmation. */
export function openColorChooser(initial: string, apply: (color: string) => void): void {
  const input = document.createElement('input');
  input.type = 'color';
  input.value = /^#[0-9a-f]{6}$/i.test(initial) ? initial : '#fbbf24';
  Object.assign(input.style, { position: 'fixed', left: '-1000px', top: '-1000px', opacity: '0' });
  input.addEventListener('input', () => apply(input.value));
  input.addEventListener('change', () => {
    apply(input.value);
    input.remove();
  });
  document.body.appendChild(input);
  input.click();
}
