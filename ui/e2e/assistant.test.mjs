// A service plugin in the real window with the stand-in claude: its connection view
// finds the stand-in's MCP server connected, a question typed into the page's request
// field reaches the hidden helper session whose answer shows in the drawer, the fetched
// tasks show as a list while a page in a frame asks the same helper, and closing the
// plugin session ends the helper.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage, startPluginFromPicker } from './harness.mjs';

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
const clickupSession = async () => (await listed()).find((s) => s.label === 'clickup');

test('a connector whose MCP server is connected shows as connected and the agent is asked to fetch', async () => {
  // A first session in the home folder, then the plugin from the new-session picker.
  await launchFromWelcome(browser, k.home);
  await (await browser.$('.rail-slot .rail-row')).waitForExist({ timeout: 15_000 });
  await startPluginFromPicker(browser, 'clickup');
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
  const labels = (await listed()).map((s) => s.label);
  assert.equal(labels.length, 3);
  assert.ok(labels.includes('__chat_helper__') && labels.includes('clickup'), JSON.stringify(labels));
  assert.equal(await browser.execute(() => document.querySelectorAll('.rail-row').length), 2);
});

test('the fetched tasks show as a triage list, and a page in a frame asks the same helper', async () => {
  // What the agent writes once it has fetched: the report, and a page of its own.
  const tasks = [
    { id: 't1', name: 'ログイン画面の修正', list: 'Sprint 12', status: 'open', source: 'メンション', updated: '2026-01-02T09:00:00Z', label: '対応候補' },
    { id: 't2', name: '<b>not bold</b>', list: 'Docs', updated: '2026-01-03T09:00:00Z' },
  ];
  writeFileSync(path.join(workspace, 'state.json'), JSON.stringify({ view: 'report', updated_at: '2026-01-03T10:00:00Z', report: { tasks } }));
  writeFileSync(
    path.join(workspace, 'artifact.html'),
    "<!doctype html><p>page</p><script>parent.postMessage({ type: 'korvane:chat-send', text: 'フレームからの質問' }, '*');</script>",
  );
  const rows = await waitInPage(
    browser,
    () => {
      const names = [...document.querySelectorAll('.plugin-view .triage-row .triage-primary')].map((e) => e.textContent);
      return names.length === 2 && names;
    },
    'the task rows',
  );
  assert.deepEqual(rows, ['<b>not bold</b>', 'ログイン画面の修正']);
  assert.equal(await browser.execute(() => document.querySelectorAll('.plugin-view .triage-row b').length), 0);

  const tab = await browser.$('//div[contains(@class,"plugin-view")]//button[contains(@class,"plugin-tab")][contains(.,"Artifact")]');
  await tab.waitForExist({ timeout: 10_000 });
  await tab.click();
  await waitForAgentLog('line 「フレームからの質問」');
  await waitInPage(
    browser,
    () => document.querySelectorAll('.assistant-drawer .assistant-bubble.role-assistant').length === 2,
    'the second answer in the drawer',
  );
  // One helper answered both requests.
  assert.equal(readAgentLog().match(/^arg opus$/gm)?.length, 1);
  assert.equal((await listed()).filter((s) => s.label === '__chat_helper__').length, 1);
});

// A page in the frame runs its own script: a flood of requests reaches the agents only
// within bounds. One refresh is typed into the plugin's session, and of 300 distinct
// questions the helper gets no more than the one handed on at once and the few that
// could wait.
test('a page flooding the host with refresh and chat requests drives its agents only within bounds', async () => {
  const refreshLine = 'line CLAUDE.md と ./memory.md に従いデータを取得し直し、artifact.html と state.json を更新してください。';
  const refreshesBefore = readAgentLog().split(refreshLine).length - 1;
  writeFileSync(
    path.join(workspace, 'artifact.html'),
    "<!doctype html><p>flood</p><script>for (let i = 0; i < 300; i++) { parent.postMessage({ type: 'korvane:refresh' }, '*'); parent.postMessage({ type: 'korvane:chat-send', text: 'flood ' + i }, '*'); }</script>",
  );
  // The page's earlier requests of this minute count against the rate as well, so the
  // flood gets at most the one handed on at once and the three that could wait.
  const flood = () => readAgentLog().match(/^line 「flood \d+」$/gm) ?? [];
  await browser.waitUntil(async () => flood().length > 0, { timeout: 40_000, interval: 200 }).catch(() => {
    throw new Error(`the helper got none of the flood's questions:\n${readAgentLog()}`);
  });
  // Whatever more would come comes within the pause between two questions.
  for (let seen = -1; seen !== flood().length; ) {
    seen = flood().length;
    await new Promise((r) => setTimeout(r, 5000));
  }
  const got = flood();
  assert.ok(got.length <= 4, `the helper got ${got.length} of the flood's questions`);
  assert.deepEqual(got, got.map((_, i) => `line 「flood ${i}」`));
  assert.equal(readAgentLog().split(refreshLine).length - 1, refreshesBefore + 1);
});

test('closing the plugin session ends its helper', async () => {
  const { id } = await clickupSession();
  await (await browser.$(`.session-pane[data-session-id="${id}"] .pa-kill`)).click();
  await browser.waitUntil(async () => (await listed()).length === 1 && !(await clickupSession()), { timeout: 10_000, interval: 100 }).catch(async () => {
    throw new Error(`sessions left: ${JSON.stringify(await listed())}`);
  });
  // Both the helper and the plugin's agent got their interrupt; the first session did not.
  const interrupts = () => readAgentLog().match(/^interrupt$/gm)?.length ?? 0;
  await browser.waitUntil(async () => interrupts() === 2, { timeout: 10_000, interval: 100 }).catch(() => {
    throw new Error(`interrupts seen: ${interrupts()}`);
  });
});
