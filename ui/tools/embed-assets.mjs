#!/usr/bin/env node
// Turns the UI build (ui/dist) into the studio's embedded asset table: a C++ include that defines
// kFiles (absolute path → bytes) and kScriptHashes ("'sha256-<base64>'" of every inline script of
// the HTML files, for the page's Content-Security-Policy). The output is written only when its
// content changes, so an unchanged UI recompiles nothing.
//
//   node embed-assets.mjs <dist folder> <output .inc>
import { mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { inlineScriptHashes } from './inline-scripts.mjs';

const [distDir, outFile] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error('usage: embed-assets.mjs <dist folder> <output .inc>');
  process.exit(2);
}

function filesBelow(dir) {
  const found = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...filesBelow(path));
    else found.push(path);
  }
  return found;
}

// A C++ string literal for any bytes: printable ASCII as is, everything else as 3-digit octal.
function literal(bytes) {
  const lines = [];
  let line = '';
  for (const byte of bytes) {
    if (byte === 0x22) line += '\\"';
    else if (byte === 0x5c) line += '\\\\';
    else if (byte === 0x3f) line += '\\?';
    else if (byte >= 0x20 && byte < 0x7f) line += String.fromCharCode(byte);
    else line += '\\' + byte.toString(8).padStart(3, '0');
    if (line.length >= 160) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line.length > 0 || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n');
}

const files = filesBelow(distDir);
if (!files.some((path) => relative(distDir, path) === 'index.html')) {
  console.error(`embed-assets: ${distDir} has no index.html`);
  process.exit(1);
}

const hashes = [];
const data = [];
const entries = [];
files.forEach((path, i) => {
  const bytes = readFileSync(path);
  const urlPath = '/' + relative(distDir, path).split(sep).join('/');
  if (urlPath.endsWith('.html')) hashes.push(...inlineScriptHashes(bytes.toString('utf8')));
  data.push(`constexpr char kData${i}[] =\n${literal(bytes)};`);
  entries.push(`    {"${urlPath}", std::string_view(kData${i}, ${bytes.length})},`);
});

const output = `// Generated from the UI build by ui/tools/embed-assets.mjs. Do not edit.
${data.join('\n')}

constexpr EmbeddedAsset kFiles[] = {
${entries.join('\n')}
};

const std::vector<std::string> kScriptHashes = {${hashes.map((hash) => `"${hash}"`).join(', ')}};
`;

let previous = null;
try {
  previous = readFileSync(outFile, 'utf8');
} catch {
  // No earlier output.
}
if (previous !== output) {
  mkdirSync(dirname(outFile), { recursive: true });
  writeFileSync(outFile + '.tmp', output);
  renameSync(outFile + '.tmp', outFile);
}
console.log(`embed-assets: ${files.length} files, ${hashes.length} inline script hashes`);
