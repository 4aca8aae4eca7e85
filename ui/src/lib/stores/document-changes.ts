// The one signal that something the project document holds has changed (devices, fixtures, groups,
// layout, running slots and their values, sequence edits, presets, audio settings). Stores call
// `documentChanged`; the project store listens and counts the change unless a document is being
// distributed. Selection, zoom and scroll are not document changes and never call it.
type Listener = () => void;

let listener: Listener | null = null;

export function onDocumentChange(next: Listener | null): void {
  listener = next;
}

export function documentChanged(): void {
  listener?.();
}
