// Bench of local files served to the page under load, in the real window under Xvfb.
// A page shown from a 16 MiB file (the largest document a frame may show) asks for 300
// ranges of 8 MiB of itself at once and reads them all, while the page times a trivial
// command every 20 ms. Measured: the rise of korvane's resident memory over its idle
// value, the slowest command meanwhile, the longest stall of the page's own timer (the
// web process, which both builds share, is part of every command's way), and the time
// until every range has come. The reference is another build of korvane (by default the
// main worktree's, REFERENCE_BIN), started in the same rounds, each configuration in its
// own process and the order alternating round by round.
// Run: cd ui && KORVANE_BUILD_DIR=../build REFERENCE_BIN=<korvane> xvfb-run -a node ../bench/asset_bench.mjs
// Without REFERENCE_BIN only this build runs. SMOKE=1: one round of a few ranges, to
// show that the benchmark still works.
// ROUNDS (default 3) and RANGES (default 300) set the load; REFERENCE_LOCALHOST=1 when
// the reference addresses files as asset://localhost/ (builds before each file became
// an origin of its own).

import { closeSync, openSync, readFileSync, writeSync } from 'node:fs';
import path from 'node:path';
import { korvaneBin, startKorvane } from '../ui/e2e/harness.mjs';

const smoke = Boolean(process.env.SMOKE);
const rounds = smoke ? 1 : Number(process.env.ROUNDS ?? 3);
const referenceBin = smoke ? undefined : process.env.REFERENCE_BIN;
const fileBytes = 16 << 20;
const ranges = smoke ? 4 : Number(process.env.RANGES ?? 300);
const rangeBytes = 8 << 20;

const perFile = (file) => `asset://${Buffer.from(file, 'utf8').toString('hex')}/${encodeURIComponent(file)}`;
const localhost = (file) => `asset://localhost/${encodeURIComponent(file)}`;
const configs = [
  { name: 'this build', bin: korvaneBin, url: perFile },
  ...(referenceBin ? [{ name: 'reference', bin: referenceBin, url: process.env.REFERENCE_LOCALHOST ? localhost : perFile }] : []),
];

// A page that fetches its own ranges as soon as it starts, and a long comment after it.
function writeBigPage(file) {
  const head = Buffer.from(`<!doctype html><script>
  const size = ${fileBytes}, count = ${ranges}, part = ${rangeBytes};
  const started = performance.now();
  Promise.all(Array.from({ length: count }, (_, i) => {
    const first = (i * 7919 * 4096) % (size - part);
    return fetch(location.href, { headers: { Range: 'bytes=' + first + '-' + (first + part - 1) } })
      .then((r) => r.arrayBuffer().then((b) => ({ status: r.status, bytes: b.byteLength })), () => ({ status: 0, bytes: 0 }));
  })).then((answers) => parent.postMessage({ bench: {
    ms: performance.now() - started,
    bytes: answers.reduce((n, a) => n + a.bytes, 0),
    statuses: [...new Set(answers.map((a) => a.status))].sort().join(','),
  } }, '*'));
  </script><!--`);
  const fd = openSync(file, 'w');
  writeSync(fd, head);
  const chunk = Buffer.alloc(1 << 20, 'x');
  for (let written = head.length; written < fileBytes; written += chunk.length)
    writeSync(fd, chunk, 0, Math.min(chunk.length, fileBytes - written));
  closeSync(fd);
}

function rssMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
  return Number(line[1]) / 1024;
}

async function runOnce(config) {
  const k = await startKorvane({ bin: config.bin });
  try {
    const pid = Number(readFileSync(path.join(k.home, 'korvane.pid'), 'utf8'));
    const file = path.join(k.home, 'korvane', 'canvases', 'big.html');
    writeBigPage(file);
    await new Promise((r) => setTimeout(r, 1000));
    const idle = rssMiB(pid);
    let peak = idle;
    const sampler = setInterval(() => {
      try {
        peak = Math.max(peak, rssMiB(pid));
      } catch {
        // the program is gone; the run reports what it saw
      }
    }, 20);
    await k.browser.execute((src) => {
      window.__bench = null;
      let slowest = 0;
      let stall = 0;
      let last = performance.now();
      let answered = true;
      const ping = setInterval(() => {
        stall = Math.max(stall, performance.now() - last - 20);
        last = performance.now();
        if (!answered) return;
        answered = false;
        const sent = performance.now();
        window.__KORVANE_SHELL__.invoke('app_channel').finally(() => {
          slowest = Math.max(slowest, performance.now() - sent);
          answered = true;
        });
      }, 20);
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
      addEventListener('message', function take(e) {
        if (e.source !== frame.contentWindow || !e.data?.bench) return;
        removeEventListener('message', take);
        clearInterval(ping);
        frame.remove();
        window.__bench = { ...e.data.bench, slowest, stall };
      });
      frame.src = src;
      document.body.appendChild(frame);
    }, config.url(file));
    // Asked in short calls, so the driver's own time limit never cuts a slow run short.
    let outcome = null;
    for (const end = Date.now() + 300_000; !outcome && Date.now() < end; ) {
      await new Promise((r) => setTimeout(r, 200));
      outcome = await k.browser.execute(() => window.__bench);
    }
    outcome ??= { failed: 'no answer in 300 s' };
    clearInterval(sampler);
    return { ...outcome, rise: peak - idle };
  } finally {
    await k.stop();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}
const summary = (values, digits = 0) =>
  `${median(values).toFixed(digits)} [${Math.min(...values).toFixed(digits)} to ${Math.max(...values).toFixed(digits)}]`;

const results = Object.fromEntries(configs.map((c) => [c.name, []]));
for (let round = 0; round < rounds; round++) {
  const order = round % 2 === 0 ? configs : [...configs].reverse();
  for (const config of order) {
    const r = await runOnce(config);
    console.log(`round ${round + 1} ${config.name}: ${JSON.stringify(r)}`);
    results[config.name].push(r);
  }
}
console.log(`\n${ranges} ranges of ${rangeBytes >> 20} MiB of a ${fileBytes >> 20} MiB page at once, ${rounds} rounds; median [range]`);
for (const config of configs) {
  const runs = results[config.name];
  console.log(
    `${config.name}: memory rise ${summary(runs.map((r) => r.rise))} MiB, slowest command ${summary(runs.map((r) => r.slowest))} ms, ` +
      `page stall ${summary(runs.map((r) => r.stall))} ms, ` +
      `all ranges in ${summary(runs.map((r) => r.ms ?? NaN))} ms, statuses ${[...new Set(runs.map((r) => r.statuses ?? r.failed))].join(' | ')}`,
  );
}
