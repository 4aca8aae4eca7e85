// The log viewer's rules over the text of app.log: lines, the filter, and each line's colour.
export type LogFilter = 'all' | 'errors';
export type LineKind = 'error' | 'warn' | 'marker' | 'plain';

const isProblem = (line: string) => line.includes('[ERROR]') || line.includes('[WARN]');

/** The lines to show. The empty piece after the file's closing line break is not a line. */
export function logLines(text: string, filter: LogFilter): string[] {
  const lines = text.split(/\r?\n/);
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return filter === 'errors' ? lines.filter(isProblem) : lines;
}

/** No line, or only an empty one. */
export const isEmptyLog = (lines: readonly string[]) => lines.length === 0 || (lines.length === 1 && lines[0] === '');

/** Errors, then warnings, then the session and cut markers ("==="). */
export function lineKind(line: string): LineKind {
  if (line.includes('[ERROR]')) return 'error';
  if (line.includes('[WARN]')) return 'warn';
  if (line.includes('===')) return 'marker';
  return 'plain';
}

export const COPIED_MS = 1500;

/** Lines in blocks of `size`, the last one shorter. */
export function inBlocks(lines: readonly string[], size = 100): string[][] {
  const blocks: string[][] = [];
  for (let at = 0; at < lines.length; at += size) blocks.push(lines.slice(at, at + size));
  return blocks;
}
