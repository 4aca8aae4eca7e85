// The log viewer benchmark page: the viewer over a bridge whose read_log_file answers a full 1 MiB
// app.log at once. `runLog` answers the milliseconds until the viewer shows the whole file, then
// for each filter switch, beside the floor: the same text put into one <pre> of the same page.
import '../src/app.css';
import { flushSync, mount, unmount } from 'svelte';
import { setTransport } from '../src/lib/bridge/transport';
import LogViewer from '../src/dialogs/LogViewer.svelte';

const LOG_BYTES = 1 << 20;

function fullLog(): string {
  const lines: string[] = ['=== Lumavant Studio 1.0.13 started 2026-12-16 20:00:00 ==='];
  let size = lines[0]!.length + 1;
  for (let i = 0; size < LOG_BYTES; i++) {
    const level = i % 50 === 0 ? 'ERROR' : i % 17 === 0 ? 'WARN' : 'INFO';
    const line = `2026-12-16 20:00:${String(i % 60).padStart(2, '0')}.${String(i % 1000).padStart(3, '0')} [${level}] [render] frame ${i}: 60.0 fps, 4 universes sent`;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n').slice(0, LOG_BYTES - 1) + '\n';
}

const text = fullLog();
let answer = text;
setTransport({
  invoke: <T>(cmd: string) => Promise.resolve((cmd === 'read_log_file' ? answer : null) as T),
  listen: () => () => {},
  createChannel: () => ({ id: 1, ref: '__CHANNEL__:1', close() {} }),
  onConnectionChange: () => () => {},
} as never);

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** Waits until `done` holds, flushing Svelte's work; then layout and one frame. */
async function shown(done: () => boolean): Promise<void> {
  for (let spin = 0; !done(); spin++) {
    flushSync();
    // Microtasks first (the read's answer); then a task, so layout and the observers can run.
    await (spin < 20 ? Promise.resolve() : new Promise((resolve) => setTimeout(resolve, 0)));
  }
  document.body.getBoundingClientRect();
  await frame();
}

async function runLog(): Promise<Record<string, number>> {
  const target = document.getElementById('app')!;
  const result: Record<string, number> = { bytes: text.length };

  // Floor: the whole text in one element, laid out and drawn.
  let start = performance.now();
  const pre = document.createElement('pre');
  pre.style.cssText = 'white-space: pre-wrap; height: 55vh; overflow: auto; font: 10px monospace';
  pre.textContent = text;
  target.appendChild(pre);
  await shown(() => true);
  result.floor = performance.now() - start;
  pre.remove();
  await frame();

  const content = () => target.querySelector('[data-testid=log-content]') as HTMLElement;
  const count = () => Number.parseInt(target.querySelector('[data-testid=log-count]')?.textContent ?? '', 10);
  const firstLine = () => content()?.querySelector('.line')?.textContent ?? '';
  const lastLine = () => [...(content()?.querySelectorAll('.line') ?? [])].at(-1)?.textContent ?? '';
  const lines = text.split('\n').slice(0, -1);
  const problems = lines.filter((line) => line.includes('[ERROR]') || line.includes('[WARN]'));

  // The dialog itself: an empty log.
  answer = '';
  start = performance.now();
  const bare = mount(LogViewer, { target });
  await shown(() => !!content()?.querySelector('.note') && count() === 1);
  result.openEmpty = performance.now() - start;
  unmount(bare);
  await frame();
  answer = text;

  start = performance.now();
  const viewer = mount(LogViewer, { target });
  await shown(() => count() === lines.length && firstLine() === lines[0]);
  result.open = performance.now() - start;
  result.lines = lines.length;

  // The end of the file, as a reader scrolls there.
  start = performance.now();
  content().scrollTop = content().scrollHeight;
  await shown(() => lastLine() === lines.at(-1));
  result.toEnd = performance.now() - start;

  content().scrollTop = 0;
  await frame();

  const click = (id: string) => (target.querySelector(`[data-testid=${id}]`) as HTMLButtonElement).click();
  start = performance.now();
  click('log-filter-errors');
  await shown(() => count() === problems.length && firstLine() === problems[0]);
  result.toErrors = performance.now() - start;
  result.errorLines = problems.length;

  start = performance.now();
  click('log-filter-all');
  await shown(() => count() === lines.length && firstLine() === lines[0]);
  result.toAll = performance.now() - start;

  unmount(viewer);
  return result;
}

(window as unknown as { runLog: typeof runLog }).runLog = runLog;
