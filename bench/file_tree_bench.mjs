// Bench of the file tree in the real window under Xvfb: opening a folder of 10,000 files,
// from the key that opens the panel (Ctrl+Shift+B) to the first frame that shows its
// rows, beside a plain listing of the same folder in the same kind of window: the page
// asks `read_dir` and appends one list item per entry, timed to its first frame.
// The same panel opening a folder of 10 files shows what the opening itself costs (the
// workspace and its terminal laid out again), apart from the size of the folder.
// Each window opens the folder once cold (the panel's code not loaded yet) and then
// OPENS - 1 times warm (closed and opened again). Configurations run in separate
// processes, interleaved round by round, the order alternating.
// Run: cd ui && KORVANE_BUILD_DIR=$PWD/../build xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" node ../bench/file_tree_bench.mjs
// ROUNDS (default 5), FILES (default 10000), OPENS (default 5). SMOKE=1: one round of 200
// files opened twice, to show the bench still runs (no figure judged).

import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchFromWelcome, standInAgents, startKorvane } from '../ui/e2e/harness.mjs';

const smoke = !!process.env.SMOKE;
const rounds = smoke ? 1 : Number(process.env.ROUNDS ?? 5);
const fileCount = smoke ? 200 : Number(process.env.FILES ?? 10_000);
const opens = smoke ? 2 : Number(process.env.OPENS ?? 5);

const base = path.join(os.tmpdir(), `korvane-tree-bench-${process.pid}`);
function makeFolder(name, count) {
  const dir = path.join(base, name);
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(path.join(dir, `file-${String(i).padStart(5, '0')}.txt`), '');
  return dir;
}
const folder = makeFolder('large', fileCount);
const small = makeFolder('small', 10);

async function withWindow(cwdPath, run) {
  const k = await startKorvane({ env: standInAgents });
  try {
    const browser = k.browser;
    await launchFromWelcome(browser, cwdPath);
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
    // The first frame that shows the rows: its animation frame, then the task after its paint.
    const afterPaint = (then) => requestAnimationFrame(() => setTimeout(then, 0));
    const press = () =>
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'B', code: 'KeyB', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    let start = 0;
    const seen = new MutationObserver(() => {
      if (!document.querySelector('.file-tree .ft-row')) return;
      seen.disconnect();
      afterPaint(() => {
        const ms = performance.now() - start;
        const rows = document.querySelectorAll('.file-tree .ft-row').length;
        press();
        // Closed again before the next open.
        const closed = () => (document.querySelector('.file-tree') ? requestAnimationFrame(closed) : done({ ms, rows }));
        closed();
      });
    });
    seen.observe(document.body, { childList: true, subtree: true });
    start = performance.now();
    press();
  });

const plainListing = (browser, dir) =>
  browser.executeAsync(
    (dir, done) => {
      const afterPaint = (then) => requestAnimationFrame(() => setTimeout(then, 0));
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
        afterPaint(() => {
          const ms = performance.now() - start;
          const rows = list.children.length;
          list.remove();
          requestAnimationFrame(() => done({ ms, rows }));
        });
      });
    },
    dir,
  );

const configs = {
  tree: { cwd: folder, run: (browser) => openTree(browser) },
  plain: { cwd: folder, run: (browser) => plainListing(browser, folder) },
  small: { cwd: small, run: (browser) => openTree(browser) },
};

const results = Object.fromEntries(Object.keys(configs).map((name) => [name, { cold: [], warm: [] }]));
for (let round = 0; round < rounds; round++) {
  const names = Object.keys(configs);
  const order = round % 2 === 0 ? names : names.reverse();
  for (const name of order) {
    const times = await withWindow(configs[name].cwd, async (browser) => {
      const out = [];
      for (let i = 0; i < opens; i++) out.push(await configs[name].run(browser));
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
  ['tree', `file tree, ${fileCount} files`],
  ['plain', `plain listing, ${fileCount} files`],
  ['small', 'file tree, 10 files'],
]) {
  console.log(`${label}: first open ${fmt(stats(results[name].cold))}, later opens ${fmt(stats(results[name].warm))}`);
}
rmSync(base, { recursive: true, force: true });
