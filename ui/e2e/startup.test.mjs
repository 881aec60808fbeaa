// Start-up in a home folder where korvane's own files have been replaced by FIFOs and
// links: the window, the tool host and the phone bridge all come up, the templates are
// written in the links' place, and nothing outside the folder is touched.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { startKorvane } from './harness.mjs';

test('special files in korvane folders never hold start-up', async () => {
  let victim;
  const k = await startKorvane({
    env: (home) => {
      const canvases = path.join(home, 'korvane', 'canvases');
      mkdirSync(canvases, { recursive: true });
      execFileSync('mkfifo', [path.join(canvases, '_template.html')]);
      victim = path.join(home, 'victim.txt');
      writeFileSync(victim, 'mine');
      symlinkSync(victim, path.join(canvases, '_template_1page.html'));
      return {};
    },
  });
  try {
    const config = path.join(k.home, '.config', 'korvane');
    const deadline = Date.now() + 15_000;
    const ready = () =>
      existsSync(path.join(config, 'socket-info.json')) && existsSync(path.join(config, 'mobile-info.json'));
    while (Date.now() < deadline && !ready()) await new Promise((r) => setTimeout(r, 50));
    assert.ok(ready(), `the tool host and the phone bridge did not start:\n${k.log()}`);
    const canvases = path.join(k.home, 'korvane', 'canvases');
    for (const name of ['_template.html', '_template_1page.html']) {
      assert.ok(lstatSync(path.join(canvases, name)).isFile(), name);
      assert.match(readFileSync(path.join(canvases, name), 'utf8'), /<title>キャンバス テンプレート/);
    }
    assert.equal(readFileSync(victim, 'utf8'), 'mine');
  } finally {
    await k.stop();
  }
});
