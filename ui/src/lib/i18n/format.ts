// Placeholders in braces ({type}, {count}, {name}) are replaced by plain text, each at its first
// occurrence only.
export function fill(text: string, values: Record<string, string | number>): string {
  let result = text;
  for (const [name, value] of Object.entries(values)) {
    result = result.replace(`{${name}}`, () => String(value));
  }
  return result;
}
