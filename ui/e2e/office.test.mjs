// The office in the real window: sessions as desks in their department, one opened
// into the focus view and typed into there, the levels left by the keys, and a desk
// moved by dragging, its place kept.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchFromWelcome, standInAgents, startKorvane, waitInPage as waitInPageOf } from './harness.mjs';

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
const agentLog = () => (existsSync(path.join(k.home, 'agent.log')) ? readFileSync(path.join(k.home, 'agent.log'), 'utf8') : '');

test('two sessions sit as desks in their department; one is opened, typed into and left again', async () => {
  const folder = path.join(k.home, 'shop');
  mkdirSync(folder);
  await launchFromWelcome(browser, folder);
  await waitInPage(() => document.querySelectorAll('.rail-slot .rail-row').length === 1, 'the first session');
  await browser.keys(['Control', 'Shift', 'n']);
  await browser.keys(['Control', 'Shift']);
  await waitInPage(() => !!document.querySelector('.picker-box .ns-folder'), 'the picker');
  await browser.keys('1');
  await waitInPage(() => [...document.querySelectorAll('.rail-slot .rail-row')].filter((r) => r.dataset.status === 'awaiting-input').length === 2, 'two sessions waiting');

  await (await browser.$('.tb-office')).click();
  const desks = await waitInPage(() => document.querySelectorAll('.vo-card').length === 2 && [...document.querySelectorAll('.vo-card')].map((c) => c.dataset.sessionId), 'two desks');
  assert.equal(await browser.execute(() => document.querySelector('.vo-zone-label').textContent), 'shop');
  assert.equal(await browser.execute(() => document.querySelector('.vo-count').textContent), '2');
  assert.match(await browser.execute(() => document.querySelector('.vo-summary').textContent), /指示待ち 2/);

  await (await browser.$(`.vo-card[data-session-id="${desks[1]}"] .vo-nameplate`)).click();
  await waitInPage((id) => document.querySelector('.vo-focus .session-pane')?.dataset.sessionId === id, 'the focus view', 10_000, desks[1]);
  assert.match(await browser.execute(() => document.querySelector('.vo-crumbs').textContent), /全体›shop›/);
  await (await browser.$('.vo-focus .xterm')).click();
  for (const key of [...'from the office', '\uE007']) await browser.keys(key);
  await browser.waitUntil(() => agentLog().includes('line from the office\n'), { timeout: 10_000, timeoutMsg: `the agent never got the line:\n${agentLog()}` });

  // Ctrl+↑ from the terminal goes up a level; Escape then leaves the department and the office.
  await browser.keys(['Control', 'ArrowUp']);
  await browser.keys(['Control']);
  await waitInPage(() => !document.querySelector('.vo-focus') && document.querySelector('.vo-zone.is-selected'), 'the department');
  // The department shows its sessions as tiles, the request typed there on its tile.
  await waitInPage((id) => document.querySelector(`.vo-tile[data-session-id="${id}"] .vo-tile-request`)?.textContent === 'from the office', 'the request on the tile', 10_000, desks[1]);
  assert.equal(await browser.execute(() => document.querySelectorAll('.vo-tile').length), 2);
  // A tile opens its session; pinning it there makes it the department's large workspace.
  await (await browser.$(`.vo-tile[data-session-id="${desks[0]}"] [title^="ピン留めして大きく表示"]`)).click();
  await waitInPage((id) => document.querySelector('.vo-workspace .session-pane')?.dataset.sessionId === id, 'the pinned workspace', 10_000, desks[0]);
  await (await browser.$('.vo-workspace-main .vo-focus-head button')).click();
  await waitInPage(() => document.querySelectorAll('.vo-tile').length === 2, 'the tiles again');
  await browser.execute(() => document.querySelector('.vo-stage').dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
  await browser.keys(['Escape']);
  await waitInPage(() => !document.querySelector('.vo-zone.is-selected'), 'the whole office');
  await browser.keys(['Escape']);
  await waitInPage(() => !document.querySelector('.vo-root'), 'the office closed');
  await waitInPage(() => !!document.querySelector('.session-card.role-main .xterm'), 'the terminal back in the main pane');
});

test('a desk dragged by more than a few pixels moves with its place kept', async () => {
  await (await browser.$('.tb-office')).click();
  await waitInPage(() => document.querySelectorAll('.vo-card').length === 2, 'the desks');
  const id = await browser.execute(() => document.querySelector('.vo-card').dataset.sessionId);
  const plate = await browser.$(`.vo-card[data-session-id="${id}"] .vo-nameplate`);
  await browser
    .action('pointer')
    .move({ origin: plate })
    .down()
    .move({ origin: plate, x: 60, y: 40, duration: 200 })
    .up()
    .perform();
  const stored = await waitInPage(() => localStorage.getItem('korvane.office.offsets.v1'), 'the stored offset');
  const offset = JSON.parse(stored)[id];
  assert.ok(offset && offset.dx > 10 && offset.dy > 5, stored);
  assert.equal(await browser.execute(() => !!document.querySelector('.vo-focus')), false);
  await (await browser.$('.vo-tools [title^="自分で動かした席"]')).click();
  await waitInPage(() => localStorage.getItem('korvane.office.offsets.v1') === null, 'the offsets dropped');
});
