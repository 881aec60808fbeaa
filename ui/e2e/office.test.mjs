// The plugin manager and the office in the real window: a built-in plugin installed from
// the welcome screen's library, its files on disk and in the welcome list, then removed;
// the office showing the running sessions' characters, a seat moved and kept, a click
// on a desk opening that session's terminal inside the office, an agent's team child in
// another folder drawn in that folder's department, and a busy office where nothing a
// user reads is covered.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage } from './harness.mjs';

let k;
let browser;
let desks;

before(async () => {
  k = await startKorvane({ env: standInAgents });
  browser = k.browser;
});

after(async () => {
  await k?.stop();
});

const BUILTIN_NAMES = ['テオ', 'クアド', 'ミナ', 'ジン', 'ぷらむ', 'ネオ'];

test('the plugin manager installs a built-in plugin with its files and uninstalls it after a confirmation', async () => {
  const workspace = path.join(k.home, 'korvane', 'plugins', 'notes');
  const manage = await browser.$('.welcome-plugins-head button');
  await manage.waitForExist({ timeout: 15_000 });
  await manage.click();
  const row = await browser.$('.plugin-manager .plm-item[data-plugin="notes"]');
  await row.waitForExist({ timeout: 10_000 });
  // Every built-in plugin with a workspace is listed, in the catalogue's order.
  const ids = await browser.execute(() => [...document.querySelectorAll('.plugin-manager .plm-item')].map((e) => e.dataset.plugin));
  assert.deepEqual(ids, ['posthog-daily', 'clickup', 'slack', 'gmail', 'gcal', 'notion', 'notes', 'sp-korvane', 'browser']);

  await (await row.$('.plm-install')).click();
  await (await row.$('.plm-uninstall')).waitForExist({ timeout: 15_000 });
  assert.deepEqual(readdirSync(workspace).sort(), ['CLAUDE.md', 'README.md', 'assistant.json', 'meta.json', 'notes', 'pages.json', 'state.json']);
  assert.deepEqual(readdirSync(path.join(workspace, 'notes')), ['n1.md']);
  assert.deepEqual((await invokeInPage(browser, 'plugin_list_installed')).result, ['notes']);

  // Closed, the welcome screen offers the installed plugin.
  await (await browser.$('.plugin-manager .plm-close')).click();
  await (await browser.$('.welcome-plugin-list')).waitForExist({ timeout: 10_000 });
  assert.match(await (await browser.$('.welcome-plugin-list')).getText(), /ノート/);

  await (await browser.$('.welcome-plugins-head button')).click();
  await (await browser.$('.plugin-manager .plm-item[data-plugin="notes"] .plm-uninstall')).click();
  const confirm = await browser.$('.page-dialog');
  await confirm.waitForExist({ timeout: 5_000 });
  assert.match(await confirm.getText(), /ノート をアンインストールしますか？\n\(notes の workspace 内データ/);
  await (await browser.$('.page-dialog .btn-primary')).click();
  await (await browser.$('.plugin-manager .plm-item[data-plugin="notes"] .plm-install')).waitForExist({ timeout: 15_000 });
  assert.equal(existsSync(workspace), false);
  await (await browser.$('.plugin-manager .plm-close')).click();
});

test('the office shows the running sessions as characters, keeps a moved seat, and opens a session on click', async () => {
  const folder = path.join(k.home, 'proj');
  mkdirSync(folder, { recursive: true });
  await launchFromWelcome(browser, folder);
  await (await browser.$('.workspace .session-pane .xterm')).waitForExist({ timeout: 15_000 });
  const office = await browser.$('.tb-office');
  await office.waitForExist({ timeout: 15_000 });
  await office.click();
  await (await browser.$('.vo-overlay .vo-card')).waitForExist({ timeout: 10_000 });
  const keyTexts = await browser.execute(() => {
    const o = document.querySelector('.vo-overlay');
    return [o.textContent, ...[...o.querySelectorAll('[title]')].map((e) => e.title)].join('\n');
  });
  assert.doesNotMatch(keyTexts, /⌘/);
  assert.match(keyTexts, /Ctrl\+↑ 上の階層/);

  // A second session from the office's own add button, in the department's folder.
  await (await browser.$('.vo-zone-label')).click();
  await (await browser.$('.vo-focus')).waitForExist({ timeout: 5_000 });
  await (await browser.$('.vo-focus-head button')).click();
  const add = await browser.$('.vo-add');
  await browser.waitUntil(async () => (await add.getText()) === 'この部署に追加', { timeout: 5_000 });
  await add.click();
  await waitInPage(browser, () => document.querySelectorAll('.vo-card').length === 2, 'two desks', 20_000);
  // The department up close: a tile per session; pinning one shows it large instead.
  await waitInPage(browser, () => document.querySelectorAll('.vo-tiles .vo-tile').length === 2, 'two tiles');
  await (await browser.$('.vo-tile button[title^="ピン留めして大きく表示"]')).click();
  await (await browser.$('.vo-workspace .vo-ws-main .xterm')).waitForExist({ timeout: 10_000 });
  assert.equal((await invokeInPage(browser, 'session_list')).result.length, 2);
  await (await browser.$('.vo-ws-main .vo-focus-head button')).click();
  await (await browser.$('.vo-tiles')).waitForExist({ timeout: 5_000 });

  const sessions = (await invokeInPage(browser, 'session_list')).result;
  assert.equal(sessions.length, 2);
  assert.ok(sessions.every((s) => s.cwd === folder));
  desks = await browser.execute(() =>
    [...document.querySelectorAll('.vo-card')].map((c) => ({ id: c.dataset.sessionId, name: c.querySelector('.vo-char-name')?.textContent, label: c.querySelector('.vo-label')?.textContent })),
  );
  assert.deepEqual(desks.map((d) => d.id).sort(), sessions.map((s) => s.id).sort());
  for (const d of desks) assert.ok(BUILTIN_NAMES.includes(d.name), `a built-in character, not ${d.name}`);
  assert.equal(await (await browser.$('.vo-count')).getText(), '2');

  // Back to the whole office; a drag of 40 px moves a desk and is kept.
  await (await browser.$('.vo-crumb')).click();
  await browser.waitUntil(async () => !(await (await browser.$('.vo-focus')).isExisting()), { timeout: 5_000 });
  const first = await browser.$(`.vo-card[data-session-id="${desks[0].id}"]`);
  const before = await first.getLocation();
  await browser
    .action('pointer')
    .move({ origin: first, x: 0, y: 60 })
    .down()
    .move({ origin: 'pointer', x: 20, y: 0, duration: 50 })
    .move({ origin: 'pointer', x: 20, y: 0, duration: 50 })
    .up()
    .perform();
  const saved = await waitInPage(browser, () => localStorage.getItem('korvane.office.offsets.v1'), 'saved offsets');
  assert.ok(JSON.parse(saved)[desks[0].id].dx > 0);
  assert.equal(await (await browser.$('.vo-focus')).isExisting(), false, 'a drag opens nothing');
  await browser.waitUntil(async () => (await first.getLocation()).x !== before.x, { timeout: 5_000 });

  // A press that moves 3 px is still a click: it opens the session in the office, its
  // terminal taking the keys.
  const second = await browser.$(`.vo-card[data-session-id="${desks[1].id}"] .vo-nameplate`);
  await browser
    .action('pointer')
    .move({ origin: second, x: 0, y: 0 })
    .down()
    .move({ origin: 'pointer', x: 3, y: 0, duration: 30 })
    .up()
    .perform();
  const focus = await browser.$(`.vo-focus[data-session-id="${desks[1].id}"]`);
  await focus.waitForExist({ timeout: 5_000 });
  await (await focus.$('.xterm')).waitForExist({ timeout: 10_000 });
  await waitInPage(browser, (id) => document.activeElement?.closest(`.vo-focus[data-session-id="${id}"] .xterm`) !== null, 'the terminal focused', 5_000, desks[1].id);
  assert.equal(await browser.execute(() => document.querySelector('.vo-focus-backdrop .vo-rail-seat')?.dataset.sessionId), desks[0].id);

  // Closing the office leaves the window as it was, its overlay count back to none.
  await (await browser.$('.vo-close')).click();
  await browser.waitUntil(async () => !(await (await browser.$('.vo-overlay')).isExisting()), { timeout: 5_000 });
  // The stage's panes have their terminals back.
  await waitInPage(browser, () => document.querySelectorAll('.workspace .session-pane .xterm').length >= 1, 'the stage terminals back');
  assert.equal(await browser.execute(() => document.querySelector('.workspace .session-pane .xterm')?.getBoundingClientRect().height > 50), true);
});

test("an agent's team child in another folder sits in that folder's department, linked to its parent", async () => {
  const other = path.join(k.home, 'other');
  mkdirSync(other, { recursive: true });
  const lead = desks[0].id;
  // What an agent types: the stand-in runs ":mcp TOOL JSON" through korvane_mcp.
  const typed = await invokeInPage(browser, 'session_write', { id: lead, data: `:mcp session_spawn ${JSON.stringify({ label: 'child-b', cwd: other })}\r`, inputOrigin: 'system' });
  assert.deepEqual(typed, { result: null });
  const child = await waitInPage(
    browser,
    async () => {
      const list = await window.__KORVANE_SHELL__.invoke('session_list', {});
      return list.find((s) => s.label === 'child-b')?.id ?? null;
    },
    'the spawned child',
    20_000,
  );
  await (await browser.$('.tb-office')).click();
  await waitInPage(browser, () => document.querySelectorAll('.vo-card').length === 3, 'three desks', 10_000);
  const seen = await browser.execute((child) => {
    const zones = [...document.querySelectorAll('.vo-zone')].map((z) => ({ label: z.querySelector('.vo-zone-label').textContent, box: z.getBoundingClientRect() }));
    const card = document.querySelector(`.vo-card[data-session-id="${child}"]`);
    const at = card.getBoundingClientRect();
    const mid = { x: at.left + at.width / 2, y: at.top + at.height / 2 };
    const home = zones.find((z) => mid.x > z.box.left && mid.x < z.box.right && mid.y > z.box.top && mid.y < z.box.bottom);
    return { zones: zones.map((z) => z.label).sort(), home: home?.label, tier: card.className, links: document.querySelectorAll('.vo-links line').length };
  }, child);
  assert.deepEqual(seen.zones, ['other', 'proj']);
  assert.equal(seen.home, 'other');
  assert.match(seen.tier, /tier-child/);
  assert.equal(seen.links, 1);
  await (await browser.$('.vo-close')).click();
});

// What covers what in the office, in page pixels: cards, the request bubbles over them,
// absent seats, department labels and the "more" label under the absent seats.
function officeOverlaps() {
  const box = (e) => e.getBoundingClientRect();
  const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  const parts = [];
  for (const card of document.querySelectorAll('.vo-card')) {
    const id = card.dataset.sessionId;
    parts.push({ what: `card ${id}`, owner: id, r: box(card) });
    const bubble = card.querySelector('.vo-last-message');
    if (bubble) parts.push({ what: `bubble ${id}`, owner: id, r: box(bubble) });
  }
  for (const seat of document.querySelectorAll('.vo-absent')) parts.push({ what: `absent ${seat.dataset.absentId}`, owner: seat.dataset.absentId, r: box(seat) });
  for (const label of document.querySelectorAll('.vo-zone-label')) parts.push({ what: `label ${label.textContent}`, owner: 'label', r: box(label) });
  const more = document.querySelector('.vo-more');
  if (more) parts.push({ what: 'more', owner: 'more', r: box(more) });
  const found = [];
  for (const [i, a] of parts.entries())
    for (const b of parts.slice(i + 1)) if (a.owner !== b.owner && meets(a.r, b.r)) found.push(`${a.what} / ${b.what}`);
  const moreBox = more && box(more);
  return {
    found,
    bubbles: document.querySelectorAll('.vo-last-message').length,
    cards: document.querySelectorAll('.vo-card').length,
    more: more?.textContent ?? null,
    moreOneLine: !moreBox || moreBox.width > 2 * moreBox.height,
    zoom: document.querySelector('.vo-zoom-fit')?.textContent,
  };
}

test('a busy office covers nothing a user reads: desks, requests, department labels and the count of older sessions', async () => {
  const folder = path.join(k.home, 'proj');
  const lead = desks[0].id;
  // Two more team children of the lead in its own folder.
  for (const label of ['child-c', 'child-d']) {
    await invokeInPage(browser, 'session_write', { id: lead, data: `:mcp session_spawn ${JSON.stringify({ label, cwd: folder })}\r`, inputOrigin: 'system' });
    await waitInPage(browser, async (label) => (await window.__KORVANE_SHELL__.invoke('session_list', {})).some((s) => s.label === label), label, 20_000, label);
  }
  // Eight closed conversations of the folder: six absent seats and "＋他2件".
  const transcripts = path.join(k.home, '.claude', 'projects', folder.replace(/[^A-Za-z0-9]/g, '-'));
  mkdirSync(transcripts, { recursive: true });
  for (let i = 0; i < 8; i++) {
    const id = `0000000${i}-1111-4111-8111-111111111111`;
    const at = new Date(Date.now() - (i + 2) * 86_400_000).toISOString();
    writeFileSync(
      path.join(transcripts, `${id}.jsonl`),
      `{"type":"summary","cwd":"${folder}","timestamp":"${at}"}\n{"type":"user","cwd":"${folder}","timestamp":"${at}","message":{"content":[{"type":"text","text":"an older request ${i}"}]}}\n`,
    );
  }
  // The last request of each desk of the folder, from its conversation's transcript.
  const inProj = (await invokeInPage(browser, 'session_list')).result.filter((s) => s.cwd === folder);
  for (const [i, s] of inProj.entries()) {
    const at = new Date(s.createdAt).toISOString();
    writeFileSync(
      path.join(transcripts, `2222222${i}-1111-4111-8111-111111111111.jsonl`),
      `{"type":"summary","cwd":"${folder}","timestamp":"${at}"}\n{"type":"user","message":{"content":[{"type":"text","text":"make a team and split the release work between its members, then report back"}]}}\n`,
    );
  }
  await (await browser.$('.tb-office')).click();
  await waitInPage(browser, () => document.querySelectorAll('.vo-card').length === 5, 'five desks', 10_000);
  await waitInPage(browser, (n) => document.querySelectorAll('.vo-last-message').length >= n, 'the request bubbles', 10_000, inProj.length);
  await waitInPage(browser, () => document.querySelector('.vo-more') !== null, 'the count of older sessions', 15_000);

  // At the zoom that fits the office, then at 100% or just above.
  await (await browser.$('.vo-zoom-fit')).click();
  const fitted = await browser.execute(officeOverlaps);
  assert.equal(fitted.more, '＋他2件');
  assert.deepEqual(fitted.found, [], `covered at ${fitted.zoom}`);
  assert.ok(fitted.moreOneLine, '"＋他2件" on one line');
  const plus = await browser.$('.vo-zoom button:last-child');
  for (let i = 0; i < 20 && parseInt(await (await browser.$('.vo-zoom-fit')).getText(), 10) < 100; i++) await plus.click();
  const close = await browser.execute(officeOverlaps);
  assert.ok(parseInt(close.zoom, 10) >= 100, close.zoom);
  assert.deepEqual(close.found, [], `covered at ${close.zoom}`);
  assert.ok(close.moreOneLine, '"＋他2件" on one line');
  await (await browser.$('.vo-close')).click();
});
