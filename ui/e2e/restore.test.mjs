// Sessions survive a restart: three stand-in claude sessions, one pinned, come back in
// a new korvane with the same home folder, each resuming its own conversation, the main
// one showing the canvas that was active among its three. A stored snapshot is outside
// input: one whose conversation ids are agent options and whose canvas is a web address
// restores neither.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, test } from 'node:test';
import { invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage } from './harness.mjs';

let k;

after(async () => {
  await k?.stop();
});

const rows = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('.rail-slot .rail-row')].map((el) => ({ id: el.dataset.sessionId, status: el.dataset.status })),
  );

const cwdOf = (browser, id) =>
  browser.execute((id) => JSON.parse(localStorage.getItem('korvane.sessionSnapshot.v1') ?? '{"sessions":[]}').sessions.find((e) => e.statusId === id)?.cwd ?? null, id);

// A conversation transcript as claude keeps it, for history_sessions to find.
function writeTranscript(home, folder, id, at, text) {
  const dir = path.join(home, '.claude', 'projects', folder.replace(/[^A-Za-z0-9]/g, '-'));
  mkdirSync(dir, { recursive: true });
  const stamp = new Date(at).toISOString();
  const file = path.join(dir, `${id}.jsonl`);
  writeFileSync(
    file,
    `{"type":"summary","cwd":"${folder}","timestamp":"${stamp}"}\n{"type":"user","cwd":"${folder}","timestamp":"${stamp}","message":{"content":[{"type":"text","text":"${text}"}]}}\n`,
  );
  utimesSync(file, new Date(at), new Date(at));
}

// Whether the saved snapshot, as the web view keeps local storage on disk, holds the
// conversation id: only then does a program killed at once still find it when it starts
// again.
function snapshotOnDisk(home, conversation) {
  const text = `"agentSessionId":"${conversation}"`;
  const needles = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le')];
  const walk = (dir) =>
    readdirSync(dir, { withFileTypes: true }).some((e) => {
      const at = path.join(dir, e.name);
      if (e.isDirectory()) return walk(at);
      if (!e.isFile() || statSync(at).size > 16 << 20) return false;
      const bytes = readFileSync(at);
      return needles.some((n) => bytes.includes(n));
    });
  const data = path.join(home, '.local', 'share');
  return existsSync(data) && walk(data);
}

async function killAndRestart(env, home) {
  process.kill(Number(readFileSync(path.join(home, 'korvane.pid'), 'utf8')), 'SIGKILL');
  await k.stop();
  k = await startKorvane({ env, home });
  return k.browser;
}

async function openFromPicker(browser, folder, count) {
  await browser.execute(() => document.querySelector('.session-card.role-main .xterm')?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
  await browser.keys(['Control', 'Shift', 'n']);
  await browser.keys(['Control', 'Shift']);
  await waitInPage(browser, (f) => !!document.querySelector(`.picker-box .ns-folder[title="${f}"]`), `${folder} in the picker`, 5000, folder);
  await (await browser.$(`.picker-box .ns-folder[title="${folder}"]`)).click();
  await waitInPage(browser, (n) => document.querySelectorAll('.rail-slot .rail-row').length === n, `${count} sessions`, 15_000, count);
}

test('three sessions and a pin come back after korvane restarts', async () => {
  k = await startKorvane({ env: standInAgents });
  const { home } = k;
  const folders = ['alpha', 'beta', 'gamma'].map((name) => path.join(home, name));
  for (const f of folders) mkdirSync(f);
  let browser = k.browser;

  await launchFromWelcome(browser, folders[0]);
  await waitInPage(browser, () => document.querySelectorAll('.rail-slot .rail-row').length === 1, 'the first session', 15_000);
  // The other two folders were used before, so the picker lists them.
  await browser.execute((extra) => {
    const list = JSON.parse(localStorage.getItem('korvane.cwd-history'));
    localStorage.setItem('korvane.cwd-history', JSON.stringify([...list, ...extra.map((cwd, i) => ({ cwd, label: cwd.split('/').at(-1), lastUsedAt: i + 1, count: 1 }))]));
  }, folders.slice(1));
  await openFromPicker(browser, folders[1], 2);
  await openFromPicker(browser, folders[2], 3);

  const before = await rows(browser);
  const beta = (await Promise.all(before.map(async (r) => [r.id, await cwdOf(browser, r.id)]))).find(([, c]) => c === folders[1])?.[0];
  assert.ok(beta, JSON.stringify(before));
  await (await browser.$(`.rail-slot .rail-row[data-session-id="${beta}"] .rr-pin`)).click();
  await waitInPage(browser, (id) => !!document.querySelector(`.session-card.role-pinned[data-session-id="${id}"]`), 'the pinned card', 5000, beta);
  // The main session's agent opens three canvases; the last one opened is active.
  const mainId = await browser.execute(() => document.querySelector('.session-card.role-main')?.dataset.sessionId);
  for (const name of ['c1', 'c2', 'c3']) {
    const page = path.join(home, `${name}.html`);
    writeFileSync(page, `<!doctype html><title>${name}</title><h1>${name}</h1>`);
    await invokeInPage(browser, 'session_write', { id: mainId, data: `:mcp open_canvas ${JSON.stringify({ path: page })}\r`, inputOrigin: 'system' });
    await waitInPage(browser, (n) => document.querySelector('.dock-tabs .tab.active')?.textContent.includes(n), `canvas ${name} active`, 15_000, name);
  }
  const saved = await waitInPage(
    browser,
    (main) => {
      const s = JSON.parse(localStorage.getItem('korvane.sessionSnapshot.v1') ?? '{"sessions":[]}');
      const canvases = s.sessions.find((e) => e.statusId === main)?.canvases ?? [];
      return s.sessions.length === 3 && s.sessions.some((e) => e.pinned) && canvases.length === 3 && s;
    },
    'the snapshot with the pin and the canvases',
    10_000,
    mainId,
  );
  const mainEntry = saved.sessions.find((e) => e.statusId === mainId);
  const activeCanvas = mainEntry.canvases.find((c) => c.title === 'c3').id;
  assert.equal(mainEntry.canvasActiveId, activeCanvas, JSON.stringify(mainEntry));
  const conversations = Object.fromEntries(saved.sessions.map((e) => [e.cwd, e.agentSessionId]));
  for (const f of folders) assert.match(conversations[f] ?? '', /^[0-9a-f-]{36}$/, JSON.stringify(saved));

  // The program ends the way a crash or a logout ends it: killed, with its window and
  // sessions still open (ending the driver's session first would close the window, and
  // the window's close ends sessions).
  process.kill(Number(readFileSync(path.join(home, 'korvane.pid'), 'utf8')), 'SIGKILL');
  await k.stop();
  k = await startKorvane({ env: standInAgents, home });
  browser = k.browser;

  const back = await waitInPage(
    browser,
    () => {
      const r = [...document.querySelectorAll('.rail-slot .rail-row')];
      return r.length === 3 && r.every((el) => el.dataset.status === 'awaiting-input') && r.map((el) => el.dataset.sessionId);
    },
    'three restored sessions',
    30_000,
  ).catch(async (error) => {
    // What each row and terminal showed, and the back end's log, for a run that fails.
    const screens = await browser.execute(() =>
      [...document.querySelectorAll('.session-card')].map((c) => `${c.dataset.sessionId}: ${c.querySelector('.xterm-rows')?.innerText ?? ''}`),
    );
    console.log(JSON.stringify(await rows(browser)), screens.join('\n'), k.log().slice(-4000));
    throw error;
  });
  assert.ok(!back.includes(beta));
  const pinned = await waitInPage(browser, () => document.querySelector('.session-card.role-pinned')?.dataset.sessionId, 'the restored pin', 5000);
  assert.equal(await cwdOf(browser, pinned), folders[1]);
  // The main session shows the canvas that was active, and the snapshot keeps it so.
  const shown = await waitInPage(browser, () => document.querySelector('.dock-tabs .tab.active')?.dataset.tab, 'the restored canvases', 15_000);
  assert.equal(shown, `canvas:${activeCanvas}`);
  const kept = await browser.execute(
    (cwd) => JSON.parse(localStorage.getItem('korvane.sessionSnapshot.v1')).sessions.find((e) => e.cwd === cwd)?.canvasActiveId,
    mainEntry.cwd,
  );
  assert.equal(kept, activeCanvas);
  // Each agent was started again on its own conversation.
  const log = readFileSync(path.join(home, 'agent.log'), 'utf8');
  for (const f of folders) assert.ok(log.includes(`arg --resume\narg ${conversations[f]}\n`), `${f} not resumed:\n${log}`);
});

test('a snapshot whose ids are options and whose canvas is on the network restores neither', async () => {
  const { home } = k;
  let requests = 0;
  const web = http.createServer((_, res) => {
    requests++;
    res.end('<p>from the network</p>');
  });
  await new Promise((r) => web.listen(0, '127.0.0.1', r));
  try {
    const canvasUrl = `http://127.0.0.1:${web.address().port}/canvas.html`;
    const [alpha, beta] = ['alpha', 'beta'].map((name) => path.join(home, name));
    const entry = (cwd, agent, agentSessionId, extra = {}) => ({ cwd, label: path.basename(cwd), agent, agentSessionId, statusId: '', pinned: false, stay: false, pinCollapsed: false, canvases: [], ...extra });
    const crafted = {
      sessions: [
        entry(alpha, 'claude', '--dangerously-skip-permissions', { canvases: [{ id: 'web', title: 'web', url: canvasUrl }], canvasActiveId: 'web' }),
        entry(beta, 'codex', '--dangerously-bypass-approvals-and-sandbox'),
      ],
      mainCwd: alpha,
      stayOrder: [],
      stayOrderIdx: [],
    };
    await k.browser.execute((text) => localStorage.setItem('korvane.sessionSnapshot.v1', text), JSON.stringify(crafted));
    // Local storage reaches the disk a moment later.
    await new Promise((r) => setTimeout(r, 2000));
    const logBefore = readFileSync(path.join(home, 'agent.log'), 'utf8').length;
    process.kill(Number(readFileSync(path.join(home, 'korvane.pid'), 'utf8')), 'SIGKILL');
    await k.stop();
    k = await startKorvane({ env: standInAgents, home });
    const browser = k.browser;
    await waitInPage(browser, () => document.querySelectorAll('.rail-slot .rail-row').length === 2, 'the two restored sessions', 30_000);
    await browser.waitUntil(() => readFileSync(path.join(home, 'agent.log'), 'utf8').slice(logBefore).includes('arg --session-id\n'), { timeout: 15_000 });
    await new Promise((r) => setTimeout(r, 1500));
    const log = readFileSync(path.join(home, 'agent.log'), 'utf8').slice(logBefore);
    assert.doesNotMatch(log, /arg --dangerously/, log);
    // Without a conversation of its own, the claude entry starts a new one.
    assert.doesNotMatch(log, /arg --continue/, log);
    assert.equal(requests, 0);
    assert.equal(await browser.execute((u) => [...document.querySelectorAll('iframe')].some((f) => f.src === u), canvasUrl), false);
  } finally {
    web.close();
  }
});

test('a team worker without a conversation of its own comes back on a new one, and its parent stays main', async () => {
  await k?.stop();
  k = await startKorvane({ env: standInAgents });
  const { home } = k;
  const folder = path.join(home, 'team');
  mkdirSync(folder);
  let browser = k.browser;
  await launchFromWelcome(browser, folder);
  const parent = await waitInPage(browser, () => document.querySelector('.rail-slot .rail-row[data-status="awaiting-input"]')?.dataset.sessionId, 'the parent', 15_000);
  // The parent asks for a worker in its own folder; the worker gets no prompt.
  await invokeInPage(browser, 'session_write', { id: parent, data: `:mcp session_spawn ${JSON.stringify({ label: 'worker', cwd: folder })}\r`, inputOrigin: 'system' });
  await waitInPage(browser, () => document.querySelectorAll('.rail-slot .rail-row').length === 2, 'the worker', 20_000);
  await (await browser.$(`.rail-slot .rail-row[data-session-id="${parent}"]`)).click();
  await waitInPage(browser, (id) => document.querySelector('.session-card.role-main')?.dataset.sessionId === id, 'the parent as main', 5000, parent);
  const saved = await waitInPage(
    browser,
    (id) => {
      const s = JSON.parse(localStorage.getItem('korvane.sessionSnapshot.v1') ?? '{"sessions":[]}');
      return s.sessions.length === 2 && s.sessions[0].statusId === id && s.sessions[1].parentIdx === 0 && s;
    },
    'the team in the snapshot',
    10_000,
    parent,
  );
  // Only the parent has talked: its conversation is the newest in the folder.
  const parentConversation = saved.sessions[0].agentSessionId;
  const workerConversation = saved.sessions[1].agentSessionId;
  writeTranscript(home, folder, parentConversation, Date.now(), 'split the release work');
  await browser.waitUntil(() => snapshotOnDisk(home, workerConversation), { timeout: 15_000, timeoutMsg: 'the snapshot never reached the disk' });
  const logBefore = readFileSync(path.join(home, 'agent.log'), 'utf8').length;

  browser = await killAndRestart(standInAgents, home);
  await waitInPage(browser, () => [...document.querySelectorAll('.rail-slot .rail-row')].filter((r) => r.dataset.status === 'awaiting-input').length === 2, 'the team back', 30_000);
  const back = await waitInPage(browser, () => {
    const s = JSON.parse(localStorage.getItem('korvane.sessionSnapshot.v1') ?? '{"sessions":[]}');
    return s.sessions.length === 2 && s.sessions[1].parentIdx === 0 && s.sessions.map((e) => e.statusId);
  }, 'the restored team', 10_000);
  const main = await browser.execute(() => document.querySelector('.session-card.role-main')?.dataset.sessionId);
  assert.equal(main, back[0], 'the parent is main again');
  const log = readFileSync(path.join(home, 'agent.log'), 'utf8').slice(logBefore);
  assert.ok(log.includes(`arg --resume\narg ${parentConversation}\n`), log);
  assert.doesNotMatch(log, /arg --continue/, log);
  assert.equal(log.split('arg --session-id\n').length, 2, log);
});

test('a conversation the session moved to is the one it resumes after a kill', async () => {
  await k?.stop();
  k = await startKorvane({ env: standInAgents });
  const { home } = k;
  const folder = path.join(home, 'solo');
  mkdirSync(folder);
  let browser = k.browser;
  await launchFromWelcome(browser, folder);
  const id = await waitInPage(browser, () => document.querySelector('.rail-slot .rail-row[data-status="awaiting-input"]')?.dataset.sessionId, 'the session', 15_000);
  const saved = await waitInPage(browser, () => JSON.parse(localStorage.getItem('korvane.sessionSnapshot.v1') ?? '{"sessions":[]}').sessions[0]?.agentSessionId, 'its conversation', 10_000);
  // The session talked, then began a new conversation (the agent's "/clear").
  const now = Date.now();
  writeTranscript(home, folder, saved, now - 1000, 'the first request');
  const moved = 'a1b2c3d4-0000-4000-8000-000000000001';
  writeTranscript(home, folder, moved, now + 1000, 'after clearing');
  // The tracker follows the session there.
  await waitInPage(browser, (c) => localStorage.getItem('korvane.agentSessionIds.v1')?.includes(c), 'the session on the new conversation', 20_000, moved);
  await browser.waitUntil(() => snapshotOnDisk(home, moved), { timeout: 15_000, timeoutMsg: 'the moved conversation never reached the saved snapshot' });
  const logBefore = readFileSync(path.join(home, 'agent.log'), 'utf8').length;

  browser = await killAndRestart(standInAgents, home);
  await waitInPage(browser, () => document.querySelector('.rail-slot .rail-row')?.dataset.status === 'awaiting-input', 'the session back', 30_000);
  const log = readFileSync(path.join(home, 'agent.log'), 'utf8').slice(logBefore);
  assert.ok(log.includes(`arg --resume\narg ${moved}\n`), `${id} did not resume ${moved}:\n${log}`);
});
