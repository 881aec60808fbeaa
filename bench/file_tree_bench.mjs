// Bench of the file tree in the real window under Xvfb: opening a folder of 10,000 files,
// from the key that opens the panel (Ctrl+Shift+B) to the first frame that shows its
// rows, beside a plain listing of the same folder in the same kind of window: the page
// asks `read_dir` and appends one list item per entry, timed to its first frame.
// Each window opens the folder once cold (the panel's code not loaded yet) and then
// OPENS - 1 times warm (closed and opened again). Configurations run in separate
// processes, interleaved round by round, the order alternating.
// Run: cd ui && KORVANE_BUILD_DIR=$PWD/../build xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" node ../bench/file_tree_bench.mjs
// ROUNDS (default 5), FILES (default 10000), OPENS (default 5).

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { standInAgents, startKorvane } from '../ui/e2e/harness.mjs';

const rounds = Number(process.env.ROUNDS ?? 5);
const fileCount = Number(process.env.FILES ?? 10_000);
const opens = Number(process.env.OPENS ?? 5);

const folder = path.join(os.tmpdir(), `korvane-tree-bench-${process.pid}`);
mkdirSync(folder, { recursive: true });
for (let i = 0; i < fileCount; i++) writeFileSync(path.join(folder, `file-${String(i).padStart(5, '0')}.txt`), '');

async function withWindow(run) {
  const k = await startKorvane({ env: standInAgents });
  try {
    const browser = k.browser;
    const cwd = await browser.$('.welcome-screen .launcher-cwd');
    await cwd.waitForExist();
    await browser.waitUntil(async () => (await cwd.getValue()) === k.home, { timeout: 5000 });
    await cwd.setValue(folder);
    await (await browser.$('.launcher-start')).click();
    await browser.waitUntil(() => browser.execute(() => document.querySelector('.rail-row')?.dataset.status === 'awaiting-input'), {
      timeout: 15_000,
    });
    return await run(browser);
  } finally {
    await k.stop();
  }
}

// The panel opened by its key; done at the first frame after its rows are in the page.
const openTree = (browser) =>
  browser.executeAsync((done) => {
    const press = () =>
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'B', code: 'KeyB', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    const start = performance.now();
    press();
    const check = () => {
      if (document.querySelector('.file-tree .ft-row')) {
        requestAnimationFrame(() => {
          const ms = performance.now() - start;
          const rows = document.querySelectorAll('.file-tree .ft-row').length;
          press();
          // Closed again before the next open.
          const closed = () => (document.querySelector('.file-tree') ? requestAnimationFrame(closed) : done({ ms, rows }));
          closed();
        });
      } else requestAnimationFrame(check);
    };
    check();
  });

const plainListing = (browser, dir) =>
  browser.executeAsync((dir, done) => {
    const start = performance.now();
    window.__KORVANE_SHELL__.invoke('read_dir', { path: dir }).then((entries) => {
      const list = document.createElement('ul');
      list.style.cssText = 'position:fixed;inset:0;overflow:auto;margin:0;background:#fff;z-index:9999';
      for (const e of entries) {
        const item = document.createElement('li');
        item.textContent = e.name;
        list.appendChild(item);
      }
      document.body.appendChild(list);
      requestAnimationFrame(() => {
        const ms = performance.now() - start;
        const rows = list.children.length;
        list.remove();
        requestAnimationFrame(() => done({ ms, rows }));
      });
    });
  }, dir);

const configs = {
  tree: (browser) => openTree(browser),
  plain: (browser) => plainListing(browser, folder),
};

const results = { tree: { cold: [], warm: [] }, plain: { cold: [], warm: [] } };
for (let round = 0; round < rounds; round++) {
  const order = round % 2 === 0 ? ['tree', 'plain'] : ['plain', 'tree'];
  for (const name of order) {
    const times = await withWindow(async (browser) => {
      const out = [];
      for (let i = 0; i < opens; i++) out.push(await configs[name](browser));
      return out;
    });
    const [cold, ...warm] = times;
    results[name].cold.push(cold.ms);
    results[name].warm.push(...warm.map((t) => t.ms));
    console.error(`round ${round + 1} ${name}: cold ${cold.ms.toFixed(1)} ms, warm ${warm.map((t) => t.ms.toFixed(1)).join(' ')} ms (${cold.rows} rows drawn)`);
  }
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0], max: sorted.at(-1) };
}
const fmt = (s) => `${s.median.toFixed(1)} ms (${s.min.toFixed(1)}–${s.max.toFixed(1)})`;
console.log(`${fileCount} files, ${rounds} rounds, ${opens} opens per window; median (min–max)`);
for (const [name, label] of [
  ['tree', 'file tree'],
  ['plain', 'plain listing'],
]) {
  console.log(`${label}: first open ${fmt(stats(results[name].cold))}, later opens ${fmt(stats(results[name].warm))}`);
}
rmSync(folder, { recursive: true, force: true });
