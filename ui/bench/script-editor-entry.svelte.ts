// What the script editor benchmark page runs: the real ScriptEditor, no back end. `load` hands it
// a new text and answers the script time until the editor holds and shows it, and the time until
// the next frame; `fresh` does the same for an editor mounted with the text.
import '../src/app.css';
import { flushSync, mount, unmount } from 'svelte';
import type { EditorView } from '@codemirror/view';
import ScriptEditor from '../src/views/scripts/ScriptEditor.svelte';

/** A Lua script of `lines` lines: one render function of many small blocks. */
export function script(lines: number): string {
  const out = ['-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0,"max":5,"step":0.05}},"automatable":true}]', 'function render()'];
  for (let i = 0; out.length < lines - 1; i++) {
    out.push(`  -- block ${i}: a hue band`, `  for i = ${i % 7}, led_count - 1, 7 do`, `    local hue = (i / led_count * 360 + time * 60 * param_speed + ${i}) % 360`, '    set_led_hsv(i, hue, 1.0, 0.5e0)', '  end');
  }
  out.length = lines - 1;
  out.push('end');
  return out.join('\n');
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function editorOf(target: HTMLElement): EditorView {
  return (target.querySelector('[data-testid=script-editor]') as HTMLElement & { cmView: EditorView }).cmView;
}

export function start(target: HTMLElement) {
  const props = $state({ code: '', dark: true, errorMark: null as { line: number | null } | null });
  let app = mount(ScriptEditor, { target, props });
  flushSync();
  return {
    script,
    /** Replaces the mounted editor's text. */
    async load(code: string): Promise<{ script_ms: number; frame_ms: number; lines: number }> {
      const begin = performance.now();
      props.code = code;
      flushSync();
      const view = editorOf(target);
      view.requestMeasure();
      const lines = view.state.doc.lines;
      const script_ms = performance.now() - begin;
      await nextFrame();
      return { script_ms, frame_ms: performance.now() - begin, lines };
    },
    /** Mounts a new editor with the text. */
    async fresh(code: string): Promise<{ script_ms: number; frame_ms: number; lines: number }> {
      unmount(app);
      const begin = performance.now();
      props.code = code;
      app = mount(ScriptEditor, { target, props });
      flushSync();
      const lines = editorOf(target).state.doc.lines;
      const script_ms = performance.now() - begin;
      await nextFrame();
      return { script_ms, frame_ms: performance.now() - begin, lines };
    },
  };
}
