// The build output the native build embeds: exactly four files.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const DIST = resolve(fileURLToPath(new URL('../../dist', import.meta.url)));

async function listFiles(dir) {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...(await listFiles(p)));
    else out.push(relative(DIST, p).split('\\').join('/'));
  }
  return out.sort();
}

describe('dist', () => {
  it('holds the page, one script, one stylesheet and the icon', async () => {
    const files = await listFiles(DIST);
    assert.equal(files.length, 4, files.join(', '));
    const script = files.find((f) => /^assets\/index-[\w-]+\.js$/.test(f));
    const style = files.find((f) => /^assets\/index-[\w-]+\.css$/.test(f));
    assert.ok(script && style, files.join(', '));
    assert.ok(files.includes('index.html') && files.includes('icon.png'), files.join(', '));

    const html = await readFile(join(DIST, 'index.html'), 'utf8');
    assert.match(html, /<html lang="zh-CN">/);
    assert.match(html, /<meta charset="utf-8"/);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    assert.match(html, /<title>Velmora<\/title>/);
    assert.match(html, /<body style="background: #F7F8FA">\s*<div id="app"><\/div>\s*<\/body>/);
    assert.equal(html.match(/<script\b/g).length, 1);
    assert.ok(html.includes(`<script type="module" crossorigin src="/${script}"></script>`));
    assert.equal(html.match(/<link\b/g).length, 1);
    assert.ok(html.includes(`href="/${style}"`));
    const js = await readFile(join(DIST, script), 'utf8');
    assert.ok(!js.includes('sourceMappingURL'));
  });

  it('has a 32 x 32 PNG icon', async () => {
    const png = await readFile(join(DIST, 'icon.png'));
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(png.toString('latin1', 12, 16), 'IHDR');
    assert.equal(png.readUInt32BE(16), 32);
    assert.equal(png.readUInt32BE(20), 32);
  });
});
