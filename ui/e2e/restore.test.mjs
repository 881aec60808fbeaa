// Sessions survive a restart: three stand-in claude sessions, one pinned, come back in
// a new korvane with the same home folder, each resuming its own conversation, the main
// one showing the canvas that was active among its three. A stored snapshot is outside
// input: one whose conversation ids are agent options and whose canvas is a web address
// restores neither.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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
    await browser.waitUntil(() => readFileSync(path.join(home, 'agent.log'), 'utf8').slice(logBefore).includes('arg --continue\n'), { timeout: 15_000 });
    await new Promise((r) => setTimeout(r, 1500));
    const log = readFileSync(path.join(home, 'agent.log'), 'utf8').slice(logBefore);
    assert.doesNotMatch(log, /arg --dangerously/, log);
    assert.equal(requests, 0);
    assert.equal(await browser.execute((u) => [...document.querySelectorAll('iframe')].some((f) => f.src === u), canvasUrl), false);
  } finally {
    web.close();
  }
});
