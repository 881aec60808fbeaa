// Every control the main screen shows, pressed in the real window: none opens an empty
// panel, none is drawn as an empty box, and every help text names Linux keys. Then the
// shortcut list, the session's shell and the page's own dialogs, as a user meets them.
// One window serves every test.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchFromWelcome, standInAgents, startKorvane, waitInPage as waitInPageOf } from './harness.mjs';

let k;
let browser;

before(async () => {
  k = await startKorvane({ env: standInAgents });
  browser = k.browser;
  await launchFromWelcome(browser, k.home);
  await waitInPage(() => document.querySelector('.rail-row')?.dataset.status === 'awaiting-input', 'the first session waiting');
});

after(async () => {
  await k?.stop();
});

const waitInPage = (...args) => waitInPageOf(browser, ...args);

// The controls in sight, each named by its classes, help text and label; those that end
// or restart a session or start a new one are left to the tests that mean to.
const controlsInSight = () =>
  browser.execute(() => {
    const seen = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const ending = /kill|restart|new-session-button|tile-overlay|tb-group/;
    return [...document.querySelectorAll('button, [role="tab"]')]
      .filter((el) => seen(el) && !el.disabled && !ending.test(el.className))
      .map((el) => ({
        name: `${el.className} | ${el.getAttribute('title') ?? el.getAttribute('data-tip') ?? ''} | ${el.textContent.trim()}`,
        text: el.textContent.trim(),
        icon: !!el.querySelector('svg, img'),
      }));
  });

const pressControl = (name) =>
  browser.execute((name) => {
    const el = [...document.querySelectorAll('button, [role="tab"]')].find(
      (e) => `${e.className} | ${e.getAttribute('title') ?? e.getAttribute('data-tip') ?? ''} | ${e.textContent.trim()}` === name,
    );
    el?.click();
    return !!el;
  }, name);

// Panels, dialogs and drawers in sight that show nothing at all.
const emptyPanels = () =>
  browser.execute(() => {
    const seen = (el) => el.getClientRects().length > 0;
    return [...document.querySelectorAll('.modal-overlay, .drawer-overlay, .updater-overlay, .ns-picker-overlay, .modal, .drawer, .drawer-body, .dock-body, .dock-viewer, [role="dialog"], [role="tabpanel"], .feedback-pop')]
      .filter((el) => seen(el) && el.innerText.trim() === '' && !el.querySelector('svg, canvas, img, iframe, .xterm, input, textarea'))
      .map((el) => el.className || el.getAttribute('role'));
  });

test('every control in sight does something visible and none opens an empty panel', async () => {
  const controls = await controlsInSight();
  assert.ok(controls.length >= 8, `only ${controls.length} controls`);
  for (const c of controls) assert.ok(c.text !== '' || c.icon, `an empty box: ${c.name}`);
  for (const { name } of controls) {
    if (!(await pressControl(name))) continue;
    // A panel whose content loads on demand gets a moment to show it; one that stays
    // empty is the fault.
    let empty = [];
    for (const until = Date.now() + 3000; ; ) {
      await new Promise((r) => setTimeout(r, 150));
      empty = await emptyPanels();
      if (empty.length === 0 || Date.now() > until) break;
    }
    assert.deepEqual(empty, [], `after pressing ${name}`);
    // Whatever opened closes again the way a user closes it.
    await browser.execute(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await new Promise((r) => setTimeout(r, 100));
  }
});

test('help texts and labels name Linux keys, never the macOS symbols', async () => {
  const texts = await browser.execute(() =>
    [...document.querySelectorAll('[title], [data-tip], [aria-label]')].flatMap((el) =>
      ['title', 'data-tip', 'aria-label'].map((a) => el.getAttribute(a)).filter((t) => t && /[⌘⌥]/.test(t)),
    ),
  );
  assert.deepEqual(texts, []);
  await browser.execute(() => {
    const pin = document.querySelector('.pa-pin');
    pin.dispatchEvent(new PointerEvent('pointerover', { bubbles: true }));
  });
  const tip = await waitInPage(() => document.querySelector('.tooltip')?.textContent, 'the tooltip');
  assert.match(tip, /Ctrl\+Shift\+P/);
});

test('Ctrl+Shift+K lists the shortcuts in Linux keys; Escape closes the list', async () => {
  await browser.keys(['Control', 'Shift', 'k']);
  await browser.keys(['Control', 'Shift']);
  const text = await waitInPage(() => document.querySelector('.drawer .shortcut-list')?.innerText, 'the shortcut list');
  assert.match(text, /Ctrl\+Shift\+N/);
  assert.doesNotMatch(text, /[⌘⌥]/);
  await browser.keys(['Escape']);
  await waitInPage(() => !document.querySelector('.drawer.open'), 'the list closed', 5000);
});

test('Ctrl+Shift+T opens the session’s shell in its pane, and closes it again', async () => {
  await browser.execute(() => document.querySelector('.session-card.role-main .xterm-helper-textarea')?.focus());
  await browser.keys(['Control', 'Shift', 't']);
  await browser.keys(['Control', 'Shift']);
  await waitInPage(() => !!document.querySelector('.term-viewer .term-viewer-body .xterm'), 'the shell in the pane');
  assert.equal(await browser.execute(() => document.querySelector('.dock-tabs .tab.active')?.dataset.tab), 'aux');
  await browser.execute(() => document.querySelector('.term-viewer-header [title="閉じる"]').click());
  await waitInPage(() => !document.querySelector('.term-viewer'), 'the shell closed');
});

test('the page’s confirm is the interface’s own dialog; Escape answers no', async () => {
  await browser.execute(() => {
    window.answer = 'pending';
    window.__KORVANE_DIALOG__('confirm', '続けますか？').then((a) => (window.answer = a));
  });
  const text = await waitInPage(() => document.querySelector('.modal[aria-modal="true"]')?.innerText, 'the dialog');
  assert.match(text, /続けますか？/);
  await browser.keys(['Escape']);
  assert.equal(await waitInPage(() => window.answer !== 'pending' && String(window.answer), 'the answer'), 'false');
  assert.equal(await browser.execute(() => document.querySelector('.modal')), null);
});
