#!/usr/bin/env node
// The panels in Debian's Chromium: a Float slider dragged on every animation frame for 2 s while
// the device tree shows 1,000 fixtures. Prints the frame rate beside the frame rate of the same loop
// with nothing mounted (the floor, measured in the same page), the number of changes sent, and
// whether the last value sent is the one the slot holds. Aim: at least 50 fps.
//
//   node ui/bench/panels_bench.mjs [milliseconds, default 2000]
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const ms = Number(process.argv[2] ?? 2000);
const require = createRequire(join(here, '..', 'package.json'));
const { chromium } = require('playwright-core');
const { build } = await import('vite');
const { svelte } = await import('@sveltejs/vite-plugin-svelte');

const out = mkdtempSync(join(tmpdir(), 'lumavant-panels-bench-'));
await build({
  configFile: false,
  root: here,
  base: './',
  logLevel: 'warn',
  plugins: [svelte()],
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(here, 'panels.html') } },
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer((request, response) => {
  const path = join(out, decodeURIComponent(new URL(request.url, 'http://x').pathname));
  if (!path.startsWith(out) || !existsSync(path)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' }).end(readFileSync(path));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/panels.html`;

const browser = await chromium.launch({
  executablePath: process.env.LUMAVANT_CHROMIUM || '/usr/bin/chromium',
  headless: false,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--use-angle=swiftshader'],
});
try {
  const page = await browser.newPage({ viewport: { width: 800, height: 900 } });
  await page.goto(url);
  await page.waitForFunction(() => typeof window.runDrag === 'function');
  const result = await page.evaluate((ms) => window.runDrag(ms), ms);
  const same = JSON.stringify(result.lastSent) === JSON.stringify(result.held);
  console.log(`slider drag ${ms} ms over ${result.rows} fixture rows: ${result.fps.toFixed(1)} fps; floor (same loop, nothing mounted) ${result.floor.toFixed(1)} fps; ratio ${(result.fps / result.floor).toFixed(2)}`);
  console.log(`changes sent ${result.sends}; last sent ${JSON.stringify(result.lastSent)}, slot holds ${JSON.stringify(result.held)}: ${same ? 'same' : 'DIFFERENT'}`);
  console.log(`aim: at least 50 fps; load average ${loadavg()[0].toFixed(1)}`);
  if (!same) process.exitCode = 1;
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
