// The session's side viewers and the approval prompt in the real korvane under Xvfb,
// with the stand-in agents: Markdown that an agent opens (and edits), Markdown that
// tries to run script, and a headless run whose tool waits for the user's permission.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage } from './harness.mjs';

let k;
let browser;
let sessionId;

before(async () => {
  k = await startKorvane({ env: standInAgents });
  browser = k.browser;
  await launchFromWelcome(browser, k.home);
  await waitInPage(browser, () => document.querySelector('.term-host-main .xterm-rows')?.textContent.includes('? for shortcuts'), 'the agent\'s prompt');
  const { result: sessions } = await invokeInPage(browser, 'session_list');
  sessionId = sessions[0].id;
});

after(async () => {
  await k?.stop();
});

// The stand-in agent calls one of korvane's tools, as an agent does through korvane_mcp.
async function agentCalls(tool, args) {
  const line = `:mcp ${tool} ${JSON.stringify(args)}\r`;
  assert.deepEqual(await invokeInPage(browser, 'session_write', { id: sessionId, data: line, inputOrigin: 'human' }), { result: null });
}

const heading = () => browser.execute(() => document.querySelector('.md-viewer-body h1')?.textContent ?? null);

test("an agent's Markdown opens beside it and follows the file's edits", async () => {
  const file = path.join(k.home, 'plan.md');
  writeFileSync(file, '# Plan\n\n- [x] read\n- [ ] write\n\n| a | b |\n|---|---|\n| 1 | 2 |\n');
  await agentCalls('open_markdown', { path: file });
  await waitInPage(browser, () => document.querySelector('.md-viewer-body h1')?.textContent === 'Plan', 'the rendered heading');
  const drawn = await browser.execute(() => ({
    title: document.querySelector('.md-viewer-title').textContent,
    tab: document.querySelector('.dock-tabs .tab.active')?.getAttribute('data-tab'),
    cells: [...document.querySelectorAll('.md-viewer-body td')].map((td) => td.textContent),
    boxes: [...document.querySelectorAll('.md-viewer-body .task-box')].map((b) => b.checked),
  }));
  assert.deepEqual(drawn, { title: '📄 plan.md', tab: 'md', cells: ['1', '2'], boxes: [true, false] });

  writeFileSync(file, '# Plan v2\n');
  await waitInPage(browser, () => document.querySelector('.md-viewer-body h1')?.textContent === 'Plan v2', 'the edited heading', 10_000);
});

test('Markdown that holds script runs none of it', async () => {
  const file = path.join(k.home, 'evil.md');
  writeFileSync(
    file,
    [
      '# Evil',
      '',
      "<script>window.__mdRan = 'script'</script>",
      '',
      '<img src="x" onerror="window.__mdRan = \'img\'">',
      '',
      "[link](javascript:window.__mdRan='link')",
      '',
    ].join('\n'),
  );
  await agentCalls('open_markdown', { path: file });
  await waitInPage(browser, () => document.querySelector('.md-viewer-body h1')?.textContent === 'Evil', 'the hostile file');
  const body = await browser.execute(() => {
    const el = document.querySelector('.md-viewer-body');
    el.querySelector('p:last-child')?.click();
    return {
      text: el.textContent,
      elements: el.querySelectorAll('script, img, a, iframe').length,
      ran: window.__mdRan ?? null,
    };
  });
  assert.equal(body.ran, null);
  assert.equal(body.elements, 0);
  assert.match(body.text, /<script>window.__mdRan = 'script'<\/script>/);
  assert.match(body.text, /<img src="x" onerror=/);
  assert.equal(await heading(), 'Evil');
});

test('a headless run asks before its tool runs, and the answer lets it run', async () => {
  await (await browser.$('.session-pane.variant-main .pa-agentui')).click();
  const field = await browser.$('.agent-ui-input textarea');
  await field.waitForExist();
  await field.setValue(':approve Bash {"command":"echo hi"}');
  await (await browser.$('.agent-ui-input .btn-primary')).click();

  const asked = await waitInPage(
    browser,
    () => {
      const box = document.querySelector('.approval-box');
      return box && { head: box.querySelector('.approval-head').textContent, input: box.querySelector('.approval-input').textContent, modal: box.getAttribute('aria-modal') };
    },
    'the approval prompt',
  );
  assert.deepEqual(asked, { head: 'Bash を実行してよいですか', input: '{\n "command": "echo hi"\n}', modal: 'true' });
  await (await browser.$('.approval-box .approval-allow')).click();

  const ran = await waitInPage(
    browser,
    () => {
      const result = document.querySelector('.agent-ui .agent-result');
      return result && { tool: document.querySelector('.agent-ui .agent-tool').textContent, result: result.textContent };
    },
    'the tool run',
  );
  assert.deepEqual(ran, { tool: 'Bash {"command":"echo hi"}', result: 'ran Bash' });
  assert.equal(await browser.execute(() => document.querySelector('.approval-box')), null);
  assert.equal(await browser.execute(() => document.querySelector('.agent-ui .agent-say.user')?.textContent), ':approve Bash {"command":"echo hi"}');
});
