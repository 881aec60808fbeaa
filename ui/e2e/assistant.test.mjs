// A service plugin in the real window with the stand-in claude: its connection view
// finds the stand-in's MCP server connected, a question typed into the page's request
// field reaches the hidden helper session whose answer shows in the drawer, and
// closing the plugin session ends the helper.

import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { invokeInPage, standInAgents, startKorvane, waitInPage } from './harness.mjs';

const ANSWER = 'スタンドインの回答: 3件あります';

let k;
let browser;
let agentLog;
let workspace;

before(async () => {
  k = await startKorvane({
    env: (home) => ({
      ...standInAgents(home),
      KORVANE_FAKE_CHAT_ANSWER: ANSWER,
      // Every `claude mcp …` of the stand-in reports the server connected.
      KORVANE_FAKE_MCP_OUT: 'clickup: https://mcp.example.test/mcp (HTTP) - ✓ Connected\\nStatus: ✓ Connected\\n',
    }),
  });
  browser = k.browser;
  agentLog = path.join(k.home, 'agent.log');
  workspace = path.join(k.home, 'korvane', 'plugins', 'clickup');
});

after(async () => {
  await k?.stop();
});

const readAgentLog = () => (existsSync(agentLog) ? readFileSync(agentLog, 'utf8') : '');

async function waitForAgentLog(text, timeout = 20_000) {
  await browser.waitUntil(async () => readAgentLog().includes(text), { timeout, interval: 100 }).catch(() => {
    throw new Error(`the agent never logged ${JSON.stringify(text)}; it logged:\n${readAgentLog()}`);
  });
}

const listed = async () => (await invokeInPage(browser, 'session_list')).result ?? [];

test('a connector whose MCP server is connected shows as connected and the agent is asked to fetch', async () => {
  const select = await browser.$('.launcher-agent');
  await browser.waitUntil(async () => (await browser.$$('.launcher-agent option[value="plugin:clickup"]')).length === 1, { timeout: 10_000 });
  await select.selectByAttribute('value', 'plugin:clickup');
  await (await browser.$('.launcher-start')).click();
  await (await browser.$('.session-pane .plugin-view[data-plugin="clickup"]')).waitForExist({ timeout: 15_000 });
  const shown = await waitInPage(
    browser,
    () => document.querySelector('.plugin-view .connector-setup[data-state="fetching"]')?.textContent,
    'the connected state',
  );
  assert.equal(shown, 'ClickUp に接続済み — タスクを取得中…');
  await waitForAgentLog('line ClickUp は接続済みです。 CLAUDE.md の手順に従ってタスクを取得し、state.json を更新してください。');
  assert.match(readAgentLog(), /arg mcp\narg get\narg --\narg clickup\n/);
});

test('a question from the request field reaches the hidden helper, and its answer shows in the drawer', async () => {
  const field = await browser.$('.plugin-view .free-input textarea');
  await field.click();
  await browser.keys([...'今日のタスクを教えて']);
  await browser.keys('Enter');
  await waitForAgentLog('line 「今日のタスクを教えて」');
  await waitForAgentLog('chat-answer');
  assert.match(readAgentLog(), /arg --permission-mode\narg bypassPermissions\narg --model\narg opus\n/);
  const bubbles = await waitInPage(
    browser,
    (answer) => {
      const texts = [...document.querySelectorAll('.assistant-drawer .assistant-bubble')].map((b) => b.textContent);
      return texts.includes(answer) && texts;
    },
    'the answer in the drawer',
    15_000,
    ANSWER,
  );
  assert.deepEqual(bubbles, ['今日のタスクを教えて', ANSWER]);
  const thread = JSON.parse(readFileSync(path.join(workspace, 'assistant.json'), 'utf8'));
  assert.deepEqual(
    thread.map((m) => [m.role, m.text]),
    [
      ['user', '今日のタスクを教えて'],
      ['assistant', ANSWER],
    ],
  );
  // The helper runs, but neither the rail nor the panes show it.
  const sessions = await listed();
  assert.deepEqual(sessions.map((s) => s.label).sort(), ['__chat_helper__', 'clickup']);
  assert.equal(await browser.execute(() => document.querySelectorAll('.rail-row').length), 1);
});

test('closing the plugin session ends its helper', async () => {
  await (await browser.$('.session-pane .pa-kill')).click();
  await browser.waitUntil(async () => (await listed()).length === 0, { timeout: 10_000, interval: 100 }).catch(async () => {
    throw new Error(`sessions left: ${JSON.stringify(await listed())}`);
  });
  await waitForAgentLog('interrupt');
  assert.equal(readAgentLog().match(/^interrupt$/gm)?.length, 2);
});
