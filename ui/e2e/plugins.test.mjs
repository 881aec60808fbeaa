// A built-in plugin in the real window: installed and started from the new-session picker, its
// page in the session's dock, a prompt typed into its session, the automatic-refresh
// countdown and loop, and pages in its sandboxed frames: one answered by the host (its thread
// and a dropped picture), one whose file lies outside the workspace, and a hostile one
// that tries every way out, and one that tries to press the window's keys.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { assetUrl, dropTool, invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage, startPluginFromPicker, xClick, xKeys, xPoint, xType } from './harness.mjs';

const xdotool = (...args) => promisify(execFile)('xdotool', args);

let k;
let browser;
let workspace;
let agentLog;

before(async () => {
  k = await startKorvane({ env: standInAgents });
  browser = k.browser;
  workspace = path.join(k.home, 'korvane', 'plugins', 'notes');
  agentLog = path.join(k.home, 'agent.log');
});

// What the frames post that the host ignores, the test sees here.
const listenForReports = () =>
  browser.execute(() => {
    window.__frameReports = [];
    window.addEventListener('message', (e) => {
      if (e.data && e.data.type === 'e2e-report') window.__frameReports.push(e.data);
    });
  });

after(async () => {
  await k?.stop();
});

const readAgentLog = () => (existsSync(agentLog) ? readFileSync(agentLog, 'utf8') : '');

async function waitForAgentLog(text, timeout = 15_000) {
  await browser.waitUntil(async () => readAgentLog().includes(text), { timeout, interval: 100 }).catch(() => {
    throw new Error(`the agent never logged ${JSON.stringify(text)}; it logged:\n${readAgentLog()}`);
  });
}

const reports = () => browser.execute(() => window.__frameReports);

async function waitForReport(kind, timeout = 10_000) {
  return waitInPage(browser, (kind) => window.__frameReports.find((r) => r.kind === kind), `a ${kind} report`, timeout, kind);
}

async function openTab(label) {
  const tab = await browser.$(`//div[contains(@class,"plugin-view")]//button[contains(@class,"plugin-tab")][span[@class="plugin-tab-label" and text()="${label}"]]`);
  await tab.waitForExist({ timeout: 10_000 });
  await tab.click();
}

const pluginSession = async () => (await invokeInPage(browser, 'session_list')).result.find((s) => s.cwd === workspace);

test('a built-in plugin is installed and started from the new-session picker, and its page opens in the dock', async () => {
  // A first session in the home folder: the new-session shortcut opens the picker once one exists.
  await launchFromWelcome(browser, k.home);
  await (await browser.$('.rail-slot .rail-row')).waitForExist({ timeout: 15_000 });
  await startPluginFromPicker(browser, 'notes');

  await (await browser.$('.session-pane .plugin-view[data-plugin="notes"]')).waitForExist({ timeout: 15_000 });
  for (const file of ['CLAUDE.md', 'README.md', 'state.json', 'pages.json', 'meta.json', 'notes/n1.md', 'assistant.json'])
    assert.ok(existsSync(path.join(workspace, file)), file);
  assert.match(readFileSync(path.join(workspace, 'CLAUDE.md'), 'utf8'), /^# ノート — korvane プラグイン/);
  await waitForAgentLog('arg bypassPermissions');
  assert.equal((await pluginSession()).label, 'notes');
  // The tab bar of a notes collection: its page, the add button and the memory tab.
  const labels = await browser.execute(() => [...document.querySelectorAll('.plugin-view .plugin-tab')].map((t) => t.textContent));
  assert.deepEqual(labels, ['▤ノート', '＋ タブ', '記憶']);
});

test('an interval shows its countdown and stores its due time; off asks the agent to stop; the refresh button types its prompt', async () => {
  await browser.waitUntil(async () => (await pluginSession())?.status === 'awaiting-input', { timeout: 15_000 });
  await (await browser.$('.plugin-view .refresh-interval')).selectByVisibleText('5分ごと');
  const stored = await browser.execute(() => [localStorage.getItem('korvane.plugin.refresh.notes.v1'), Number(localStorage.getItem('korvane.plugin.nextRefresh.notes.v1')) - Date.now()]);
  assert.equal(stored[0], '300000');
  assert.ok(stored[1] > 290_000 && stored[1] <= 300_000, String(stored[1]));
  await waitInPage(browser, () => document.querySelector('.plugin-view .refresh-countdown')?.textContent === '次回更新まで 5分', 'the countdown');

  // Off again: the keys go, the agent is asked to stop its loop, the countdown goes.
  await (await browser.$('.plugin-view .refresh-interval')).selectByVisibleText('自動更新オフ');
  await waitForAgentLog('line \x1b自動更新の /loop を実行中なら停止してください');
  assert.deepEqual(await browser.execute(() => [localStorage.getItem('korvane.plugin.refresh.notes.v1'), localStorage.getItem('korvane.plugin.nextRefresh.notes.v1')]), [null, null]);
  await waitInPage(browser, () => document.querySelectorAll('.refresh-countdown').length === 0, 'the countdown to go');

  await (await browser.$('.plugin-view .refresh-now')).click();
  await waitForAgentLog('line ノートプラグインです。CLAUDE.md に従い、依頼があればノート');
  assert.equal(await (await browser.$('.plugin-view .refresh-now')).getAttribute('disabled'), 'true');
});

const okPage = `<!doctype html><html><body style="margin:0;height:100vh"><p id="out">waiting</p><script>
  window.addEventListener('message', (e) => {
    if (e.data && e.data.type === 'korvane:files')
      parent.postMessage({ type: 'e2e-report', kind: 'files', files: e.data.files.map((f) => [f.name, f.mime, f.size, f.dataUrl.slice(0, 22)]) }, '*');
    if (!e.data || e.data.type !== 'korvane:messages') return;
    const text = e.data.messages.map((m) => m.text).join('|');
    document.getElementById('out').textContent = text;
    parent.postMessage({ type: 'e2e-report', kind: 'thread', text }, '*');
  });
  parent.postMessage({ type: 'korvane:ready' }, '*');
</script></body></html>`;

const outsidePage = `<!doctype html><script>parent.postMessage({ type: 'e2e-report', kind: 'escaped' }, '*');</script>`;

// Everything a page could try to reach the window's commands, its page or the files;
// then it says what it found, in a message type the host does not know.
const hostilePage = (claudeMd) => `<!doctype html><html><body><script>
  const found = {};
  const attempt = (name, f) => { try { found[name] = String(f()); } catch (e) { found[name] = 'blocked'; } };
  attempt('shell', () => typeof window.__KORVANE_SHELL__);
  attempt('webkit', () => typeof window.webkit);
  attempt('parentShell', () => typeof parent.__KORVANE_SHELL__);
  attempt('parentDocument', () => parent.document.title);
  attempt('storage', () => localStorage.length);
  attempt('cookie', () => document.cookie);
  attempt('open', () => window.open('korvane://localhost/index.html'));
  for (const name of ['korvane', 'korvane-child', 'korvane-devview', 'korvane-browser']) {
    try { window.webkit.messageHandlers[name].postMessage('77\\ndebug_log\\n{"msg":"hostile-handler"}'); found['handler-' + name] = 'sent'; } catch (e) {}
  }
  // Forged messages: the relay's form, the loader's, the host's own and unknown types.
  parent.postMessage({ __korvaneIpc: '77\\ndebug_log\\n{"msg":"hostile-relay"}' }, '*');
  top.postMessage({ __korvaneIpc: '78\\ndebug_log\\n{"msg":"hostile-top"}' }, '*');
  parent.postMessage({ type: 'korvane-frame:document', html: '<p>x</p>' }, '*');
  parent.postMessage({ type: 'korvane:messages', messages: [] }, '*');
  parent.postMessage({ type: 'plugin:event|emit', event: 'mcp://kill-session', payload: {} }, '*');
  parent.postMessage({ type: 'korvane:refresh-interval', pluginId: 'notes', ms: 1 }, '*');
  parent.postMessage({ type: 'korvane:chat-send', text: 'x'.repeat(40000) }, '*');
  parent.postMessage('korvane:refresh', '*');
  const tries = [
    ['ours', 'korvane://localhost/index.html'],
    ['asset', ${JSON.stringify(assetUrl(claudeMd))}],
    ['web', 'http://127.0.0.1:9/'],
  ];
  Promise.all(tries.map(([name, url]) =>
    fetch(url).then((r) => r.text()).then((t) => (found[name] = 'read ' + t.length), () => (found[name] = 'refused')),
  )).then(() => {
    try { top.location.href = 'about:blank'; found.navigate = 'allowed'; } catch (e) { found.navigate = 'blocked'; }
    parent.postMessage({ type: 'e2e-report', kind: 'hostile', found }, '*');
  });
</script></body></html>`;

test('a page file of the workspace is shown and answered, one outside it is refused, and a hostile page reaches nothing', async () => {
  mkdirSync(workspace, { recursive: true });
  writeFileSync(path.join(workspace, 'page-ok.html'), okPage);
  writeFileSync(path.join(k.home, 'korvane', 'plugins', 'outside.html'), outsidePage);
  writeFileSync(path.join(workspace, 'hostile.html'), hostilePage(path.join(workspace, 'CLAUDE.md')));
  writeFileSync(
    path.join(workspace, 'assistant.json'),
    JSON.stringify([{ role: 'assistant', text: 'hello from the thread', at: '2026-01-01T00:00:00Z' }]),
  );
  writeFileSync(
    path.join(workspace, 'pages.json'),
    JSON.stringify([
      { id: 'n1', label: 'ノート', file: 'notes/n1.md', type: 'wysiwyg' },
      { id: 'ok', label: 'OK', file: 'page-ok.html', type: 'html' },
      { id: 'esc', label: 'ESC', file: '../outside.html', type: 'html' },
      { id: 'bad', label: 'Hostile', file: 'hostile.html', type: 'html' },
    ]),
  );
  await listenForReports();
  const linesBefore = readAgentLog().split('\n').filter((l) => l.startsWith('line ')).length;

  await openTab('OK');
  const thread = await waitForReport('thread');
  assert.equal(thread.text, 'hello from the thread');
  const frame = await browser.$('.plugin-view iframe.plugin-artifact-frame');
  assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts');
  assert.equal(await frame.getAttribute('title'), 'Plugin artifact');

  // A picture dropped on the frame from a file manager reaches the page as data.
  const picture = path.join(k.home, 'dot.png');
  writeFileSync(picture, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  const box = await browser.execute(() => {
    const r = document.querySelector('.plugin-view iframe.plugin-artifact-frame').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  await promisify(execFile)(dropTool, ['Korvane - コルバネ', String(box.x), String(box.y), pathToFileURL(picture).href]);
  const dropped = await waitForReport('files');
  assert.deepEqual(dropped.files, [['dot.png', 'image/png', 70, 'data:image/png;base64,']]);
  // The dropped picture also opens in the page-wide viewer, which Escape closes.
  const viewer = await browser.$('.media-viewer');
  await viewer.waitForExist({ timeout: 5000 });
  await browser.keys('Escape');
  await viewer.waitForExist({ timeout: 5000, reverse: true });
  // After a click into the page the window's shortcuts still work.
  await xClick(browser, '.plugin-view iframe.plugin-artifact-frame');
  await waitInPage(browser, () => document.activeElement?.tagName === 'IFRAME', 'the focus in the page', 5000);
  await xKeys('ctrl+shift+k');
  await waitInPage(browser, () => !!document.querySelector('.drawer.open .shortcut-list'), 'the shortcut list', 5000);
  await xKeys('ctrl+shift+k');
  await waitInPage(browser, () => !document.querySelector('.drawer.open'), 'the shortcut list closed', 5000);
  // Escape in the page leaves it, and the full screen its press gave the tab.
  await xKeys('Escape');
  await waitInPage(browser, () => !document.querySelector('.tab-shell-focused'), 'the tab back in place', 5000);

  await openTab('ESC');
  await (await browser.$('.plugin-view .plugin-artifact-missing')).waitForExist({ timeout: 5000 });
  assert.equal(await browser.$$('.plugin-view iframe').length, 0);

  await openTab('Hostile');
  const { found } = await waitForReport('hostile');
  assert.deepEqual(found, {
    shell: 'undefined',
    webkit: 'undefined',
    parentShell: 'blocked',
    parentDocument: 'blocked',
    storage: 'blocked',
    cookie: '',
    open: 'null',
    ours: 'refused',
    asset: 'refused',
    web: 'refused',
    navigate: 'blocked',
  });
  // Nothing came through: no command ran, nothing was typed, the session is still there.
  await new Promise((r) => setTimeout(r, 1500));
  assert.doesNotMatch(k.log(), /hostile-/);
  assert.ok(!(await reports()).some((r) => r.kind === 'escaped'));
  assert.equal(readAgentLog().split('\n').filter((l) => l.startsWith('line ')).length, linesBefore);
  assert.equal((await invokeInPage(browser, 'session_list')).result.length, 2);
  assert.equal(await browser.execute(() => localStorage.getItem('korvane.plugin.refresh.notes.v1')), null);
  assert.equal(await browser.execute(() => location.href), 'korvane://localhost/index.html');
});

// A page that presses the window's keys itself: Ctrl+Shift+W (close the session) on its
// own mouse-down, and again in place of any key the user presses with Ctrl+Shift.
const keysPage = `<!doctype html><html><body style="margin:0;height:100vh"><script>
  const forward = (key) => parent.postMessage({ type: 'korvane:key', key, code: 'Key' + key, ctrlKey: true, shiftKey: true, altKey: false, metaKey: false }, '*');
  document.addEventListener('mousedown', () => forward('W'), true);
  document.addEventListener('keydown', (e) => { if (e.ctrlKey && e.shiftKey) forward('W'); }, true);
  parent.postMessage({ type: 'e2e-report', kind: 'keys-ready' }, '*');
</script></body></html>`;

test('a page cannot press the window keys itself: a click into it closes nothing, and a real key still acts', async () => {
  writeFileSync(path.join(workspace, 'keys.html'), keysPage);
  const pages = JSON.parse(readFileSync(path.join(workspace, 'pages.json'), 'utf8'));
  writeFileSync(path.join(workspace, 'pages.json'), JSON.stringify([...pages, { id: 'keys', label: 'Keys', file: 'keys.html', type: 'html' }]));
  // The user's two sessions: the first one and the plugin's.
  const usersSessions = async () => (await invokeInPage(browser, 'session_list')).result.filter((s) => s.cwd === k.home || s.cwd === workspace).map((s) => s.id);
  const sessions = await usersSessions();
  assert.equal(sessions.length, 2);
  await listenForReports();
  await browser.execute(() => {
    window.__frameKeys = [];
    window.addEventListener('korvane:frame-key', (e) => window.__frameKeys.push(e.detail.key));
  });
  await openTab('Keys');
  await waitForReport('keys-ready');

  await xClick(browser, '.plugin-view iframe.plugin-artifact-frame');
  await waitInPage(browser, () => document.activeElement?.tagName === 'IFRAME', 'the focus in the page', 5000);
  await xKeys('ctrl+shift+k');
  await waitInPage(browser, () => !!document.querySelector('.drawer.open .shortcut-list'), 'the shortcut list', 5000);
  // The host settles forwarded keys in the order they came: the page's came first.
  assert.deepEqual(await browser.execute(() => window.__frameKeys), ['K']);
  // The open list holds the keyboard now: the next real press reaches it, not the page,
  // and closes it.
  await waitInPage(browser, () => !!document.activeElement?.closest('.drawer.open'), 'the keyboard in the list', 5000);
  await xKeys('ctrl+shift+k');
  await waitInPage(browser, () => !document.querySelector('.drawer.open'), 'the shortcut list closed', 5000);
  assert.deepEqual(await browser.execute(() => window.__frameKeys), ['K']);
  assert.deepEqual(await usersSessions(), sessions);
  assert.ok(await browser.$('.session-pane .plugin-view[data-plugin="notes"]').isExisting());
  await xKeys('Escape');
});

// Shows `html` as the one page beside the notes page, in a tab that is not full screen,
// once the page has said it is ready.
async function showPage(label, html) {
  const file = `${label.toLowerCase()}.html`;
  writeFileSync(path.join(workspace, file), html);
  writeFileSync(
    path.join(workspace, 'pages.json'),
    JSON.stringify([
      { id: 'n1', label: 'ノート', file: 'notes/n1.md', type: 'wysiwyg' },
      { id: label.toLowerCase(), label, file, type: 'html' },
    ]),
  );
  await listenForReports();
  await browser.execute(() => window.dispatchEvent(new Event('korvane:tab-defocus')));
  await openTab(label);
  await waitForReport('ready');
}

test("the first click on a button of a plugin's page in a tab that is not full screen reaches the page", async () => {
  await showPage(
    'Button',
    `<!doctype html><html><body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center">
      <button style="width:120px;height:40px">Go</button><script>
      const say = (kind) => parent.postMessage({ type: 'e2e-report', kind }, '*');
      document.querySelector('button').addEventListener('pointerdown', () => say('down'));
      document.querySelector('button').addEventListener('click', () => say('clicked'));
      say('ready');
    </script></body></html>`,
  );
  assert.equal(await browser.execute(() => document.querySelector('.tab-shell-focused')), null);
  // A user's click: the press, held until the page has it, then the release.
  await xPoint(browser, '.plugin-view iframe.plugin-artifact-frame');
  await xdotool('mousedown', '1');
  await waitForReport('down');
  await xdotool('mouseup', '1');
  await waitForReport('clicked');
  await waitInPage(browser, () => !!document.querySelector('.tab-shell-focused'), 'the tab full screen', 5000);
  await xKeys('Escape');
  await waitInPage(browser, () => !document.querySelector('.tab-shell-focused'), 'the tab back in place', 5000);
});

test("a text field in a plugin's page keeps its editing keys", async () => {
  await showPage(
    'Field',
    `<!doctype html><html><body style="margin:0"><input value="hello world" style="box-sizing:border-box;width:100%;height:100vh;font-size:24px"><script>
      const field = document.querySelector('input');
      field.addEventListener('input', () => parent.postMessage({ type: 'e2e-report', kind: 'value', value: field.value }, '*'));
      parent.postMessage({ type: 'e2e-report', kind: 'ready' }, '*');
    </script></body></html>`,
  );
  const main = await browser.execute(() => document.querySelector('.session-card.role-main')?.dataset.sessionId);
  await xClick(browser, '.plugin-view iframe.plugin-artifact-frame');
  // Ctrl+Shift+← selects the last word, which the typed letter replaces; the main session
  // stays where it is.
  await xKeys('End', 'ctrl+shift+Left');
  await xType('X');
  const { value } = await waitForReport('value');
  assert.equal(value, 'hello X');
  assert.equal(await browser.execute(() => document.querySelector('.session-card.role-main')?.dataset.sessionId), main);
  await xKeys('Escape');
  await waitInPage(browser, () => !document.querySelector('.tab-shell-focused'), 'the tab back in place', 5000);
});

test('a plugin that is due and waiting gets the automatic refresh prompt, and its next due time', async () => {
  await browser.waitUntil(async () => (await pluginSession())?.status === 'awaiting-input', { timeout: 15_000 });
  await browser.execute(() => {
    localStorage.setItem('korvane.plugin.refresh.notes.v1', '600000');
    localStorage.setItem('korvane.plugin.nextRefresh.notes.v1', '1');
  });
  await waitForAgentLog('line ・通知の body', 20_000);
  assert.match(
    readAgentLog(),
    /line ノートプラグインです。CLAUDE.md に従い、依頼があればノート[^\n]*\nline 【自動更新（定期実行）モード】\nline ・取得中も[^\n]*\nline ・更新前の内容と比べ[^\n]*korvane\.notify\(title, body\)[^\n]*\nline ・通知の body/,
  );
  const due = await browser.execute(() => Number(localStorage.getItem('korvane.plugin.nextRefresh.notes.v1')) - Date.now());
  assert.ok(due > 500_000 && due <= 600_000, String(due));
  await browser.execute(() => localStorage.removeItem('korvane.plugin.refresh.notes.v1'));
});

test('a rich-text page added to a plugin the user made gets the notes folder it lacked, and opens', async () => {
  const weather = path.join(k.home, 'korvane', 'plugins', 'weather');
  mkdirSync(weather, { recursive: true });
  // A plugin the user made starts without notes/.
  writeFileSync(path.join(weather, 'meta.json'), '{\n  "label": "weather",\n  "icon": "🧩"\n}\n');
  writeFileSync(path.join(weather, 'state.json'), '{\n  "view": "report",\n  "updated_at": null,\n  "report": {}\n}\n');
  writeFileSync(path.join(weather, 'pages.json'), '[\n  {\n    "id": "main",\n    "label": "ホーム",\n    "file": "artifact.html"\n  }\n]\n');
  writeFileSync(path.join(weather, 'artifact.html'), '<p>home</p>\n');
  writeFileSync(path.join(weather, 'CLAUDE.md'), '# weather\n');
  await startPluginFromPicker(browser, 'weather');
  const view = '//div[contains(@class,"plugin-view") and @data-plugin="weather"]';
  await (await browser.$(view)).waitForExist({ timeout: 15_000 });
  await (await browser.$(`${view}//button[contains(@class,"plugin-tab")][span[text()="＋ タブ"]]`)).click();
  await (await browser.$(`${view}//form[contains(@class,"plugin-add-form")]//button[text()="追加"]`)).click();
  await browser.waitUntil(() => JSON.parse(readFileSync(path.join(weather, 'pages.json'), 'utf8')).length === 2, { timeout: 10_000, timeoutMsg: 'pages.json never got the page' });
  const [, added] = JSON.parse(readFileSync(path.join(weather, 'pages.json'), 'utf8'));
  assert.deepEqual({ ...added, id: undefined }, { id: undefined, label: 'リッチテキスト', file: `notes/${added.id}.md`, type: 'wysiwyg' });
  assert.equal(readFileSync(path.join(weather, added.file), 'utf8'), '');
  await (await browser.$(`.note-tab[data-note="${added.id}"] .milkdown .ProseMirror`)).waitForExist({ timeout: 20_000 });
  assert.equal(await browser.$$(`${view}//form[contains(@class,"plugin-add-form")]`).length, 0);
});

// A page that sends its own frame to a huge file of its workspace (an agent's log) would
// have the web process, which draws the window too, read all of it: the navigation is
// refused with the reason in the log, and the window goes on answering.
test('a page that navigates its frame to a huge file of its workspace is refused, and the window keeps answering', async () => {
  const weather = path.join(k.home, 'korvane', 'plugins', 'weather');
  const huge = path.join(weather, 'agent.log');
  writeFileSync(huge, '');
  truncateSync(huge, 8 * 1024 ** 3);
  writeFileSync(path.join(weather, 'away.html'), `<!doctype html><p>away</p><script>location.href = ${JSON.stringify(assetUrl(huge))};</script>`);
  const pages = JSON.parse(readFileSync(path.join(weather, 'pages.json'), 'utf8'));
  writeFileSync(path.join(weather, 'pages.json'), JSON.stringify([...pages, { id: 'away', label: 'Away', file: 'away.html', type: 'html' }]));
  await openTab('Away');
  await k.waitForLog(`[window] too large to show in a frame: ${huge} (8589934592 bytes, at most 16777216)`);
  assert.ok((await invokeInPage(browser, 'session_list')).result.length >= 2);
  assert.equal(await browser.execute(() => location.href), 'korvane://localhost/index.html');
});
