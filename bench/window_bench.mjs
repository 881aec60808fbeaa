// Bench of the real window under Xvfb.
// - The round trip of a trivial command from the page (1,000 calls, p50 and p99).
// - A session's output into the page through the byte channel, checked in the page line
//   by line (no byte lost, no gap), for seq 1 1000000, seq 1 8000000 and 256 MiB of
//   numbered lines. Each run's reference is the same program read by the bare
//   pseudo-terminal loop of bench_pty_bus, run just before or after it (alternating),
//   so the ratio says what the way into the page costs over what the terminal carries.
// - The peak memory of korvane while a program writes 256 MiB into a page that takes
//   each message slowly, against its idle memory and the views' high watermark.
// Run: cd ui && KORVANE_BUILD_DIR=../build xvfb-run -a node ../bench/window_bench.mjs
// ROUNDS (default 5) sets the rounds of the output runs; WORKLOADS (seq1m,seq8m,lines256)
// chooses among them. SMOKE=1: one round of seq1m, 1,000 calls and 16 MiB into the slow
// page, to show the bench still runs (no figure judged).

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { buildDir, startKorvane } from '../ui/e2e/harness.mjs';

const smoke = !!process.env.SMOKE;
const rounds = smoke ? 1 : Number(process.env.ROUNDS ?? 5);
const highWatermark = 4 << 20;
const lines256 = { name: 'lines256', script: 'seq -f %0127.0f 1 2097152 | cat', lines: 2_097_152 };
const workloads = [
  { name: 'seq1m', script: 'seq 1 1000000', lines: 1_000_000 },
  { name: 'seq8m', script: 'seq 1 8000000', lines: 8_000_000 },
  lines256,
].filter((w) => (smoke ? w.name === 'seq1m' : !process.env.WORKLOADS || process.env.WORKLOADS.split(',').includes(w.name)));
// The smoke run's slow page takes 16 MiB of the same lines.
const slowLoad = smoke ? { name: 'lines16', script: 'seq -f %0127.0f 1 131072 | cat', lines: 131_072 } : lines256;

// What the terminal hands over for `lines` numbered lines: each as digits and CR LF.
function expectedBytes(w) {
  if (w.name.startsWith('lines')) return w.lines * 129;
  let total = 0;
  for (let first = 1, digits = 1; first <= w.lines; first *= 10, digits++)
    total += (Math.min(w.lines, first * 10 - 1) - first + 1) * (digits + 2);
  return total;
}

function bare(w) {
  const out = execFileSync(path.join(buildDir, 'bench_pty_bus'), ['--run', 'bare', w.name], { encoding: 'utf8' });
  const m = Object.fromEntries(out.trim().split('\n').map((l) => l.split(' ')).map(([k, v]) => [k, Number(v)]));
  return { ms: m.seconds * 1000, mbs: m.bytes / 1e6 / m.seconds };
}

// Runs `script` in a session attached to the page; the page checks every line and, when
// `slowMs` is set, spends that long on each message. The clock runs from the go-ahead
// to the last line.
function intoPage(browser, cwd, script, lines, expected, slowMs = 0) {
  return browser.executeAsync(
    (cwd, script, lines, expected, slowMs, done) => {
      const shell = window.__KORVANE_SHELL__;
      let expectedIndex = 0;
      let expectedNumber = 1;
      let number = 0;
      let digits = false;
      let received = 0;
      let messages = 0;
      let gaps = 0;
      let fault = null;
      let start = 0;
      let id = null;
      const finish = () =>
        done({ ms: performance.now() - start, received, messages, gaps, fault, lost: expected - received, id });
      const handler = shell.registerCallback(({ index, bytes }) => {
        if (index !== expectedIndex++) fault ??= `message ${index} came in place of ${expectedIndex - 1}`;
        messages++;
        received += bytes.length;
        for (let i = 0; i < bytes.length; i++) {
          const c = bytes[i];
          if (c >= 48 && c <= 57) {
            number = number * 10 + (c - 48);
            digits = true;
          } else if (c === 10 && digits) {
            if (number !== expectedNumber) gaps++;
            expectedNumber = number + 1;
            number = 0;
            digits = false;
          }
        }
        if (slowMs) for (const until = performance.now() + slowMs; performance.now() < until; );
        if (expectedNumber > lines) finish();
      });
      // The program waits for a line, so the page is attached before it writes.
      shell
        .invoke('session_create', { args: { cwd, cols: 200, rows: 50, command: '/bin/sh', claudeArgs: ['-c', `read _; ${script}; sleep 600`] } })
        .then((info) => {
          id = info.id;
          return shell.invoke('session_attach', { id, onOutput: `korvane-channel:${handler}` });
        })
        .then(() => {
          start = performance.now();
          return shell.invoke('session_write', { id, data: '\r' });
        })
        .catch((e) => done({ fault: String(e) }));
    },
    cwd,
    script,
    lines,
    expected + 2, // the echo of the go-ahead's line end
    slowMs,
  );
}

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}
const summary = (values, digits = 1) =>
  `${median(values).toFixed(digits)} [${Math.min(...values).toFixed(digits)} to ${Math.max(...values).toFixed(digits)}]`;

function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number(status.match(new RegExp(`${key}:\\s+(\\d+)`))[1]);
  return { rss: kib('VmRSS') / 1024, peak: kib('VmHWM') / 1024 };
}

const k = await startKorvane();
try {
  const pid = Number(readFileSync(path.join(k.home, 'korvane.pid'), 'utf8'));
  const calls = await k.browser.executeAsync((done) => {
    const shell = window.__KORVANE_SHELL__;
    const times = [];
    const loop = async () => {
      for (let i = 0; i < 100; i++) await shell.invoke('app_channel');
      // The page's clock ticks in whole milliseconds, so calls are timed ten at a time.
      for (let i = 0; i < 100; i++) {
        const start = performance.now();
        for (let j = 0; j < 10; j++) await shell.invoke('app_channel');
        times.push((performance.now() - start) / 10);
      }
      done(times);
    };
    loop();
  });
  calls.sort((a, b) => a - b);
  const pick = (q) => calls[Math.min(calls.length - 1, Math.floor(q * calls.length))];
  console.log(`round trip of app_channel, 1000 calls timed in 100 runs of 10: p50 ${pick(0.5).toFixed(3)} ms, p99 ${pick(0.99).toFixed(3)} ms`);

  const results = Object.fromEntries(workloads.map((w) => [w.name, []]));
  for (let round = 0; round < rounds; round++) {
    for (const w of workloads) {
      const expected = expectedBytes(w);
      const page = async () => {
        const r = await intoPage(k.browser, k.home, w.script, w.lines, expected);
        if (r.id) await k.browser.executeAsync((id, done) => window.__KORVANE_SHELL__.invoke('session_kill', { id }).then(done, done), r.id);
        return r;
      };
      let reference, run;
      if (round % 2 === 0) {
        reference = bare(w);
        run = await page();
      } else {
        run = await page();
        reference = bare(w);
      }
      results[w.name].push({ reference, run });
      console.error(`round ${round + 1} ${w.name}: page ${run.ms?.toFixed(0)} ms, bare ${reference.ms.toFixed(0)} ms${run.fault ? ' FAULT ' + run.fault : ''}`);
    }
  }
  console.log(`\nsession output into the page, ${rounds} rounds, the page and the bare terminal loop alternating; median [range]`);
  for (const w of workloads) {
    const runs = results[w.name];
    const mbs = runs.map(({ run }) => run.received / 1e6 / (run.ms / 1000));
    const ratio = runs.map(({ run, reference }) => run.ms / reference.ms);
    const faults = runs.map(({ run }) => run.fault).filter(Boolean);
    console.log(`${w.name}: ${w.script}, ${(expectedBytes(w) / 1e6).toFixed(1)} MB through the terminal`);
    console.log(`  into the page ${summary(runs.map(({ run }) => run.ms), 0)} ms, ${summary(mbs)} MB/s, x bare ${summary(ratio, 2)}; ` +
      `lost bytes ${summary(runs.map(({ run }) => run.lost), 0)}, gaps ${summary(runs.map(({ run }) => run.gaps), 0)}, ` +
      `messages ${summary(runs.map(({ run }) => run.messages), 0)}, order ${faults.length ? 'BROKEN: ' + faults[0] : 'kept'}`);
    console.log(`  bare terminal loop ${summary(runs.map(({ reference }) => reference.ms), 0)} ms, ${summary(runs.map(({ reference }) => reference.mbs))} MB/s`);
  }

  // A page that spends 40 ms on every message; korvane's own memory while 256 MiB go.
  const idle = memory(pid).rss;
  writeFileSync(`/proc/${pid}/clear_refs`, '5'); // starts the peak afresh
  const slow = slowLoad;
  const run = await intoPage(k.browser, k.home, slow.script, slow.lines, expectedBytes(slow), 40);
  const peak = memory(pid).peak;
  console.log(`\n${(expectedBytes(slow) / 1048576).toFixed(0)} MiB into a page that spends 40 ms on each message: ${run.ms.toFixed(0)} ms, ${(run.received / 1e6 / (run.ms / 1000)).toFixed(1)} MB/s, ` +
    `lost bytes ${run.lost}, gaps ${run.gaps}, order ${run.fault ? 'BROKEN: ' + run.fault : 'kept'}`);
  console.log(`  korvane's memory: idle ${idle.toFixed(1)} MiB, peak ${peak.toFixed(1)} MiB, ` +
    `peak - idle ${(peak - idle).toFixed(1)} MiB (high watermark ${(highWatermark / 1048576).toFixed(0)} MiB)`);
} finally {
  await k.stop();
}
