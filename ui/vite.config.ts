/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { componentLicenses } from './tools/licenses.mjs';

// The build is served by the studio's own bridge under a Content-Security-Policy that allows
// scripts from the page's origin only: no inline script, no eval, nothing remote.
export default defineConfig({
  plugins: [svelte(), componentLicenses()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    pool: 'threads',
    maxWorkers: 2,
  },
});
