// The MCP SDK's client over its streamable HTTP transport, as the end-to-end test and the load
// benchmark use it against the real studio.
import { createHash, randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StreamableHTTPClientTransport } = require('@modelcontextprotocol/sdk/client/streamableHttp.js');

/** A connected SDK client; `token` goes into the Authorization header as written ("Bearer x"). */
export async function connectClient(url, { authorization, name = 'lumavant-e2e' } = {}) {
  const headers = authorization ? { Authorization: authorization } : {};
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

/** The mcp.json text with a password, hashed as the studio stores it (8-byte salt, SHA-256). */
export function mcpJson({ enabled = true, port = 0, password = '' } = {}) {
  let hash = '';
  if (password) {
    const salt = randomBytes(8);
    hash = `${salt.toString('hex')}:${createHash('sha256').update(Buffer.concat([salt, Buffer.from(password)])).digest('hex')}`;
  }
  return JSON.stringify({ enabled, port, password_hash: hash }, null, 2);
}

export const MCP_STARTED = /MCP server started on http:\/\/127\.0\.0\.1:(\d+)\/mcp \(auth: (\w+)\)/;

/**
 * An honest SDK client that lists the tools as soon as it has connected, then after a pause each
 * calls list_effects and list_devices (`pauses`: one time in ms for both or a pair), and closes
 * (no DELETE, as the SDK's close). Resolves with the steps that failed (their names with what
 * they got); none for a whole flow.
 */
export async function sdkListingFlow(url, pauses) {
  const [first, second = first] = [pauses].flat();
  let client;
  try {
    ({ client } = await connectClient(url, { name: 'honest' }));
  } catch (error) {
    return [`connect: ${error.code ?? error.message}`];
  }
  const failed = [];
  const steps = [
    [0, 'tools/list', async () => (await client.listTools()).tools.length > 0],
    [first, 'list_effects', async () => (await client.callTool({ name: 'list_effects', arguments: {} })).isError === false],
    [second, 'list_devices', async () => (await client.callTool({ name: 'list_devices', arguments: {} })).isError === false],
  ];
  try {
    for (const [wait, name, step] of steps) {
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
      try {
        if (!(await step())) failed.push(`${name}: an error result`);
      } catch (error) {
        failed.push(`${name}: ${error.code ?? ''} ${error.message}`);
      }
    }
  } finally {
    await client.close();
  }
  return failed;
}
