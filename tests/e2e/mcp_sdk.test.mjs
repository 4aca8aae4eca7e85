// The MCP SDK's own client against the real studio: connect, server name and version, the guide,
// ping and the tool list; the bearer token refused when missing or wrong and accepted in both
// spellings; an ended session is gone. Then the raw transport as curl would see it, and sessions
// that clients leave behind never lock a new client out.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startStudio } from './studio.mjs';
import { MCP_STARTED, connectClient, mcpJson } from './mcp_client/client.mjs';

const INSTRUCTIONS_BYTES = 618;

describe('MCP server without a password', () => {
  let studio;
  let url;
  before(async () => {
    studio = await startStudio({ files: { 'mcp.json': mcpJson() } });
    const [, port, auth] = await studio.waitForLog(MCP_STARTED);
    assert.equal(auth, 'none');
    url = `http://127.0.0.1:${port}/mcp`;
  });
  after(async () => studio?.stop());

  it('serves the SDK client and forgets an ended session', async () => {
    const { client, transport } = await connectClient(url);
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'lumavant-studio', version: '0.1.0' });
      const guide = client.getInstructions();
      assert.equal(Buffer.byteLength(guide, 'utf8'), INSTRUCTIONS_BYTES);
      assert.ok(guide.startsWith('LumavantStudio MCP Server \u2014 Control LED lighting effects in real-time.'));
      assert.deepEqual(client.getServerCapabilities(), { tools: {} });
      assert.deepEqual(await client.ping(), {});
      const { tools } = await client.listTools();
      assert.equal(tools.length, 36);
      const names = tools.map((tool) => tool.name);
      assert.deepEqual(names, [...names].sort());

      const session = transport.sessionId;
      assert.match(session, /^[0-9a-f]{32}$/);
      await transport.terminateSession();
      const gone = await fetch(url, {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          Accept: 'application/json, text/event-stream',
          'Mcp-Session-Id': session,
        },
        body: JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'ping' }),
      });
      assert.equal(gone.status, 404);
    } finally {
      await client.close();
    }
  });

  it('shows the raw transport', async () => {
    const headers = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };
    const init = {
      jsonrpc: '2.0',
      id: 1,
      method: 'initialize',
      params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'raw', version: '1' } },
    };
    const opened = await fetch(url, { method: 'POST', headers, body: JSON.stringify(init) });
    assert.equal(opened.status, 200);
    assert.equal(opened.headers.get('content-type'), 'text/event-stream');
    assert.equal(opened.headers.get('access-control-allow-origin'), null);
    const session = opened.headers.get('mcp-session-id');
    assert.match(session, /^[0-9a-f]{32}$/);
    const text = await opened.text();
    assert.ok(text.startsWith('retry: 3000\n\nevent: message\ndata: '), text);
    assert.equal(JSON.parse(text.split('data: ')[1]).result.protocolVersion, '2024-11-05');

    const note = await fetch(url, {
      method: 'POST',
      headers: { ...headers, 'Mcp-Session-Id': session },
      body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }),
    });
    assert.equal(note.status, 202);
    assert.equal(await note.text(), '');

    // fetch cannot forge Host or Origin; a raw request can.
    const { request } = await import('node:http');
    const raw = (extra) =>
      new Promise((resolve, reject) => {
        const req = request(url, { method: 'POST', headers: { ...headers, ...extra } }, (res) => {
          let body = '';
          res.on('data', (chunk) => (body += chunk));
          res.on('end', () => resolve({ status: res.statusCode, body, type: res.headers['content-type'] }));
        });
        req.on('error', reject);
        req.end(JSON.stringify(init));
      });
    assert.deepEqual(await raw({ Host: 'evil.example' }), {
      status: 403,
      body: 'Forbidden: invalid Host header',
      type: undefined,
    });
    assert.deepEqual(await raw({ Origin: 'http://evil.example' }), {
      status: 403,
      body: 'Forbidden: invalid Origin header',
      type: undefined,
    });
    const off = await fetch(url.replace('/mcp', '/elsewhere'));
    assert.equal(off.status, 404);
  });

  it('takes a new client after 63 sessions left behind', async () => {
    // The SDK's close() sends no DELETE: each cycle leaves its session in the studio's table.
    for (let i = 0; i < 63; i++) {
      const { client } = await connectClient(url, { name: `cycle-${i}` });
      await client.close();
    }
    const { client } = await connectClient(url, { name: 'after the cycles' });
    try {
      assert.deepEqual(await client.ping(), {});
    } finally {
      await client.close();
    }
  });
});

describe('MCP server with a password', () => {
  let studio;
  let url;
  before(async () => {
    studio = await startStudio({ files: { 'mcp.json': mcpJson({ password: 'pw' }) } });
    const [, port, auth] = await studio.waitForLog(MCP_STARTED);
    assert.equal(auth, 'password');
    url = `http://127.0.0.1:${port}/mcp`;
  });
  after(async () => studio?.stop());

  for (const [what, authorization, expected] of [
    ['no token', undefined, /Missing or empty Bearer token/],
    ['a wrong token', 'Bearer nope', /Invalid Bearer token/],
  ]) {
    it(`refuses ${what} with 401`, async () => {
      await assert.rejects(connectClient(url, { authorization }), (error) => {
        assert.equal(error.code, 401);
        assert.match(error.message, expected);
        return true;
      });
    });
  }

  for (const authorization of ['Bearer pw', 'bearer  pw ']) {
    it(`accepts "${authorization}"`, async () => {
      const { client } = await connectClient(url, { authorization });
      try {
        assert.deepEqual(await client.ping(), {});
        assert.ok(Array.isArray((await client.listTools()).tools));
      } finally {
        await client.close();
      }
    });
  }
});
