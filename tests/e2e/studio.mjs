// Helpers of the browser tests: the real studio started headless with private folders, and
// Debian's Chromium driven by playwright-core (never a browser of its own).
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = join(here, '..', '..', 'ui');
const require = createRequire(join(uiDir, 'package.json'));
const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.LUMAVANT_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--headless=new',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--use-angle=swiftshader',
];

/** The folders of one studio: root (home), data and runtime. */
export function studioFolders() {
  const root = mkdtempSync(join(tmpdir(), 'lumavant-e2e-'));
  const data = join(root, 'data');
  const runtime = join(root, 'run');
  mkdirSync(data, { mode: 0o700 });
  mkdirSync(runtime, { mode: 0o700 });
  return { root, data, runtime };
}

const studioEnv = ({ root, data, runtime }, env) => ({
  ...process.env,
  LUMAVANT_DATA_DIR: data,
  XDG_RUNTIME_DIR: runtime,
  XDG_DATA_HOME: data,
  HOME: root,
  ...env,
});

/** A second start of the program with `args` (e.g. a link) in the same folders; resolves with its exit code. */
export function startAgain(folders, args, env = {}) {
  const binary = process.env.LUMAVANT_STUDIO;
  const child = spawn(binary, ['--headless', ...args], { env: studioEnv(folders, env), stdio: 'ignore' });
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

/**
 * Starts `lumavant-studio --headless --ipc-port 0`; resolves once it announced its bridge.
 * `files` are written into its data folder first (name → text), e.g. control.json. `folders`
 * (from studioFolders or an earlier studio) are used again and kept by `stop`; `port`, `args`
 * and `env` go to the program.
 */
export async function startStudio({ files = {}, folders, port = 0, args = [], env = {} } = {}) {
  const binary = process.env.LUMAVANT_STUDIO;
  if (!binary || !existsSync(binary)) throw new Error(`LUMAVANT_STUDIO does not name the program: ${binary}`);
  const keep = Boolean(folders);
  const dirs = folders ?? studioFolders();
  const { root, data } = dirs;
  for (const [name, text] of Object.entries(files)) writeFileSync(join(data, name), text);
  const child = spawn(binary, ['--headless', '--ipc-port', String(port), ...args], {
    env: studioEnv(dirs, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const announced = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no LUMAVANT_IPC line within 20 s; stderr: ${stderr}`)), 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/^LUMAVANT_IPC (\S+) ([0-9a-f]{64})$/m);
      if (match) {
        clearTimeout(timer);
        resolve({ url: match[1], token: match[2] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`studio exited with ${code}; stderr: ${stderr}`));
    });
  });
  return {
    ...announced,
    pid: child.pid,
    data,
    folders: dirs,
    port: Number(new URL(announced.url).port),
    /** Resolves with the first match of `pattern` in app.log, waiting up to 20 s. */
    async waitForLog(pattern) {
      const deadline = Date.now() + 20000;
      for (;;) {
        const text = existsSync(join(data, 'app.log')) ? readFileSync(join(data, 'app.log'), 'utf8') : '';
        const match = text.match(pattern);
        if (match) return match;
        if (Date.now() > deadline) throw new Error(`app.log never matched ${pattern}: ${text}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async stop() {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      if (!keep) rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`Chromium not found at ${CHROMIUM}: scripts/setup installs Debian's chromium`);
  }
  return chromium.launch({ executablePath: CHROMIUM, headless: false, args: CHROMIUM_FLAGS });
}

/**
 * A page that records console errors, page errors and Content-Security-Policy violations.
 * `problems` lists them as text.
 */
export async function watchedPage(context) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`securitypolicyviolation ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  return { page, problems };
}

/** One command over a second IPC connection, opened from `page` (same origin, own socket). */
export async function invokeFromSecondClient(page, url, token, cmd, args) {
  return page.evaluate(
    ({ url, token, cmd, args }) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(url.replace(/^http/, 'ws') + 'ipc', ['lumavant-ipc.v1', 'auth.' + token]);
        socket.onopen = () => socket.send(JSON.stringify({ t: 'invoke', id: 1, cmd, args }));
        socket.onmessage = (event) => {
          const frame = JSON.parse(event.data);
          if (frame.t !== 'reply') return;
          socket.close();
          if (frame.ok) resolve(frame.value);
          else reject(new Error(String(frame.error)));
        };
        socket.onerror = () => reject(new Error('second client could not connect'));
      }),
    { url, token, cmd, args },
  );
}

export function screenshotDir() {
  const dir = process.env.LUMAVANT_SCREENSHOT_DIR || join(tmpdir(), 'lumavant-screenshots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

/** Runs `cmd` over a second IPC connection of its own page in `context`. */
export async function invokeOnOwnPage(context, studio, cmd, args = {}) {
  const page = await context.newPage();
  try {
    await page.goto(studio.url);
    return await invokeFromSecondClient(page, studio.url, studio.token, cmd, args);
  } finally {
    await page.close();
  }
}

/** A page of the app whose bridge socket the test can hand a back-end event to (a native menu's click). */
export async function appPage(context, studio, theme) {
  const watched = await watchedPage(context);
  await watched.page.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__bridgeSocket = this;
      }
    };
  });
  await watched.page.goto(`${studio.url}#token=${studio.token}`);
  await watched.page.evaluate((id) => localStorage.setItem('lumavant-theme', id), theme);
  await watched.page.reload();
  await watched.page.getByTestId('app-frame').waitFor();
  await waitFor(() => watched.page.evaluate(() => window.__bridgeSocket?.readyState === 1), 'the bridge socket');
  return watched;
}

/** Sends the native menu's `id` until `testid` shows (the frame subscribes once its start-up steps are through). */
export async function menuAction(page, id, testid) {
  await waitFor(async () => {
    await page.evaluate(
      (payload) =>
        window.__bridgeSocket.dispatchEvent(
          new MessageEvent('message', { data: JSON.stringify({ t: 'event', event: 'menu-action', payload }) }),
        ),
      id,
    );
    await new Promise((resolve) => setTimeout(resolve, 300));
    return (await page.getByTestId(testid).count()) > 0;
  }, `${testid} after the menu's ${id}`);
}

/** Resolves with the first truthy answer of `check`, asked every `every` ms; throws after `timeout` ms. */
export async function waitFor(check, what, timeout = 10000, every = 50) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

/**
 * A UDP listener on 127.0.0.1 for the studio's Art-Net output: every ArtDmx packet goes into
 * `packets` as { at, universe, data }; past `limit` packets the older `limit / 2` are dropped.
 * Answers the bound `port` and `close`.
 */
export async function artDmxReceiver(packets, { limit = Infinity } = {}) {
  const socket = createSocket('udp4');
  socket.on('message', (message) => {
    if (message.length < 18 || message.toString('latin1', 0, 8) !== 'Art-Net\0' || message.readUInt16LE(8) !== 0x5000) return;
    packets.push({ at: Date.now(), universe: message.readUInt16LE(14), data: [...message.subarray(18, 18 + message.readUInt16BE(16))] });
    if (packets.length > limit) packets.splice(0, limit / 2);
  });
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  return { port: socket.address().port, close: () => socket.close() };
}

/**
 * Every command `page` sends over its bridge, in a list that grows as they go out: by default as
 * { at, cmd, args }, else as `record` makes of the invoke frame.
 */
export function watchCommands(page, record = (frame) => ({ at: Date.now(), cmd: frame.cmd, args: frame.args })) {
  const sent = [];
  page.on('websocket', (socket) => {
    socket.on('framesent', ({ payload }) => {
      try {
        const frame = JSON.parse(String(payload));
        if (frame.t === 'invoke') sent.push(record(frame));
      } catch {
        // Binary frames carry no command.
      }
    });
  });
  return sent;
}

/** The colour [r, g, b] drawn at page point (x, y) of the canvas `selector` names. */
export function canvasPixel(page, selector, { x, y }) {
  return page.evaluate(({ selector, x, y }) => {
    const canvas = document.querySelector(selector);
    const rect = canvas.getBoundingClientRect();
    const probe = document.createElement('canvas');
    probe.width = 1;
    probe.height = 1;
    const ratio = canvas.width / rect.width;
    const context = probe.getContext('2d');
    context.drawImage(canvas, (x - rect.left) * ratio, (y - rect.top) * ratio, 1, 1, 0, 0, 1, 1);
    return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }, { selector, x, y });
}

/**
 * The controls (`controls`, a selector) of the bar `bar` names that lie outside the window or the
 * bar's box, or under another element at their middle, and whether the bar scrolls. Answers
 * { count, outside, covered, scrolls }; controls are named by test id, title or tag.
 */
export function outOfReach(page, bar, controls = 'button, input, select') {
  return page.evaluate(({ bar, controls }) => {
    const element = document.querySelector(bar);
    const box = element.getBoundingClientRect();
    const all = [...element.querySelectorAll(controls)];
    const name = (control) => control.dataset.testid || control.title || control.getAttribute('aria-label') || control.tagName;
    const outside = all.filter((control) => {
      const rect = control.getBoundingClientRect();
      return rect.width === 0 || rect.left < Math.max(0, box.left) || rect.right > Math.min(window.innerWidth, box.right) || rect.bottom > box.bottom || rect.top < box.top;
    });
    const covered = all.filter((control) => {
      if (outside.includes(control)) return false;
      const rect = control.getBoundingClientRect();
      const top = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
      return top !== null && top !== control && !control.contains(top);
    });
    return { count: all.length, outside: outside.map(name), covered: covered.map(name), scrolls: element.scrollWidth > element.clientWidth };
  }, { bar, controls });
}

/**
 * The elements matching `targets` inside `bar` that a user cannot bring into sight: each is first
 * scrolled into view through the boxes between it and `bar` that a wheel or a scroll bar moves
 * (overflow auto or scroll; a box that clips without scrolling stays put), innermost first, then
 * held to outOfReach's rule and to the window's height. Answers their texts (or titles).
 */
export async function beyondScrolling(page, bar, targets) {
  const count = await page.evaluate(
    ({ bar, targets }) => {
      const all = [...document.querySelector(bar).querySelectorAll(targets)];
      all.forEach((element, index) => (element.dataset.reach = String(index)));
      return all.length;
    },
    { bar, targets },
  );
  const missing = [];
  for (let index = 0; index < count; index++) {
    const target = `[data-reach="${index}"]`;
    const { label, belowWindow } = await page.evaluate(
      ({ bar, target }) => {
        const root = document.querySelector(bar);
        const element = root.querySelector(target);
        for (let box = element.parentElement; box && box !== root.parentElement; box = box.parentElement) {
          const { overflowY } = getComputedStyle(box);
          if (overflowY !== 'auto' && overflowY !== 'scroll') continue;
          const inner = element.getBoundingClientRect();
          const outer = box.getBoundingClientRect();
          if (inner.top < outer.top) box.scrollTop -= outer.top - inner.top;
          else if (inner.bottom > outer.bottom) box.scrollTop += Math.min(inner.bottom - outer.bottom, inner.top - outer.top);
        }
        const rect = element.getBoundingClientRect();
        return { label: element.textContent.trim().slice(0, 40) || element.title, belowWindow: rect.bottom > window.innerHeight };
      },
      { bar, target },
    );
    const reach = await outOfReach(page, bar, target);
    if (belowWindow || reach.count !== 1 || reach.outside.length > 0 || reach.covered.length > 0) missing.push(label);
  }
  return missing;
}
