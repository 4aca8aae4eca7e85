// Focuses a text field as it appears and selects its text, so typing replaces it.
export function selectOnMount(node: HTMLInputElement): void {
  node.focus();
  node.select();
}
