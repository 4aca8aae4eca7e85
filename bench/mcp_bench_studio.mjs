// The headless studio the MCP benchmarks run against: its own data folder with the MCP server
// switched on, pinned to `cpus` with taskset, and gone (folder too) when the benchmark exits.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { MCP_STARTED, mcpJson } from '../tests/e2e/mcp_client/client.mjs';

const here = dirname(fileURLToPath(import.meta.url));

/**
 * Starts the studio of the build folder named on the command line (build/ by default) and answers
 * once its MCP server listens: `studio` (the process; taskset execs the studio, so its pid is the
 * studio's own), `ipc` ({ port, token } of its bridge), `url` of the MCP endpoint, `appLog()` (the
 * log so far) and `cleanup()`. `name` names the benchmark in its messages and its scratch folder.
 */
export async function startMcpStudio(name, cpus) {
  const binary = join(process.argv[2] || join(here, '..', 'build'), 'lumavant-studio');
  if (!existsSync(binary)) {
    console.error(`${name}: ${binary} is not built`);
    process.exit(1);
  }
  const root = mkdtempSync(join(tmpdir(), `lv-${name}-`));
  mkdirSync(join(root, 'data'), { mode: 0o700 });
  mkdirSync(join(root, 'run'), { mode: 0o700 });
  writeFileSync(join(root, 'data', 'mcp.json'), mcpJson());
  const studio = spawn('taskset', ['-c', cpus, binary, '--headless', '--ipc-port', '0'], {
    env: { ...process.env, LUMAVANT_DATA_DIR: join(root, 'data'), XDG_RUNTIME_DIR: join(root, 'run'), HOME: root },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const cleanup = () => {
    studio.kill('SIGTERM');
    rmSync(root, { recursive: true, force: true });
  };
  process.on('exit', cleanup);
  const ipc = await new Promise((resolve, reject) => {
    // The pipe is read to its end, or a studio that writes on would stall on it.
    let out = '';
    studio.stdout.on('data', (chunk) => {
      if (out === null) return;
      out += chunk;
      const match = out.match(/^LUMAVANT_IPC http:\/\/127\.0\.0\.1:(\d+)\/\S* ([0-9a-f]{64})$/m);
      if (match) {
        out = null;
        resolve({ port: Number(match[1]), token: match[2] });
      }
    });
    studio.on('exit', (code) => reject(new Error(`studio exited with ${code}`)));
  });
  const appLog = () => {
    try {
      return readFileSync(join(root, 'data', 'app.log'), 'utf8');
    } catch {
      return '';
    }
  };
  let port;
  for (let i = 0; i < 400 && !port; i++) {
    port = appLog().match(MCP_STARTED)?.[1];
    if (!port) await new Promise((r) => setTimeout(r, 50));
  }
  if (!port) throw new Error('the MCP server did not start');
  return { studio, ipc, url: `http://127.0.0.1:${port}/mcp`, appLog, cleanup };
}
