// Bundles a UI entry (a file of ui/) into one script for a test page, with its style sheet.
import { join } from 'node:path';
import { uiDir } from './studio.mjs';

export async function bundleEntry(entry, name) {
  const { build } = await import(join(uiDir, 'node_modules', 'vite', 'dist', 'node', 'index.js'));
  const { svelte } = await import(join(uiDir, 'node_modules', '@sveltejs', 'vite-plugin-svelte', 'src', 'index.js'));
  const bundled = await build({
    configFile: false,
    root: uiDir,
    logLevel: 'warn',
    plugins: [svelte({ compilerOptions: { css: 'injected' } })],
    build: { write: false, minify: false, cssCodeSplit: false, lib: { entry: join(uiDir, entry), formats: ['iife'], name } },
  });
  const output = (Array.isArray(bundled) ? bundled[0] : bundled).output;
  const code = output.find((item) => item.type === 'chunk').code;
  const css = output
    .filter((item) => item.type === 'asset' && item.fileName.endsWith('.css'))
    .map((item) => String(item.source))
    .join('\n');
  return { code, css };
}
