// The keyboard stays where the user is, in the real window with real keys and clicks:
// every dialog, drawer and full-window view takes the keyboard when it opens, keeps Tab
// and Shift+Tab inside itself and gives the keyboard back when it closes, so the
// stand-in agent whose terminal lies under them receives none of those keys; and Escape
// closes what the user is in (the office, the memory hub from its question box and from
// a page of the user's own, the folded tools' menu, a plugin page's detail drawer).

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchFromWelcome, standInAgents, startKorvane, startPluginFromPicker, waitInPage as waitInPageOf, xClick, xKeys, xType } from './harness.mjs';

let k;
let browser;

const waitInPage = (...args) => waitInPageOf(browser, ...args);
const MAIN_TERMINAL = '.session-card.role-main .xterm';

before(async () => {
  // The agent of the session in "proj" logs every key it reads.
  k = await startKorvane({ env: (home) => ({ ...standInAgents(home), KORVANE_FAKE_AGENT_LOG_KEYS: path.join(home, 'proj') }) });
  browser = k.browser;
});

after(async () => {
  await k?.stop();
});

// Everything the agent of the session in "proj" has read from its terminal, in order.
const agentInput = () => {
  let log = '';
  try {
    log = readFileSync(path.join(k.home, 'agent.log'), 'utf8');
  } catch {
    // nothing started yet
  }
  return log
    .split('\n')
    .filter((line) => line.startsWith('keys '))
    .map((line) => line.slice(5))
    .join('');
};

// Presses a key `times` times and waits until the page has seen the last release.
async function press(xkey, key, times = 1) {
  await browser.execute((key) => {
    window.__ups = 0;
    window.__upKey = key;
    if (!window.__upCounter) {
      window.__upCounter = true;
      window.addEventListener('keyup', (e) => e.key === window.__upKey && window.__ups++, true);
    }
  }, key);
  await xKeys(...Array(times).fill(xkey));
  await waitInPage((n) => window.__ups >= n, `${times} × ${key} released`, 10_000, times);
}

// From now on, notes every element outside `box` that gets the focus.
const watchFocus = (box) =>
  browser.execute((box) => {
    window.__strays = [];
    window.__focusBox = box;
    if (window.__focusWatch) return;
    window.__focusWatch = true;
    document.addEventListener(
      'focusin',
      (e) => {
        const el = e.target;
        if (window.__focusBox && !el.closest?.(window.__focusBox)) window.__strays.push(`${el.tagName}.${el.className}`);
      },
      true,
    );
  }, box);
const strays = () => browser.execute(() => window.__strays);
const focusIn = (box) => browser.execute((box) => !!document.activeElement?.closest(box), box);

// The session in "proj", started from the welcome screen by the first test that needs it.
async function ensureSession() {
  if (await browser.execute(() => !!document.querySelector('.rail-slot .rail-row'))) return;
  mkdirSync(path.join(k.home, 'proj'), { recursive: true });
  await launchFromWelcome(browser, path.join(k.home, 'proj'));
  await waitInPage(() => document.querySelector('.rail-slot .rail-row')?.dataset.status === 'awaiting-input', 'the session awaiting input', 20_000);
}

// The user's click in the terminal, and a key that shows it has the keyboard.
async function typeInTerminal(text) {
  await xClick(browser, MAIN_TERMINAL);
  await waitInPage((s) => !!document.activeElement?.closest(s), 'the terminal focused', 5000, MAIN_TERMINAL);
  const before = agentInput().length;
  await xType(text);
  await browser.waitUntil(() => agentInput().slice(before) === text, { timeout: 10_000, timeoutMsg: `the agent never read ${text}` });
}

// Tab and Shift+Tab walk round the box; nothing outside it gets the focus on the way.
async function walkRound(box) {
  assert.ok(await focusIn(box), `${box} took the keyboard when it opened`);
  await watchFocus(box);
  await press('Tab', 'Tab', 14);
  await press('shift+Tab', 'Tab', 14);
  assert.deepEqual(await strays(), [], `the focus left ${box}`);
  assert.ok(await focusIn(box), `${box} still has the keyboard`);
}

test('the plugin manager on the welcome screen keeps Tab inside and gives the keyboard back to its button', async () => {
  const open = '.welcome-plugins-head button';
  await (await browser.$(open)).waitForExist({ timeout: 15_000 });
  await xClick(browser, open);
  await waitInPage(() => !!document.querySelector('.plugin-manager'), 'the plugin manager', 10_000);
  await walkRound('.plugin-manager');
  await press('Escape', 'Escape');
  await waitInPage(() => !document.querySelector('.plugin-manager'), 'the plugin manager closed', 5000);
  assert.ok(await focusIn(open), 'the button got the keyboard back');
  await watchFocus(null);
});

test('with the approval prompt over the picker, no Tab or Return reaches what lies under them', async () => {
  await ensureSession();
  await typeInTerminal('a');
  const mark = agentInput().length;

  await press('ctrl+shift+n', 'n');
  await waitInPage(() => document.activeElement?.classList.contains('ns-master'), 'the picker with the focus', 5000);
  await walkRound('.picker-box');
  await browser.execute(() => (document.activeElement.dataset.hadFocus = '1'));
  await browser.execute(() =>
    window.__KORVANE_SHELL__.invoke('plugin:event|emit', { event: 'agentui://approval', payload: { reqId: 'walk', toolName: 'Bash', input: {} } }),
  );
  await waitInPage(() => !!document.querySelector('.approval-box'), 'the approval prompt', 5000);
  await walkRound('.approval-box');
  // Return answers the prompt from its own buttons and opens nothing under it.
  await press('Return', 'Enter');
  await waitInPage(() => !document.querySelector('.approval-box'), 'the prompt answered', 5000);
  assert.equal(await browser.execute(() => document.querySelector('.drawer.open')), null);
  // The picker has the keyboard back where it was; closed, the terminal has it.
  assert.ok(await focusIn('.picker-box [data-had-focus]'), 'the picker got the keyboard back');
  await press('Escape', 'Escape');
  await waitInPage(() => !document.querySelector('.picker-box'), 'the picker closed', 5000);
  assert.ok(await focusIn(MAIN_TERMINAL), 'the terminal got the keyboard back');
  assert.equal(agentInput().slice(mark), '');
  await xType('b');
  await browser.waitUntil(() => agentInput().slice(mark) === 'b', { timeout: 10_000, timeoutMsg: `the agent read ${JSON.stringify(agentInput().slice(mark))}` });
});

test('Tab, Shift+Tab and Escape through every dialog and drawer of the header leave the agent untouched', async () => {
  await ensureSession();
  await typeInTerminal('c');
  const mark = agentInput().length;
  const dialogs = await browser.execute(() =>
    [
      ['.version-info', '.updater-overlay .modal'],
      ['.tb-drawer', '.drawer.open'],
      ['.tb-pairing', '.drawer.open'],
      ['.tb-settings', '.drawer.open'],
      ['.tb-canvas', '.cv-dialog'],
      ['.tb-memory', '.mh-dialog'],
      ['.tb-office', '.vo-overlay'],
    ].filter(([button]) => document.querySelector(`.topbar ${button}`)),
  );
  assert.ok(dialogs.length >= 6, JSON.stringify(dialogs));
  for (const [button, box] of dialogs) {
    await xClick(browser, `.topbar ${button}`);
    await waitInPage((box) => !!document.querySelector(box), `${box} open`, 10_000, box);
    await walkRound(box);
    await press('Escape', 'Escape');
    await waitInPage((box) => !document.querySelector(box), `${box} closed by Escape`, 5000, box);
    const back = await browser.execute(() => `${document.activeElement?.tagName}.${document.activeElement?.className}`);
    assert.ok((await focusIn(`.topbar ${button}`)) || (await focusIn(MAIN_TERMINAL)), `the keyboard went to ${back}, not back where it was`);
    await watchFocus(null);
    assert.equal(agentInput().slice(mark), '', `keys reached the agent through ${box}`);
  }
  await typeInTerminal('d');
  assert.equal(agentInput().slice(mark), 'd');
});

test('the office takes the keyboard: typed text, Return and Escape never reach the agent under it', async () => {
  await ensureSession();
  await typeInTerminal('e');
  const mark = agentInput().length;
  await xClick(browser, '.topbar .tb-office');
  await waitInPage(() => !!document.querySelector('.vo-overlay'), 'the office', 10_000);
  // The user types, then looks for the office's controls with Tab.
  assert.ok(await focusIn('.vo-overlay'), 'the office took the keyboard');
  await xType('hello');
  await press('Return', 'Enter');
  await press('Tab', 'Tab', 20);
  await press('Escape', 'Escape');
  await waitInPage(() => !document.querySelector('.vo-overlay'), 'the office closed by Escape', 5000);
  assert.equal(agentInput().slice(mark), '');

  // A session opened inside the office has the keyboard, Escape included.
  await xClick(browser, '.topbar .tb-office');
  await (await browser.$('.vo-zone-label')).waitForExist({ timeout: 10_000 });
  await xClick(browser, '.vo-zone-label');
  await waitInPage(() => !!document.activeElement?.closest('.vo-overlay .xterm'), 'the terminal in the office focused', 10_000);
  await xType('f');
  await press('Escape', 'Escape');
  await browser.waitUntil(() => agentInput().slice(mark) === 'f\\x1b', { timeout: 10_000, timeoutMsg: `the agent read ${JSON.stringify(agentInput().slice(mark))}` });
  assert.ok(await browser.execute(() => !!document.querySelector('.vo-focus')), 'the office stayed in the session');
  await press('ctrl+Up', 'ArrowUp');
  await waitInPage(() => !document.querySelector('.vo-focus'), 'the office back a level', 5000);
  await press('Escape', 'Escape');
  await press('Escape', 'Escape');
  await waitInPage(() => !document.querySelector('.vo-overlay'), 'the office closed', 5000);
  assert.equal(agentInput().slice(mark), 'f\\x1b');
});

test('Escape closes the memory hub from its question box and keeps the question', async () => {
  await ensureSession();
  await xClick(browser, '.topbar .tb-memory');
  await waitInPage(() => !!document.querySelector('.mh-dialog'), 'the memory hub', 10_000);
  await xClick(browser, '.mh-view-tab:first-child');
  await waitInPage(() => document.activeElement?.matches('.mh-ask-input textarea'), 'the question box focused', 5000);
  await xType('where is the deploy note');
  await press('Escape', 'Escape');
  await waitInPage(() => !document.querySelector('.mh-dialog'), 'the hub closed', 5000);
  await xClick(browser, '.topbar .tb-memory');
  await xClick(browser, '.mh-view-tab:first-child');
  const kept = await waitInPage(() => document.querySelector('.mh-ask-input textarea')?.value, 'the question box');
  assert.equal(kept, 'where is the deploy note');
});

test('Escape in a page of the user\'s own closes the memory hub', async () => {
  await ensureSession();
  if (!(await browser.execute(() => !!document.querySelector('.mh-dialog')))) await xClick(browser, '.topbar .tb-memory');
  await waitInPage(() => !!document.querySelector('.mh-dialog'), 'the memory hub', 10_000);
  await xClick(browser, '.mh-add-tab');
  // The page's script runs once the frame has its document.
  await browser.waitUntil(
    async () => {
      const frame = await browser.$('iframe.mh-tab-frame');
      if (!(await frame.isExisting())) return false;
      await browser.switchToFrame(frame);
      const drawn = await browser.execute(() => document.body?.textContent ?? '');
      await browser.switchToParentFrame();
      return drawn.includes('あなたの自作タブです');
    },
    { timeout: 10_000, interval: 200, timeoutMsg: 'the tab page never drawn' },
  );
  await xClick(browser, 'iframe.mh-tab-frame');
  await waitInPage(() => document.activeElement?.matches('iframe.mh-tab-frame'), 'the page focused', 5000);
  await xKeys('Escape');
  await waitInPage(() => !document.querySelector('.mh-dialog'), 'the hub closed', 5000);
});

test('Escape closes the menu of folded tools', async () => {
  await ensureSession();
  // A long readout beside the tools leaves them the room of about three buttons.
  await browser.execute(() => {
    const readout = document.querySelector('.usage-readout');
    const bar = document.querySelector('.overflow-bar');
    let free = bar.parentElement.clientWidth;
    for (const child of bar.parentElement.children) if (child !== bar) free -= child.getBoundingClientRect().width + 10;
    readout.style.minWidth = `${readout.getBoundingClientRect().width + free - 130}px`;
  });
  await (await browser.$('.ob-more')).waitForExist({ timeout: 5000 });
  await xClick(browser, '.ob-more');
  await waitInPage(() => document.querySelector('.ob-menu')?.hidden === false, 'the menu', 5000);
  await press('Escape', 'Escape');
  await waitInPage(() => document.querySelector('.ob-menu')?.hidden !== false, 'the menu closed by Escape', 5000);
  await browser.execute(() => (document.querySelector('.usage-readout').style.minWidth = ''));
  await waitInPage(() => !document.querySelector('.ob-more'), 'every tool back in the bar');
});

test('Escape closes the detail drawer a plugin page opened', async () => {
  await ensureSession();
  const plugin = path.join(k.home, 'korvane', 'plugins', 'slack');
  mkdirSync(plugin, { recursive: true });
  const report = { summary: { unread: 1 }, items: [{ id: 'm1', sender: '鈴木', channel: 'dev', text: 'レビューお願いします', ts: '2026-12-17T09:00:00Z', unread: true, label: '対応必要' }] };
  writeFileSync(path.join(plugin, 'state.json'), JSON.stringify({ view: 'report', updated_at: '2026-12-17T09:30:00Z', report }));
  await startPluginFromPicker(browser, 'slack');
  const row = '.session-pane .plugin-view[data-plugin="slack"] .triage-row';
  await (await browser.$(row)).waitForExist({ timeout: 20_000 });
  await xClick(browser, row);
  await waitInPage(() => !!document.querySelector('.triage-drawer'), 'the detail drawer', 5000);
  await press('Escape', 'Escape');
  await waitInPage(() => !document.querySelector('.triage-drawer'), 'the drawer closed by Escape', 5000);
});
