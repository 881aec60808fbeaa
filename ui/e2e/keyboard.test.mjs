// The keyboard where the user is, with real X keys and clicks in the real window: the
// terminal scroll keys move the shown lines, and the main terminal takes what is typed
// after the tile view and after a click on the header.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchFromWelcome, standInAgents, startKorvane, waitInPage as waitInPageOf, xClick, xKeys, xType } from './harness.mjs';

let k;
let browser;
let agentLog;

before(async () => {
  // The agent is at work, so no wait of its for input calls the keyboard to it.
  k = await startKorvane({ env: (home) => ({ ...standInAgents(home), KORVANE_FAKE_AGENT_SCRIPT: ':busy' }) });
  browser = k.browser;
  agentLog = path.join(k.home, 'agent.log');
  await launchFromWelcome(browser, k.home);
  await waitInPage(() => document.querySelector('.term-host-main .xterm-rows')?.textContent.includes('esc to interrupt'), 'the agent at work');
});

after(async () => {
  await k?.stop();
});

const waitInPage = (...args) => waitInPageOf(browser, ...args);

async function waitForAgentLine(text) {
  const has = () => existsSync(agentLog) && readFileSync(agentLog, 'utf8').includes(`\nline ${text}\n`);
  await browser.waitUntil(async () => has(), { timeout: 10_000, interval: 50 }).catch(() => {
    throw new Error(`the agent never read ${JSON.stringify(text)}; it logged:\n${existsSync(agentLog) ? readFileSync(agentLog, 'utf8') : ''}`);
  });
}

test('Shift+PageUp/PageDown and Shift+↑/↓ move the lines a shell shows', async () => {
  await xKeys('ctrl+shift+t');
  await waitInPage(() => document.querySelector('.term-viewer .xterm-rows')?.textContent.trim(), 'the shell prompt');
  await xType('seq -f "row %g" 1 300');
  await xKeys('Return');
  // The number of the first "row N" line on the screen, and how many rows it has.
  const top = () =>
    browser.execute(() => {
      const rows = [...document.querySelectorAll('.term-viewer .xterm-rows > div')].map((r) => r.textContent);
      const first = rows.map((r) => /^row (\d+)\s*$/.exec(r)).find(Boolean);
      return { first: first ? Number(first[1]) : null, last: rows.some((r) => /^row 300\s*$/.test(r)), rows: rows.length };
    });
  const bottom = await waitInPage(
    () => {
      const rows = [...document.querySelectorAll('.term-viewer .xterm-rows > div')].map((r) => r.textContent);
      return rows.some((r) => /^row 300\s*$/.test(r)) && rows.length;
    },
    'the last row printed',
  );
  // The user works in the shell: its terminal has the keyboard.
  await xClick(browser, '.term-viewer .xterm');
  await waitInPage(() => !!document.activeElement?.closest('.term-viewer'), 'the keyboard in the shell', 5000);
  const start = (await top()).first;
  assert.ok(start > 1 && bottom > 5, `row ${start} at the top of ${bottom} rows`);

  const moves = async (key, expect, what) => {
    await xKeys(key);
    return waitInPage((n) => {
      const rows = [...document.querySelectorAll('.term-viewer .xterm-rows > div')].map((r) => r.textContent);
      const first = rows.map((r) => /^row (\d+)\s*$/.exec(r)).find(Boolean);
      return first && Number(first[1]) === n && n;
    }, what, 5000, expect);
  };
  const paged = start - (bottom - 1);
  await moves('shift+Prior', paged, `a page up (row ${paged} on top)`);
  await moves('shift+Up', paged - 1, 'a line up');
  await moves('shift+Down', paged, 'a line down');
  await xKeys('shift+Next');
  await waitInPage(() => [...document.querySelectorAll('.term-viewer .xterm-rows > div')].some((r) => /^row 300\s*$/.test(r.textContent)), 'the bottom again', 5000);
  assert.equal((await top()).first, start);

  await xKeys('ctrl+shift+t');
  await waitInPage(() => !document.querySelector('.term-viewer'), 'the shell closed');
});

test('after the tile view and back, the keys typed go to the main terminal', async () => {
  await xClick(browser, '.session-card.role-main .xterm');
  const tileTitle = () => browser.execute(() => document.querySelector('.topbar .tb-tile')?.getAttribute('title') ?? document.querySelector('.topbar .tb-tile')?.getAttribute('data-tip'));
  await xKeys('ctrl+shift+Up');
  await browser.waitUntil(async () => (await tileTitle())?.startsWith('メイン'), { timeout: 5000, interval: 50, timeoutMsg: 'no tile view' });
  await xKeys('ctrl+shift+Down');
  await waitInPage(() => !!document.querySelector('.session-card.role-main .term-host-main .xterm'), 'the main view again', 5000);
  await xType('after tiles');
  await xKeys('Return');
  await waitForAgentLine('after tiles');
});

test('after a click on a button of the header, the keys typed go to the main terminal', async () => {
  await xClick(browser, '.session-card.role-main .xterm');
  await xClick(browser, '.topbar .tb-rail');
  await waitInPage(() => !document.querySelector('.topbar .tb-rail.is-on'), 'the rail hidden', 5000);
  await xType('after header');
  await xKeys('Return');
  await waitForAgentLine('after header');
  await xClick(browser, '.topbar .tb-rail');
  await waitInPage(() => !!document.querySelector('.topbar .tb-rail.is-on'), 'the rail shown', 5000);
});
