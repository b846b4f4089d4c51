// The service worker keeps every file the app needs: one left out of its list works online and
// breaks the app only in the stockroom with no network.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const web = new URL('../', import.meta.url);
const handheld = new URL('handheld/', web);

function Shell() {
  const source = readFileSync(new URL('sw.js', handheld), 'utf8');
  const list = /const kShell = \[([^\]]*)\]/.exec(source)[1];
  return [...list.matchAll(/'([^']*)'/g)].map(m => m[1]);
}

test('the app shell is exactly the app\'s files', () => {
  const own = readdirSync(handheld, { recursive: true, withFileTypes: true })
    .filter(e => e.isFile() && e.name !== 'sw.js')
    .map(e => relative(fileURLToPath(handheld), join(e.parentPath ?? e.path, e.name)));
  const vendor = Object.keys(JSON.parse(readFileSync(new URL('vendor.json', web), 'utf8')))
    .filter(path => !path.endsWith('/LICENSE'));
  assert.deepEqual(Shell().filter(p => p !== './').sort(), [...own, ...vendor].sort());
});

test('what the page and the manifest name is there', () => {
  const files = new Set(Shell());
  const html = readFileSync(new URL('index.html', handheld), 'utf8');
  const named = [...html.matchAll(/(?:href|src)="([^"]+)"/g)].map(m => m[1]);
  const manifest = JSON.parse(readFileSync(new URL('manifest.webmanifest', handheld), 'utf8'));
  named.push(...manifest.icons.map(i => i.src));
  for (const path of named) assert.ok(files.has(path), path);
  assert.equal(manifest.name, 'Quorvel');
});
