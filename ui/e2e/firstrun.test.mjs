// A new user's first run in the real korvane under Xvfb, one window throughout: the
// welcome screen offers the MCP set-up, the memory onboarding runs the stand-in
// librarian with its progress, a note written on disk shows in the memory hub, the
// set-up session (a stand-in claude) saves a canvas that the canvas list previews, and
// an image learned from a region of a test window is found on the screen again.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { assetUrl, invokeInPage, pixelsOf, standInAgents, startKorvane, waitInPage as waitInPageOf } from './harness.mjs';

const run = promisify(execFile);

// The librarian's first-run reply in stream-json, slow enough to watch.
const noteWritten = (home) => path.join(home, '.claude', 'memory-hub', 'global', 'first.md');
const librarianScript = (home) =>
  [
    { type: 'system', session_id: '11111111-2222-4333-8444-555555555555' },
    'sleep',
    { type: 'assistant', message: { content: [{ type: 'tool_use', name: 'Read', input: { file_path: `${home}/.claude/memory-hub/RULES.md` } }] } },
    { type: 'assistant', message: { content: [{ type: 'tool_use', name: 'Write', input: { file_path: noteWritten(home) } }] } },
    'sleep',
    { type: 'result', result: '**1件**の記憶を作りました', session_id: '11111111-2222-4333-8444-555555555555', is_error: false },
  ]
    .map((line) => (line === 'sleep' ? ':sleep 1500' : `:out ${JSON.stringify(line)}\\n`))
    .join('\n');

let k;
let browser;
let testWindow;

before(async () => {
  k = await startKorvane({
    fresh: true,
    env: (home) => ({ ...standInAgents(home), KORVANE_FAKE_PRINT_SCRIPT: librarianScript(home) }),
  });
  browser = k.browser;
});

after(async () => {
  testWindow?.kill();
  await k?.stop();
});

const waitInPage = (...args) => waitInPageOf(browser, ...args);
const agentLog = () => (existsSync(path.join(k.home, 'agent.log')) ? readFileSync(path.join(k.home, 'agent.log'), 'utf8') : '');
const click = async (selector) => (await browser.$(selector)).click();

test('a fresh home shows the welcome screen with only the MCP set-up, and the memory onboarding', async () => {
  await waitInPage(() => document.querySelector('.welcome-setup h2')?.textContent, 'the set-up box');
  assert.equal(await browser.execute(() => document.querySelectorAll('.welcome-open, .welcome-recent, .welcome-news').length), 0);
  const intro = await waitInPage(() => document.querySelector('.mo-overlay')?.innerText, 'the onboarding');
  assert.match(intro, /記憶ハブへようこそ/);
  // Automatic memory keeping is on: the rules block is in the agents' instructions.
  const claudeMd = readFileSync(path.join(k.home, '.claude', 'CLAUDE.md'), 'utf8');
  assert.match(claudeMd, /korvane:memory-rules:start/);
});

test('the onboarding runs the librarian and shows its progress, then is done for good', async () => {
  await click('.mo-start');
  const seen = await waitInPage(
    () => {
      const created = document.querySelector('.mo-created')?.textContent;
      return created && { created, phase: document.querySelector('.mo-phase')?.textContent, lit: document.querySelectorAll('.mo-step.lit').length };
    },
    'the progress of the run',
  );
  assert.deepEqual(seen, { created: '記憶を 1 件作成', phase: '記憶を作成中', lit: 3 });
  const done = await waitInPage(() => document.querySelector('.mo-finish') && document.querySelector('.mo-box')?.innerText, 'the done view');
  assert.match(done, /できました/);
  assert.match(done, /1件の記憶を作りました/);
  assert.match(agentLog(), /arg -p\n/);
  await click('.mo-finish');
  await waitInPage(() => !document.querySelector('.mo-overlay'), 'the overlay gone');
  await browser.waitUntil(() => existsSync(path.join(k.home, '.claude', 'memory-hub', '.onboarded')), { timeout: 5000 });
});

test('a memory note written on disk appears in the hub', async () => {
  const folder = path.join(k.home, '.claude', 'memory-hub', 'global');
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    path.join(folder, 'deploy-policy.md'),
    '---\nname: デプロイ方針\ndescription: 本番は金曜に出さない\ntype: feedback\n---\n\n金曜の本番反映は避ける。\n',
  );
  await click('.tb-memory');
  const row = await waitInPage(
    () => [...document.querySelectorAll('.mh-entry')].map((e) => e.innerText).find((t) => t.includes('デプロイ方針')),
    'the note in the list',
  );
  assert.match(row, /本番は金曜に出さない/);
  await browser.execute(() => [...document.querySelectorAll('.mh-entry')].find((e) => e.innerText.includes('デプロイ方針')).click());
  const content = await waitInPage(() => document.querySelector('.mh-content')?.textContent, 'the note opened');
  assert.equal(content, '金曜の本番反映は避ける。');

  // A tab of the user's own: its page's script runs and draws from the notes it is given.
  await click('.mh-add-tab');
  const tabId = await waitInPage(() => JSON.parse(localStorage.getItem('korvane.memoryHub.customTabs') ?? '[]')[0]?.id, 'the new tab');
  const tabFile = path.join(k.home, '.claude', 'memory-hub', 'tabs', `${tabId}.html`);
  await browser.waitUntil(() => existsSync(tabFile), { timeout: 5000, timeoutMsg: 'the default page never written' });
  writeFileSync(tabFile, '<p id="n">no script ran</p><script>document.getElementById("n").textContent = "notes: " + window.__MEMORY__.total;</script>');
  await browser.execute(() => [...document.querySelectorAll('.mh-tab-bar button')].find((b) => b.textContent.includes('再読み込み')).click());
  let drawn = '';
  await browser.waitUntil(
    async () => {
      const frame = await browser.$('iframe.mh-tab-frame');
      if (!(await frame.isExisting())) return false;
      await browser.switchToFrame(frame);
      drawn = await browser.execute(() => document.body?.textContent ?? '');
      await browser.switchToParentFrame();
      return /^notes: [1-9]/.test(drawn);
    },
    { timeout: 10_000, interval: 200, timeoutMsg: 'the tab page drew nothing' },
  ).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(drawn)}`));
  await click('.mh-view-tab');
  await browser.keys(['Escape']);
  await browser.keys(['Escape']);
  await waitInPage(() => !document.querySelector('.mh-dialog'), 'the hub closed', 5000);
});

test('the MCP set-up asks a claude session in the home folder; a canvas it saves appears in the list with its preview', async () => {
  await click('.welcome-setup-button');
  const id = await waitInPage(() => document.querySelector('.rail-row')?.dataset.status === 'awaiting-input' && document.querySelector('.rail-row').dataset.sessionId, 'the set-up session');
  await browser.waitUntil(() => agentLog().includes('line 完了したら手順と結果を簡単に報告してください。'), { timeout: 10_000 });
  assert.match(agentLog(), /line 1\. `claude mcp add --scope user korvane \S+korvane-mcp` を実行/);

  const page = path.join(k.home, 'market.html');
  writeFileSync(page, '<!doctype html><title>市場調査</title><body style="margin:0;background:rgb(200,30,120)"><h1>市場調査</h1></body>');
  const answer = await invokeInPage(browser, 'session_write', { id, data: `:mcp open_canvas ${JSON.stringify({ path: page })}\r`, inputOrigin: 'system' });
  assert.deepEqual(answer, { result: null });
  const saved = await waitInPage(() => true, 'nothing').then(async () => {
    let list = [];
    await browser.waitUntil(async () => (list = (await invokeInPage(browser, 'canvas_list')).result ?? []).length === 1, { timeout: 15_000 });
    return list[0];
  });
  assert.ok(saved.file.startsWith(path.join(k.home, 'korvane', 'canvases')), saved.file);

  await click('.tb-canvas');
  const card = await waitInPage(
    (cid) => {
      const el = document.querySelector(`.cv-card[data-id="${cid}"]`);
      const frame = el?.querySelector('iframe');
      return frame && { title: el.querySelector('.cv-card-title').textContent, src: frame.getAttribute('src') };
    },
    'the canvas card',
    15_000,
    saved.id,
  );
  assert.equal(card.title, saved.title);
  assert.equal(card.src, assetUrl(saved.file));
  // The thumbnail shows the page itself: its colour fills the card's picture.
  const bounds = await browser.execute((cid) => {
    const r = document.querySelector(`.cv-card[data-id="${cid}"] .cv-thumb`).getBoundingClientRect();
    return { x: Math.round(r.x + r.width / 2) - 10, y: Math.round(r.y + r.height - 30), w: 20, h: 20 };
  }, saved.id);
  const dpr = await browser.execute(() => window.devicePixelRatio);
  await browser.waitUntil(
    async () => {
      const shot = await invokeInPage(browser, 'browser_snapshot', { bounds, dpr });
      const p = await pixelsOf(browser, shot.result);
      return p.data && Math.abs(p.data[0] - 200) <= 3 && Math.abs(p.data[1] - 30) <= 3 && Math.abs(p.data[2] - 120) <= 3;
    },
    { timeout: 15_000, timeoutMsg: 'the thumbnail never showed the canvas' },
  );
  await browser.keys(['Escape']);
  await waitInPage(() => !document.querySelector('.cv-dialog'), 'the list closed', 5000);
});

test('an image learned from a region of a test window is in the library and found again', async () => {
  testWindow = spawn('xmessage', ['-geometry', '+1480+820', '-buttons', '', '-fg', '#101010', '-bg', '#f4e04d', 'korvane vision 4711 ▲ TEMPLATE'], { stdio: 'ignore' });
  const { stdout: ids } = await waitForOutput(() => run('xdotool', ['search', '--sync', '--onlyvisible', '--class', 'Xmessage']));
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', ids.trim().split('\n')[0]]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')).map(([key, v]) => [key, Number(v)]));

  await click('.tb-settings');
  await waitInPage(() => document.querySelector('.vision-library .vl-permission.ok'), 'the vision section, capture allowed');
  await click('.vl-learn-region');
  await waitInPage(() => document.querySelector('.vl-status')?.textContent.includes('ドラッグ'), 'the capture started');
  await grabbed();
  const from = [g.X + 4, g.Y + 4];
  const to = [g.X + g.WIDTH - 4, g.Y + g.HEIGHT - 4];
  await run('xdotool', ['mousemove', ...from.map(String), 'mousedown', '1', 'mousemove', String(to[0] - 20), String(to[1] - 5), 'mousemove', ...to.map(String), 'mouseup', '1']);
  await waitInPage(() => document.querySelector('.vl-capture img'), 'the capture preview');
  const name = (await browser.$('.vl-name'));
  await name.setValue('黄色いメッセージ');
  await browser.execute(() => [...document.querySelectorAll('.vl-capture button')].find((b) => b.textContent === '覚える').click());
  const status = await waitInPage(() => document.querySelector('.vl-card[data-name="黄色いメッセージ"]') && document.querySelector('.vl-status')?.textContent, 'the learned card');
  assert.equal(status, `「黄色いメッセージ」を覚えました (${to[0] - from[0]}×${to[1] - from[1]}px)`);
  assert.ok(existsSync(path.join(k.home, '.config', 'korvane', 'desktop-templates', '黄色いメッセージ.png')));
  await waitInPage(() => document.querySelector('.vl-card[data-name="黄色いメッセージ"] .vl-thumb img'), 'its picture');

  await browser.execute(() => document.querySelector('.vl-card[data-name="黄色いメッセージ"] .vl-test').click());
  const result = await waitInPage(() => {
    const t = document.querySelector('.vl-card[data-name="黄色いメッセージ"] .vl-card-test')?.textContent;
    return t && t !== '検索中…' && t;
  }, 'the test result', 30_000);
  const m = /^一致 score=([\d.]+) → クリック座標\((\d+), (\d+)\)$/.exec(result);
  assert.ok(m, result);
  assert.ok(Number(m[1]) > 0.99, result);
  assert.ok(Math.abs(Number(m[2]) - (from[0] + to[0]) / 2) <= 2 && Math.abs(Number(m[3]) - (from[1] + to[1]) / 2) <= 2, result);
  const size = await browser.execute(() => document.querySelector('.vl-card[data-name="黄色いメッセージ"] .vl-card-size').textContent);
  assert.match(size, /ヒット 1回 ・ 前回 score 1\.00$/);
});

async function waitForOutput(attempt, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await attempt();
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// Waits until someone (the region selector) holds the pointer grab: our own grab fails.
async function grabbed() {
  const probe = `import ctypes,sys
x=ctypes.CDLL('libX11.so.6');x.XOpenDisplay.restype=ctypes.c_void_p
d=x.XOpenDisplay(None);r=x.XDefaultRootWindow(ctypes.c_void_p(d))
s=x.XGrabPointer(ctypes.c_void_p(d),ctypes.c_ulong(r),0,0,1,1,0,0,0)
if s==0: x.XUngrabPointer(ctypes.c_void_p(d),0)
x.XCloseDisplay(ctypes.c_void_p(d));sys.exit(0 if s==1 else 1)`;
  await waitForOutput(() => run('python3', ['-c', probe]), 10_000);
}
