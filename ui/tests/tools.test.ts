import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { inlineScriptHashes } from '../tools/inline-scripts.mjs';

describe('inline script hashes for the embedded table', () => {
  it('hash inline scripts only, over their exact text', () => {
    const body = "\n  console.log('x');\n";
    const html = `<script type="module" src="/a.js"></script><script>${body}</script><SCRIPT src='/b.js'></SCRIPT>`;
    const digest = createHash('sha256').update(body).digest('base64');
    expect(inlineScriptHashes(html)).toEqual([`'sha256-${digest}'`]);
    expect(inlineScriptHashes('<p>none</p>')).toEqual([]);
  });
});
