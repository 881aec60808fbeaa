// A user's first session in the real window: the stand-in claude is on PATH, started
// from the launcher, typed into, restarted with its conversation and closed.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { invokeInPage, launchFromWelcome, standInAgents, startKorvane } from './harness.mjs';

let k;
let browser;
let agentLog;

before(async () => {
  k = await startKorvane({
    env: standInAgents,
  });
  browser = k.browser;
  agentLog = path.join(k.home, 'agent.log');
});

after(async () => {
  await k?.stop();
});

const readAgentLog = () => (existsSync(agentLog) ? readFileSync(agentLog, 'utf8') : '');

async function sessionItems() {
  return browser.execute(() =>
    [...document.querySelectorAll('.rail-row')].map((el) => ({
      id: el.dataset.sessionId,
      status: el.dataset.status,
      badge: document.querySelector(`.session-pane[data-session-id="${el.dataset.sessionId}"] .status-badge`)?.textContent ?? null,
    })),
  );
}

async function waitForStatus(status, timeout = 15_000) {
  let last;
  await browser
    .waitUntil(
      async () => {
        last = await sessionItems();
        return last.length === 1 && last[0].status === status;
      },
      { timeout, interval: 50 },
    )
    .catch(() => {
      throw new Error(`never reached ${status}; last seen ${JSON.stringify(last)}`);
    });
  return last[0];
}

// What the main terminal shows. The widget draws through WebGL where it can, which
// leaves no text in the page; then the session's output is read from a second
// attachment of the same session, its escape sequences taken out.
const screenText = () =>
  browser.executeAsync((done) => {
    const rows = document.querySelector('.term-host-main .xterm-rows');
    if (rows) return done(rows.textContent ?? '');
    const id = document.querySelector('.term-host-main')?.closest('.session-pane')?.dataset.sessionId;
    if (!id) return done('');
    window.__output ??= {};
    if (!(id in window.__output)) {
      window.__output[id] = '';
      const shell = window.__KORVANE_SHELL__;
      const decoder = new TextDecoder();
      const channel = shell.registerCallback((message) => {
        if (message.bytes) window.__output[id] += decoder.decode(message.bytes, { stream: true });
      });
      shell.invoke('session_attach', { id, onOutput: `korvane-channel:${channel}` });
    }
    done(window.__output[id].replace(/\x1b\[[0-9;?]*[ -\/]*[@-~]|\x1b\][^\x07]*\x07|\x1b[()][0-9A-Za-z]|\x1b./g, ''));
  });

async function waitForScreen(text) {
  let last = '';
  await browser
    .waitUntil(async () => (last = await screenText()).includes(text), { timeout: 10_000, interval: 50 })
    .catch(() => {
      throw new Error(`screen never showed ${JSON.stringify(text)}; it showed ${JSON.stringify(last)}`);
    });
}

async function typeLine(text) {
  await (await browser.$('.term-host-main .xterm')).click();
  // One action per key: WebKitWebDriver merges a key pressed twice in one action.
  for (const key of [...text, '\uE007']) await browser.keys(key);
}

test('a claude session is launched, used, restarted with its conversation and closed', async () => {
  await launchFromWelcome(browser, k.home);

  // The first start of the run also loads the pane's views; a busy machine takes longer.
  const first = await waitForStatus('awaiting-input', 30_000);
  await waitForScreen('? for shortcuts');
  const started = readAgentLog();
  const conversation = /arg --session-id\narg ([0-9a-f-]{36})\n/.exec(started)?.[1];
  assert.ok(conversation, started);

  // The footer's "88% context left" is shown as the 12% in use, in the calm colour.
  await typeLine(':context 88');
  let ctx;
  await browser
    .waitUntil(
      async () => {
        ctx = await browser.execute(() => {
          const el = document.querySelector('.session-pane .pane-ctx');
          return el && { text: el.textContent, className: el.className };
        });
        return ctx?.text === '12% ctx';
      },
      { timeout: 10_000, interval: 50 },
    )
    .catch(() => {
      throw new Error(`the header showed ${JSON.stringify(ctx)}`);
    });
  assert.match(ctx.className, /\bok\b/);

  // A busy line makes it run; the next turn brings the prompt back.
  await typeLine(':busy 2k');
  await waitForStatus('running');
  await typeLine('hello korvane');
  await waitForStatus('awaiting-input');
  await waitForScreen('> hello korvane');
  assert.match(readAgentLog(), /line hello korvane\n/);

  await typeLine(':approval Bash');
  const approval = await waitForStatus('awaiting-approval');
  assert.equal(approval.badge, '承認待ち');

  // Restart: the same conversation is resumed in a new session.
  await (await browser.$(`.session-pane[data-session-id="${first.id}"] .pa-restart`)).click();
  await browser.waitUntil(async () => {
    const items = await sessionItems();
    return items.length === 1 && items[0].id !== first.id;
  });
  await browser.waitUntil(() => readAgentLog().includes(`arg --resume\narg ${conversation}\n`), { timeout: 10_000 });
  assert.match(readAgentLog(), /interrupt\n/);

  // Close: the process ends and the list is empty, here and in the back end.
  const before = readAgentLog().split('interrupt\n').length;
  await (await browser.$('.session-pane .pa-kill')).click();
  await browser.waitUntil(async () => (await sessionItems()).length === 0, { timeout: 5000 });
  await browser.waitUntil(() => readAgentLog().split('interrupt\n').length === before + 1, { timeout: 10_000 });
  assert.deepEqual(await invokeInPage(browser, 'session_list'), { result: [] });
  assert.ok(await (await browser.$('.welcome-screen')).isExisting());
});
