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
