// The UI benchmarks run the page's own modules in Node: an entry of this folder is bundled with
// the Svelte plugin, as the page's build compiles it, and imported from a scratch file.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

/** The module of `${name}-entry.ts` in ui/bench/, bundled. */
export async function importBundled(name) {
  const { build } = await import('vite');
  const { svelte } = await import('@sveltejs/vite-plugin-svelte');
  const bundled = await build({
    configFile: false,
    logLevel: 'warn',
    plugins: [svelte()],
    build: { write: false, minify: false, lib: { entry: join(here, `${name}-entry.ts`), formats: ['es'], fileName: name } },
  });
  const code = (Array.isArray(bundled) ? bundled[0] : bundled).output[0].code;
  const dir = mkdtempSync(join(tmpdir(), `lumavant-${name}-bench-`));
  try {
    const file = join(dir, `${name}.mjs`);
    writeFileSync(file, code);
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
