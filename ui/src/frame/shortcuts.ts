// The main window's keyboard shortcuts.
export type Shortcut = 'save' | 'settings' | 'block-select-all';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target: EventTarget | null;
}

/** True for an input field, a text area or a content-editable element. */
export function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof target !== 'object') return false;
  const element = target as { tagName?: unknown; isContentEditable?: unknown };
  const tag = typeof element.tagName === 'string' ? element.tagName.toUpperCase() : '';
  return tag === 'INPUT' || tag === 'TEXTAREA' || element.isContentEditable === true;
}

/** What a key-down does; null when the window leaves it alone. */
export function shortcutFor(event: KeyLike): Shortcut | null {
  if (!(event.ctrlKey || event.metaKey)) return null;
  const key = event.key.toLowerCase();
  const plain = !event.shiftKey && !event.altKey;
  if (key === 's' && plain) return 'save';
  if (key === ',' && plain) return 'settings';
  if (key === 'a' && !isEditable(event.target)) return 'block-select-all';
  return null;
}
