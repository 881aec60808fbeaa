// The main screen in the real window with the real back end: stand-in claude agents on
// PATH that call korvane_mcp as real agents do, the rail, pins, the picker shortcut and
// the close flow. One window serves every test; the last one closes it.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { closeTool, invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage as waitInPageOf, xClick, xKeys, xPoint } from './harness.mjs';

const title = 'Korvane - コルバネ';
let k;
let browser;

before(async () => {
  k = await startKorvane({ env: standInAgents });
  browser = k.browser;
});

after(async () => {
  await k?.stop();
});

const waitInPage = (...args) => waitInPageOf(browser, ...args);

const railRows = () =>
  browser.execute(() =>
    [...document.querySelectorAll('.rail-slot .rail-row')].map((el) => ({
      id: el.dataset.sessionId,
      status: el.dataset.status,
      label: el.querySelector('.rr-label')?.textContent ?? '',
      parent: el.closest('.rl-group-kids')?.parentElement?.querySelector(':scope > .rail-row')?.dataset.sessionId ?? null,
    })),
  );

const mainCard = () => browser.execute(() => document.querySelector('.session-card.role-main')?.dataset.sessionId ?? null);

// What an agent types: the stand-in runs ":mcp TOOL JSON" through korvane_mcp.
async function agentCalls(id, tool, args) {
  const answer = await invokeInPage(browser, 'session_write', { id, data: `:mcp ${tool} ${JSON.stringify(args)}\r`, inputOrigin: 'system' });
  assert.deepEqual(answer, { result: null });
}

let lead;
let child;

test('an agent spawns its team child and opens a markdown file through korvane_mcp', async () => {
  await launchFromWelcome(browser, k.home);
  [lead] = await waitInPage(
    () => {
      const rows = [...document.querySelectorAll('.rail-slot .rail-row')];
      return rows.length === 1 && rows[0].dataset.status === 'awaiting-input' && [rows[0].dataset.sessionId];
    },
    'the first session awaiting input',
  );
  assert.equal(await mainCard(), lead);

  await agentCalls(lead, 'session_spawn', { label: 'child-a' });
  const rows = await waitInPage(
    () => {
      const rows = [...document.querySelectorAll('.rail-slot .rail-row')];
      return rows.length === 2 && rows.map((el) => el.dataset.sessionId);
    },
    'the spawned session in the rail',
  );
  child = rows.find((id) => id !== lead);
  const seen = await railRows();
  assert.deepEqual(
    seen.map((r) => [r.id, r.label, r.parent]),
    [
      [lead, seen[0].label, null],
      [child, 'child-a', lead],
    ],
  );
  // The spawning session stays main; its child shows in the band under its card.
  assert.equal(await mainCard(), lead);
  await waitInPage((id) => !!document.querySelector(`.band-slot .rail-row[data-session-id="${id}"]`), 'the child in the band', 5000, child);
  assert.ok(await browser.execute(() => document.querySelector('.session-card.role-main')?.classList.contains('team-parent')));

  const notes = path.join(k.home, 'notes.md');
  writeFileSync(notes, '# notes\n');
  await agentCalls(lead, 'open_markdown', { path: notes });
  const tab = await waitInPage(
    (id) => {
      const el = document.querySelector(`.session-pane[data-session-id="${id}"] .dock-tabs .tab[data-tab="md"]`);
      return el && { label: el.querySelector('.tab-label').textContent, title: el.getAttribute('title') ?? el.getAttribute('data-tip'), active: el.classList.contains('active') };
    },
    'the markdown tab',
    10_000,
    lead,
  );
  assert.deepEqual(tab, { label: 'notes.md', title: notes, active: true });
  // The file shows rendered, and its later edits follow.
  await waitInPage(() => document.querySelector('.md-viewer-body h1')?.textContent === 'notes', 'the rendered file');
  writeFileSync(notes, '# notes\n\n<script>x</script> and **more**\n');
  const body = await waitInPage(() => document.querySelector('.md-viewer-body strong') && document.querySelector('.md-viewer-body').innerHTML, 'the edit');
  assert.doesNotMatch(body, /<script>/);
});

test('a click on a rail row makes that session main', async () => {
  await (await browser.$(`.rail-slot .rail-row[data-session-id="${child}"]`)).click();
  await waitInPage((id) => document.querySelector('.session-card.role-main')?.dataset.sessionId === id, 'the child as main', 5000, child);
  // The child's card offers the way back to its parent.
  await (await browser.$('.back-to-parent')).click();
  await waitInPage((id) => document.querySelector('.session-card.role-main')?.dataset.sessionId === id, 'the lead as main again', 5000, lead);
});

test('a session is pinned from the rail and unpinned from its card', async () => {
  await (await browser.$(`.rail-slot .rail-row[data-session-id="${child}"]`)).click();
  await waitInPage((id) => document.querySelector('.session-card.role-main')?.dataset.sessionId === id, 'the child as main', 5000, child);
  await (await browser.$(`.rail-slot .rail-row[data-session-id="${lead}"] .rr-pin`)).click();
  await waitInPage((id) => !!document.querySelector(`.session-card.role-pinned[data-session-id="${id}"]`), 'the pinned card', 5000, lead);
  const widths = await browser.execute(() =>
    ['pinned', 'main'].map((role) => document.querySelector(`.session-card.role-${role}`).getBoundingClientRect().width),
  );
  assert.ok(widths[0] >= 320 && widths[1] > 100, JSON.stringify(widths));
  assert.ok(await (await browser.$('.pin-resizer')).isExisting());
  // The cards move into place by their spring, and on a loaded machine two equal frames do
  // not yet mean the spring has settled: a click that something else intercepts is tried again.
  await browser.waitUntil(
    async () => {
      try {
        await (await browser.$('.session-card.role-pinned .pa-pin')).click();
        return true;
      } catch (error) {
        if (!/intercepted/.test(String(error))) throw error;
        return false;
      }
    },
    { timeout: 5000, interval: 100, timeoutMsg: 'the pin button never took a click' },
  );
  await waitInPage(() => !document.querySelector('.session-card.role-pinned'), 'the pin gone', 5000);
  assert.equal(await mainCard(), child);
});

test("a button's tooltip follows its title when the title changes under the pointer", async () => {
  const tile = '.topbar .tb-tile';
  const text = () => browser.execute((s) => document.querySelector(s).getAttribute('title') ?? document.querySelector(s).getAttribute('data-tip'), tile);
  assert.equal(await text(), '全タイル表示に切替 (一番上で Ctrl+Shift+↑)');
  await browser.execute(() => document.activeElement?.blur());
  await xPoint(browser, tile);
  await waitInPage(() => document.querySelector('.tooltip')?.textContent === '全タイル表示に切替 (一番上で Ctrl+Shift+↑)', 'the tooltip');
  // Up the team tree to the top, then into the tile view, with the pointer kept on the button.
  // Each press waits for its own step, so a slow machine gets no extra press.
  for (let i = 0; i < 3 && !(await text()).startsWith('メイン'); i++) {
    const before = `${await mainCard()} ${await text()}`;
    await xKeys('ctrl+shift+Up');
    await browser.waitUntil(async () => `${await mainCard()} ${await text()}` !== before, {
      timeout: 5000,
      interval: 100,
      timeoutMsg: 'Ctrl+Shift+Up changed nothing',
    });
  }
  await waitInPage(() => document.querySelector('.tooltip')?.textContent === 'メイン+サイドバー表示に戻る (Ctrl+Shift+↑↓)', 'the new tooltip', 5000);
  await xPoint(browser, '.version-info');
  await waitInPage((s) => !document.querySelector(s).hasAttribute('data-tip'), 'the tooltip gone', 5000, tile);
  assert.equal(await browser.execute((s) => document.querySelector(s).getAttribute('title'), tile), 'メイン+サイドバー表示に戻る (Ctrl+Shift+↑↓)');
  await xKeys('ctrl+shift+Down');
  await waitInPage((s) => document.querySelector(s).getAttribute('title') === '全タイル表示に切替 (一番上で Ctrl+Shift+↑)', 'the main view again', 5000, tile);
});

test('a dialog under the approval prompt hears none of its keys', async () => {
  const rows = () => browser.execute(() => document.querySelectorAll('.rail-slot .rail-row').length);
  const before = await rows();
  const ask = (reqId) => invokeInPage(browser, 'plugin:event|emit', { event: 'agentui://approval', payload: { reqId, toolName: 'Bash', input: {} } });
  // A key has been handled once its release has come.
  const press = async (xkey, key) => {
    await browser.execute((key) => {
      window.__released = false;
      const seen = (e) => e.key === key && ((window.__released = true), window.removeEventListener('keyup', seen, true));
      window.addEventListener('keyup', seen, true);
    }, key);
    await xKeys(xkey);
    await waitInPage(() => window.__released, `the release of ${key}`, 5000);
  };
  await browser.execute(() => document.activeElement?.blur());

  await xKeys('ctrl+shift+n');
  await waitInPage(() => document.querySelector('.picker-box .ns-folder .ns-num')?.textContent === '1', 'the picker', 5000);
  await ask('under-picker');
  await waitInPage(() => !!document.querySelector('.approval-box'), 'the approval prompt', 5000);
  await press('1', '1');
  assert.deepEqual(await browser.execute(() => [!!document.querySelector('.picker-box'), !!document.querySelector('.approval-box')]), [true, true]);
  await xClick(browser, '.approval-buttons button:not(.approval-allow)');
  await waitInPage(() => !document.querySelector('.approval-box'), 'the prompt answered', 5000);
  await xKeys('Escape');
  await waitInPage(() => !document.querySelector('.picker-box'), 'the picker closed', 5000);

  await xKeys('ctrl+shift+alt+d');
  await waitInPage(() => !!document.querySelector('.agent-choice'), 'the duplication chooser', 5000);
  await ask('under-chooser');
  await waitInPage(() => !!document.querySelector('.approval-box'), 'the second prompt', 5000);
  await press('Return', 'Enter');
  assert.deepEqual(await browser.execute(() => [!!document.querySelector('.agent-choice'), !!document.querySelector('.approval-box')]), [true, true]);
  await invokeInPage(browser, 'plugin:event|emit', { event: 'agentui://approval-done', payload: { reqId: 'under-chooser' } });
  await waitInPage(() => !document.querySelector('.approval-box'), 'the prompt gone', 5000);
  await xKeys('Escape');
  await waitInPage(() => !document.querySelector('.agent-choice'), 'the chooser closed', 5000);
  assert.equal(await rows(), before);
});

test('Ctrl+Shift+N opens the new-session picker', async () => {
  await (await browser.$('.session-card.role-main .xterm')).click();
  await browser.keys(['Control', 'Shift', 'n']);
  await browser.keys(['Control', 'Shift']);
  await waitInPage(() => !!document.querySelector('.picker-box'), 'the picker', 5000);
  // The folder the first sessions ran in is its first recent folder: its number starts
  // a third session there.
  await waitInPage(() => document.querySelector('.picker-box .ns-folder .ns-num')?.textContent === '1', 'the recent folder', 5000);
  assert.equal(await browser.execute(() => document.activeElement?.className), 'ns-master');
  await browser.keys('1');
  await waitInPage(() => document.querySelectorAll('.rail-slot .rail-row').length === 3, 'the third session', 10_000);
  await waitInPage(() => !document.querySelector('.picker-box'), 'the picker closed', 5000);
});

test('closing the window with three sessions closes them one by one, then the window', async () => {
  const count = () => browser.execute(() => document.querySelectorAll('.rail-slot .rail-row').length);
  for (const left of [2, 1, 0]) {
    await promisify(execFile)(closeTool, [title]);
    await waitInPage((n) => document.querySelectorAll('.rail-slot .rail-row').length === n, `${left} sessions left`, 10_000, left);
  }
  assert.equal(await count(), 0);
  assert.deepEqual(await invokeInPage(browser, 'session_list'), { result: [] });
  await promisify(execFile)(closeTool, [title]);
  await browser.waitUntil(
    () =>
      browser.getUrl().then(
        () => false,
        () => true,
      ),
    { timeout: 10_000 },
  );
});
