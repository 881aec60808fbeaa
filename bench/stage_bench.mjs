// Bench of the main screen in the real window under Xvfb.
// - Frame time while the main session is switched 100 times by clicks on rail rows,
//   with 30 sessions whose stand-in agents print a line a second: p50 and p99 of the
//   requestAnimationFrame deltas during the switching, beside the deltas of the same
//   window left alone for as long.
// - CPU at rest with those 30 sessions: the page's web process and the whole program
//   (korvane and its WebKit processes, not the agents), over REST_SECONDS, beside the
//   same program with no session.
// - Keystroke to echo with those 30 sessions: from the key's event in the page to the
//   first frame after the echoed character came back from the session's terminal (read
//   through a second attachment of the main session, so it is the same for any build).
// - Memory with 10 idle sessions: the total PSS of korvane and its WebKit processes.
// - The anchor ("tmux"): the same 30 printing commands in 30 tmux windows shown in one
//   xterm, its CPU at rest (the tmux server, the client and xterm) over REST_SECONDS.
// Configurations run in separate processes, interleaved round by round.
// Run: cd ui && KORVANE_BUILD_DIR=../build xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" node ../bench/stage_bench.mjs
// ROUNDS (default 5), REST_SECONDS (default 10), CONFIGS (default "busy,idle,empty,tmux"). BASE_BIN: another korvane binary (say, one
// built before a change), run in every configuration beside this build in each round.
// SMOKE=1: one short round with a few sessions and no anchor, to show the bench still
// runs; its figures mean nothing.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fixturesDir, invokeInPage, startKorvane } from '../ui/e2e/harness.mjs';

const smoke = !!process.env.SMOKE;
const rounds = smoke ? 1 : Number(process.env.ROUNDS ?? 5);
const baseBin = process.env.BASE_BIN;
const restSeconds = smoke ? 1 : Number(process.env.REST_SECONDS ?? 10);
const SESSIONS = smoke ? 3 : 30;
const SETTLE_MS = smoke ? 1000 : 10_000;
const SWITCHES = smoke ? 6 : 100;
const IDLE_SESSIONS = smoke ? 2 : 10;
const KEYSTROKES = smoke ? 4 : 60;
// Letters the stand-in agents never print, so an echo is told from their output.
const ECHO_KEYS = 'qzxjkwvy';
const ticksPerSecond = 100;

// A stand-in agent that prints a line a second and keeps its prompt on screen.
const agentScript = (i) => `i=0; while :; do i=$((i+1)); printf 'agent ${i} line %d\\n? for shortcuts\\n' $i; sleep 1; done`;

function children() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      map.set(Number(name), { ppid: Number(fields[1]), comm, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone
    }
  }
  return map;
}

// korvane and the WebKit processes under it, by pid.
function programProcesses(rootPid) {
  const all = children();
  const out = [];
  const walk = (pid) => {
    const p = all.get(pid);
    if (!p) return;
    if (pid === rootPid || p.comm.startsWith('WebKit')) out.push({ pid, ...p });
    for (const [child, c] of all) if (c.ppid === pid && (c.comm.startsWith('WebKit') || c.comm === 'korvane')) walk(child);
  };
  walk(rootPid);
  return out;
}

function ticksOf(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return total;
}

async function restCpu(korvanePid) {
  const procs = programProcesses(korvanePid);
  const web = procs.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid);
  const all = procs.map((p) => p.pid);
  const before = { web: ticksOf(web), all: ticksOf(all) };
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, restSeconds * 1000));
  const seconds = (Date.now() - t0) / 1000;
  const share = (now, then) => (100 * (now - then)) / ticksPerSecond / seconds;
  return { web: share(ticksOf(web), before.web), all: share(ticksOf(all), before.all) };
}

// Total proportional set size of the program's processes, in MiB.
function totalPss(korvanePid) {
  let kib = 0;
  for (const { pid } of programProcesses(korvanePid)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kib += Number(m[1]);
    } catch {
      // gone
    }
  }
  return kib / 1024;
}

// Keystroke to echo in the main session's terminal: each key goes in through the web
// driver as a user's key; the page notes its event and the first frame after the echo.
async function echoTimes(browser, mainId) {
  await browser.execute((id) => {
    const shell = window.__KORVANE_SHELL__;
    window.__benchEcho = { pressed: 0, echoed: [], awaiting: null };
    const state = window.__benchEcho;
    const channel = shell.registerCallback((message) => {
      if (!state.awaiting || !message.bytes) return;
      const text = new TextDecoder().decode(message.bytes);
      if (!text.includes(state.awaiting)) return;
      state.awaiting = null;
      const pressed = state.pressed;
      requestAnimationFrame(() => state.echoed.push(performance.now() - pressed));
    });
    window.addEventListener(
      'keydown',
      (e) => {
        if (e.key.length === 1 && 'qzxjkwvy'.includes(e.key)) {
          state.pressed = performance.now();
          state.awaiting = e.key;
        }
      },
      true,
    );
    return shell.invoke('session_attach', { id, onOutput: `korvane-channel:${channel}` });
  }, mainId);
  await browser.execute(() => document.querySelector('.session-card.role-main .xterm-helper-textarea')?.focus());
  for (let i = 0; i < KEYSTROKES; i++) {
    const before = await browser.execute(() => window.__benchEcho.echoed.length);
    await browser.keys(ECHO_KEYS[i % ECHO_KEYS.length]);
    await browser.waitUntil(async () => (await browser.execute(() => window.__benchEcho.echoed.length)) > before, {
      timeout: 10_000,
      interval: 5,
    });
    await new Promise((r) => setTimeout(r, 50 + Math.random() * 100));
  }
  return browser.execute(() => window.__benchEcho.echoed);
}

// rAF deltas while the page switches the main session by clicks on rail rows (or, with
// `drive` false, for `ms` left alone). The run goes on in the page; the bench polls for
// its result, so a slow run is no script timeout.
async function frames(browser, drive, ms) {
  await browser.execute(
    (drive, ms, switches) => {
      window.__benchFrames = null;
      const deltas = [];
      let last = 0;
      let running = true;
      const tick = (t) => {
        if (last) deltas.push(t - last);
        last = t;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const finish = () => {
        running = false;
        window.__benchFrames = { deltas };
      };
      if (!drive) {
        setTimeout(finish, ms);
        return;
      }
      const rows = [...document.querySelectorAll('.rail-slot .rail-row')];
      let i = 0;
      const next = () => {
        if (i === switches) {
          setTimeout(finish, 300);
          return;
        }
        rows[(i * 7 + 1) % rows.length].click();
        i++;
        // Two frames per switch: each switch is drawn before the next one.
        requestAnimationFrame(() => requestAnimationFrame(next));
      };
      next();
    },
    drive,
    ms,
    SWITCHES,
  );
  let result = null;
  await browser.waitUntil(async () => (result = await browser.execute(() => window.__benchFrames)) !== null, {
    timeout: 600_000,
    interval: 250,
  });
  return result;
}

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};

// The anchor: the same printing commands in tmux windows, shown in one xterm. Its CPU
// at rest is the tmux server's, the attached client's and xterm's.
async function runAnchor() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'korvane-bench-tmux-'));
  const socket = path.join(dir, 'tmux.sock');
  const tmux = (...args) => execFileSync('tmux', ['-S', socket, '-f', '/dev/null', ...args], { encoding: 'utf8' });
  tmux('new-session', '-d', '-s', 'bench', '-x', '120', '-y', '32', '/bin/sh', '-c', agentScript(1));
  for (let i = 2; i <= SESSIONS; i++) tmux('new-window', '-t', 'bench', '/bin/sh', '-c', agentScript(i));
  const server = Number(tmux('display-message', '-p', '-t', 'bench', '#{pid}').trim());
  const xterm = spawn('xterm', ['-geometry', '200x50', '-e', 'tmux', '-S', socket, 'attach', '-t', 'bench'], { stdio: 'ignore' });
  try {
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const client = [...children()].filter(([, c]) => c.ppid === xterm.pid).map(([pid]) => pid);
    const before = { server: ticksOf([server]), viewer: ticksOf([xterm.pid, ...client]) };
    const t0 = Date.now();
    await new Promise((r) => setTimeout(r, restSeconds * 1000));
    const seconds = (Date.now() - t0) / 1000;
    const share = (now, then) => (100 * (now - then)) / ticksPerSecond / seconds;
    const tmuxShare = share(ticksOf([server]), before.server);
    const viewerShare = share(ticksOf([xterm.pid, ...client]), before.viewer);
    return { config: 'tmux', cpu: { server: tmuxShare, viewer: viewerShare, all: tmuxShare + viewerShare } };
  } finally {
    xterm.kill();
    try {
      tmux('kill-server');
    } catch {
      // already gone with its last client
    }
    rmSync(dir, { recursive: true, force: true });
  }
}

// A configuration: this build or BASE_BIN ("-base"), with 30 printing sessions ("busy"),
// 10 idle ones ("idle") or none ("empty").
async function run(config) {
  if (config === 'tmux') return runAnchor();
  const [kind, build] = config.split('-');
  const k = await startKorvane({
    env: () => ({ PATH: `${fixturesDir}:${process.env.PATH}` }),
    ...(build === 'base' ? { bin: baseBin } : {}),
  });
  const count = kind === 'busy' ? SESSIONS : kind === 'idle' ? IDLE_SESSIONS : 0;
  try {
    const pid = Number(readFileSync(path.join(k.home, 'korvane.pid'), 'utf8'));
    await k.browser.waitUntil(async () => await k.browser.execute(() => !!document.querySelector('.welcome-layout')), { timeout: 30_000 });
    for (let i = 0; i < count; i++) {
      const script = kind === 'busy' ? agentScript(i + 1) : `printf 'agent ${i + 1} idle\\n'; exec sleep 100000`;
      const answer = await invokeInPage(k.browser, 'session_create', {
        args: { cwd: k.home, cols: 120, rows: 32, label: `agent ${i + 1}`, command: '/bin/sh', claudeArgs: ['-c', script] },
      });
      if (answer.failed) throw new Error(answer.failed);
    }
    if (count > 0) {
      // The page takes the running sessions in at start, as after a reload.
      await k.browser.refresh();
      await k.browser.waitUntil(
        async () => (await k.browser.execute(() => document.querySelectorAll('.rail-slot .rail-row').length)) === count,
        { timeout: 30_000 },
      );
    }
    // Start-up work (the first terminal's replay, the first status reads) settles first.
    await new Promise((r) => setTimeout(r, SETTLE_MS));
    const result = { config };
    if (kind === 'idle') {
      result.pss = totalPss(pid);
      return result;
    }
    result.cpu = await restCpu(pid);
    if (kind === 'busy') {
      const switching = await frames(k.browser, true, 0);
      const total = switching.deltas.reduce((a, b) => a + b, 0);
      const idle = await frames(k.browser, false, total);
      result.switch = { p50: quantile(switching.deltas, 0.5), p99: quantile(switching.deltas, 0.99), max: Math.max(...switching.deltas) };
      result.idle = { p50: quantile(idle.deltas, 0.5), p99: quantile(idle.deltas, 0.99) };
      const mainId = await k.browser.execute(() => document.querySelector('.session-card.role-main')?.dataset.sessionId);
      const echoes = await echoTimes(k.browser, mainId);
      result.echo = { p50: quantile(echoes, 0.5), p99: quantile(echoes, 0.99) };
    }
    return result;
  } finally {
    await k.stop();
  }
}

const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0], max: sorted.at(-1) };
};
const fmt = (s, unit) => `${s.median.toFixed(2)}${unit} (${s.min.toFixed(2)}–${s.max.toFixed(2)})`;

const results = [];
const builds = baseBin ? ['', '-base'] : [''];
// CONFIGS (say "busy,idle") runs only those kinds.
const kinds = (process.env.CONFIGS ?? (smoke ? 'busy,idle,empty' : 'busy,idle,empty,tmux')).split(',');
const configs = [...builds.flatMap((b) => kinds.filter((k) => k !== 'tmux').map((kind) => kind + b)), ...(kinds.includes('tmux') ? ['tmux'] : [])];
for (let r = 0; r < rounds; r++) {
  // Each round starts one place further on, so no configuration always runs first.
  const order = configs.map((_, i) => configs[(i + r) % configs.length]);
  for (const config of order) {
    const result = await run(config);
    results.push(result);
    console.error(`round ${r + 1} ${config}: ${JSON.stringify(result)}`);
  }
}
const of = (config) => results.filter((r) => r.config === config);
const lines = [`rounds: ${rounds}, rest window ${restSeconds} s; median (min–max) over rounds`];
for (const b of builds) {
  const name = b === '' ? 'this build' : 'BASE_BIN';
  const busy = of(`busy${b}`);
  if (busy.length === 0 || of(`idle${b}`).length === 0 || of(`empty${b}`).length === 0) {
    lines.push(`${name}: ${JSON.stringify(results.filter((r) => r.config !== 'tmux' && r.config.endsWith(b) && (b !== '' || !r.config.includes('-'))))}`);
    continue;
  }
  lines.push(
    `${name}:`,
    `  switch main x${SWITCHES}, ${SESSIONS} sessions: frame p50 ${fmt(summary(busy.map((r) => r.switch.p50)), ' ms')}, p99 ${fmt(summary(busy.map((r) => r.switch.p99)), ' ms')}`,
    `    same window idle:                 frame p50 ${fmt(summary(busy.map((r) => r.idle.p50)), ' ms')}, p99 ${fmt(summary(busy.map((r) => r.idle.p99)), ' ms')}`,
    `  keystroke to echo, ${SESSIONS} sessions: p50 ${fmt(summary(busy.map((r) => r.echo.p50)), ' ms')}, p99 ${fmt(summary(busy.map((r) => r.echo.p99)), ' ms')}`,
    `  CPU at rest, ${SESSIONS} sessions: page ${fmt(summary(busy.map((r) => r.cpu.web)), '%')}, whole program ${fmt(summary(busy.map((r) => r.cpu.all)), '%')} of one core`,
    `    no session:              page ${fmt(summary(of(`empty${b}`).map((r) => r.cpu.web)), '%')}, whole program ${fmt(summary(of(`empty${b}`).map((r) => r.cpu.all)), '%')} of one core`,
    `  memory, ${IDLE_SESSIONS} idle sessions: total PSS ${fmt(summary(of(`idle${b}`).map((r) => r.pss)), ' MiB')}`,
  );
}
const anchor = of('tmux');
if (anchor.length > 0)
  lines.push(
    `tmux in xterm, the same ${SESSIONS} printing commands: CPU at rest ${fmt(summary(anchor.map((r) => r.cpu.all)), '%')} of one core`,
    `  (server ${fmt(summary(anchor.map((r) => r.cpu.server)), '%')}, xterm and client ${fmt(summary(anchor.map((r) => r.cpu.viewer)), '%')})`,
  );
console.log(lines.join('\n'));
if (process.env.BENCH_OUT) writeFileSync(process.env.BENCH_OUT, JSON.stringify(results, null, 1));
