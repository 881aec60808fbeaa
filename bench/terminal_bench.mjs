// Bench of the terminal view in the real window under Xvfb: a shell session started
// from the launcher prints 64 MiB (`seq`); the time until the view shows the line after
// it is set beside the same bytes parsed by xterm.js without a back end (see
// `directIntoHeadless`). Then the keystroke-to-echo latency of 200 keystrokes typed into
// the shell, measured in the page from the key press to the change of the terminal's rows.
// Run: cd ui && KORVANE_BUILD_DIR=../build xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" node ../bench/terminal_bench.mjs
// SMOKE=1: one run of 1 MiB and 10 keystrokes, to show the bench still runs (no figure judged).

import { createRequire } from 'node:module';
import { invokeInPage, startKorvane } from '../ui/e2e/harness.mjs';

const smoke = !!process.env.SMOKE;

const require = createRequire(new URL('../ui/package.json', import.meta.url));
const { Terminal: Headless } = require('@xterm/headless');

// The reference: the same bytes parsed by xterm.js without a back end. WebKitWebDriver
// refuses a script as large as xterm.js, so the page cannot be given a second copy of
// it; the reference runs xterm.js's headless build in this process instead (parsing
// and buffer, no drawing).
function directIntoHeadless(count) {
  const term = new Headless({ cols: 200, rows: 50, scrollback: 5000, allowProposedApi: true });
  const chunks = [];
  let text = '';
  for (let i = 1; i <= count; i++) {
    text += i + '\r\n';
    if (text.length >= 65536) {
      chunks.push(text);
      text = '';
    }
  }
  chunks.push(text);
  // xterm.js discards input beyond 50 MB pending, so each chunk waits for the last.
  const start = performance.now();
  return new Promise((resolve) => {
    let next = 0;
    const write = () => {
      if (next === chunks.length) resolve(performance.now() - start);
      else term.write(chunks[next++], write);
    };
    write();
  });
}

const target = (smoke ? 1 : 64) * 1024 * 1024;
const runCount = smoke ? 1 : 3;
const keystrokes = smoke ? 10 : 200;
let lines = 0;
let bytes = 0;
for (let digits = 1; bytes < target; digits++) {
  const count = 9 * 10 ** (digits - 1);
  const take = Math.min(count, Math.ceil((target - bytes) / (digits + 1)));
  lines += take;
  bytes += take * (digits + 1);
}

const k = await startKorvane();
const { browser } = k;
const rowsText = () => browser.execute(() => document.querySelector('.term-host-main .xterm-rows')?.textContent ?? '');
async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  const seen = await browser.execute(() => ({ rows: document.querySelector('.term-host-main .xterm-rows')?.textContent, items: document.querySelector('.session-list')?.textContent }));
  throw new Error(`timed out waiting for ${what}: ${JSON.stringify(seen)}\n${k.log().slice(-2000)}`);
}
async function type(text) {
  for (const key of text) await browser.keys(key);
}

try {
  // A shell session, taken in by the page as the running sessions are at start.
  const answer = await invokeInPage(browser, 'session_create', {
    args: { cwd: k.home, cols: 120, rows: 32, label: 'shell', command: '/bin/bash', claudeArgs: ['--norc', '--noprofile', '-i'] },
  });
  if (answer.failed) throw new Error(answer.failed);
  await browser.refresh();
  await waitFor(async () => /[$#]\s*$/.test(await rowsText()), 10_000, 'the shell prompt');
  await (await browser.$('.term-host-main .xterm')).click();

  const runs = [];
  for (let run = 0; run < runCount; run++) {
    await type(`clear; seq 1 ${lines}; echo BENCH-$((${run}+100))`);
    const start = Date.now();
    await browser.keys('\uE007');
    await waitFor(async () => (await rowsText()).includes(`BENCH-${run + 100}`), 600_000, 'the end of the output');
    const viewMs = Date.now() - start;
    // The rows on screen must end in the last numbers, consecutive, then the marker.
    const rows = await browser.execute(() =>
      [...document.querySelectorAll('.term-host-main .xterm-rows > div')].map((r) => r.textContent.trim()),
    );
    const numbers = rows.slice(0, rows.indexOf(`BENCH-${run + 100}`)).filter((r) => /^\d+$/.test(r)).map(Number);
    const inOrder = numbers.length > 10 && numbers.at(-1) === lines && numbers.every((n, i) => i === 0 || n === numbers[i - 1] + 1);

    const directMs = await directIntoHeadless(lines);
    runs.push({ viewMs, directMs, inOrder });
    console.log(`run ${run + 1}: view ${viewMs} ms (${(bytes / 1e6 / (viewMs / 1000)).toFixed(1)} MB/s), headless ${directMs.toFixed(0)} ms (${(bytes / 1e6 / (directMs / 1000)).toFixed(1)} MB/s), last screen ${inOrder ? 'in order' : 'WRONG'}`);
  }

  // Echo latency: from the key press in the page to the next change of the rows.
  await browser.keys(['Control', 'l']);
  await browser.execute(() => {
    const rows = document.querySelector('.term-host-main .xterm-rows');
    window.__echo = { pressed: 0, times: [], count: 0 };
    const count = () => (rows.textContent.match(/q/g) ?? []).length;
    window.__echo.base = count();
    document.addEventListener('keydown', () => (window.__echo.pressed = performance.now()), true);
    new MutationObserver(() => {
      const e = window.__echo;
      if (count() - e.base > e.times.length) e.times.push(performance.now() - e.pressed);
    }).observe(rows, { childList: true, subtree: true, characterData: true });
  });
  for (let i = 0; i < keystrokes; i++) {
    await browser.keys('q');
    await waitFor(async () => (await browser.execute(() => window.__echo.times.length)) > i, 5000, `echo ${i}`);
  }
  const times = (await browser.execute(() => window.__echo.times)).sort((a, b) => a - b);
  const pick = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const view = runs.map((r) => r.viewMs);
  const direct = runs.map((r) => r.directMs);
  console.log(`seq 1 ${lines}: ${bytes} bytes (${(bytes / 1048576).toFixed(1)} MiB), ${runCount} runs interleaved`);
  console.log(`  view: median ${median(view)} ms, range ${Math.min(...view)}..${Math.max(...view)} ms`);
  console.log(`  headless xterm.js in Node: median ${median(direct).toFixed(0)} ms, range ${Math.min(...direct).toFixed(0)}..${Math.max(...direct).toFixed(0)} ms`);
  console.log(`  ratio (direct / view time): ${(median(direct) / median(view)).toFixed(2)}`);
  console.log(`echo latency over ${times.length} keystrokes: p50 ${pick(0.5).toFixed(1)} ms, p99 ${pick(0.99).toFixed(1)} ms`);
} finally {
  await k.stop();
}
