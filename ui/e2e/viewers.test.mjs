// The session's side viewers and the approval prompt in the real korvane under Xvfb,
// with the stand-in agents: Markdown that an agent opens (and edits), Markdown that
// tries to run script, a dev preview whose picked element becomes a request typed into
// the agent, and a headless run whose tool waits for the user's permission.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage, xKeys, xType } from './harness.mjs';

const run = promisify(execFile);
let k;
let browser;
let sessionId;
let server;
let base;
const reports = [];

before(async () => {
  server = http.createServer((req, res) => {
    if (req.url.startsWith('/report?')) {
      reports.push(decodeURIComponent(req.url.slice(8)));
      res.end();
      return;
    }
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    if (req.url === '/field.html') {
      res.end(`<!doctype html><html><body style="margin:0"><input value="hello world" style="box-sizing:border-box;width:100vw;height:100vh;font-size:24px">
        <script>
          const field = document.querySelector('input');
          field.addEventListener('input', () => fetch('/report?value=' + encodeURIComponent(field.value)));
          fetch('/report?field-loaded');
        </script></body></html>`);
      return;
    }
    res.end(`<!doctype html><html><head><style>
        html, body { margin: 0; height: 100%; }
        button { display: block; width: 100vw; height: 100vh; border: 0; background: #fff; }
      </style></head><body><div class="wrap"><button class="big primary extra last" data-role="go">Pick me</button></div>
      <script>
        document.querySelector('button').addEventListener('click', () => fetch('/report?page-click'));
        fetch('/report?loaded');
      </script></body></html>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}/pick.html`;
  // The desktop's opener is a stand-in that notes the address it was given.
  const withOpener = (home) => {
    const agents = standInAgents(home);
    const bin = path.join(home, 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${path.join(home, 'opened.log')}"\n`);
    chmodSync(path.join(bin, 'xdg-open'), 0o755);
    return { ...agents, PATH: `${bin}:${agents.PATH}` };
  };
  k = await startKorvane({ env: withOpener });
  browser = k.browser;
  await launchFromWelcome(browser, k.home);
  await waitInPage(browser, () => document.querySelector('.term-host-main .xterm-rows')?.textContent.includes('? for shortcuts'), 'the agent\'s prompt');
  const { result: sessions } = await invokeInPage(browser, 'session_list');
  sessionId = sessions[0].id;
});

after(async () => {
  await k?.stop();
  server?.close();
});

// The stand-in agent calls one of korvane's tools, as an agent does through korvane_mcp.
async function agentCalls(tool, args) {
  const line = `:mcp ${tool} ${JSON.stringify(args)}\r`;
  assert.deepEqual(await invokeInPage(browser, 'session_write', { id: sessionId, data: line, inputOrigin: 'human' }), { result: null });
}

const heading = () => browser.execute(() => document.querySelector('.md-viewer-body h1')?.textContent ?? null);

test("an agent's Markdown opens beside it and follows the file's edits", async () => {
  const file = path.join(k.home, 'plan.md');
  writeFileSync(file, '# Plan\n\n- [x] read\n- [ ] write\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nSee [the docs](https://example.com/docs?a=1).\n');
  await agentCalls('open_markdown', { path: file });
  await waitInPage(browser, () => document.querySelector('.md-viewer-body h1')?.textContent === 'Plan', 'the rendered heading');
  const drawn = await browser.execute(() => ({
    title: document.querySelector('.md-viewer-title').textContent,
    tab: document.querySelector('.dock-tabs .tab.active')?.getAttribute('data-tab'),
    cells: [...document.querySelectorAll('.md-viewer-body td')].map((td) => td.textContent),
    boxes: [...document.querySelectorAll('.md-viewer-body .task-box')].map((b) => b.checked),
  }));
  assert.deepEqual(drawn, { title: '📄 plan.md', tab: 'md', cells: ['1', '2'], boxes: [true, false] });

  // A link opens in the user's browser; the page stays where it is.
  await (await browser.$('.md-viewer-body a')).click();
  const opened = path.join(k.home, 'opened.log');
  await browser.waitUntil(async () => {
    try {
      return readFileSync(opened, 'utf8') === 'https://example.com/docs?a=1\n';
    } catch {
      return false;
    }
  }, { timeout: 10_000, interval: 50, timeoutMsg: 'the link never reached the opener' });
  assert.equal(await heading(), 'Plan');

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

// Where a point of the page lies on the X screen.
async function onScreen(x, y) {
  const { stdout: ids } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Korvane']);
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', ids.trim().split('\n')[0]]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  return [String(Math.round(Number(g.X) + x)), String(Math.round(Number(g.Y) + y))];
}

test("the dev preview lies over the dock, and a picked element becomes the agent's request", async () => {
  await agentCalls('open_dev_preview', { url: base });
  const frame = await waitInPage(
    browser,
    () => {
      const input = document.querySelector('.dev-preview-url-input');
      const rect = document.querySelector('.dock-rect')?.getAttribute('data-rect');
      return input && rect && { url: input.value, rect: rect.split(',').map(Number) };
    },
    'the preview toolbar',
  );
  assert.equal(frame.url, base);
  // The native view sits in the dock below the 36 px toolbar.
  const [x, y, w, h] = frame.rect;
  const opened = `[devview] open url=${base} at `;
  await k.waitForLog(opened);
  const placed = k.log().split('\n').find((l) => l.includes(opened)).slice(opened.length).split(/[ ,x]/).map(Number);
  assert.deepEqual([placed[0], placed[1], placed[3]], [x, y + 36, h - 36]);
  assert.ok(placed[2] > 0 && placed[2] <= w, `width ${placed[2]} within ${w}`);
  await browser.waitUntil(async () => reports.includes('loaded'), { timeout: 15_000, interval: 50 });

  await (await browser.$('.dev-preview-picker')).click();
  const clicks = () => reports.filter((r) => r === 'page-click').length;
  const shownPick = () => browser.execute(() => document.querySelector('.dev-picker-dialog .dev-picker-element')?.textContent ?? null);
  let dialog = null;
  // A click that the page took came before the picker's script was on: it is made again.
  for (let attempt = 0; attempt < 5 && !dialog; attempt++) {
    const before = clicks();
    await run('xdotool', ['mousemove', '--sync', ...(await onScreen(x + w / 2, y + h / 2)), 'click', '1']);
    await browser.waitUntil(async () => (dialog = await shownPick()) !== null || clicks() > before, { timeout: 10_000, interval: 50 });
  }
  assert.equal(dialog, '<button> .big.primary.extra\nbody > div.wrap > button.big.primary\n— Pick me');
  const clicksAtPick = clicks();
  // The request is typed at once, without a click into the dialog.
  await xType('make it red');
  await waitInPage(browser, () => document.querySelector('.dev-picker-textarea')?.value === 'make it red', 'the typed request', 5000);
  await xKeys('Return');
  await waitInPage(browser, () => !document.querySelector('.dev-picker-dialog'), 'the dialog to close');
  const agentLog = path.join(k.home, 'agent.log');
  await browser.waitUntil(async () => readFileSync(agentLog, 'utf8').includes('line make it red'), { timeout: 10_000, interval: 50 });
  const typed = readFileSync(agentLog, 'utf8');
  for (const line of ['[korvane picked]', 'selector: body > div.wrap > button.big.primary', 'tag: <button>', 'class: big primary extra last', 'attrs: data-role="go"', 'text: "Pick me"', `url: ${base}`]) {
    assert.ok(typed.includes(`\nline ${line}\n`), `${line} in ${typed}`);
  }
  assert.equal(clicks(), clicksAtPick);
  // After a click into the preview the window's shortcuts still work.
  const before = clicks();
  await run('xdotool', ['mousemove', '--sync', ...(await onScreen(x + w / 2, y + h / 2)), 'click', '1']);
  await browser.waitUntil(async () => clicks() > before, { timeout: 10_000, interval: 50 });
  await xKeys('ctrl+shift+k');
  await waitInPage(browser, () => !!document.querySelector('.drawer.open .shortcut-list'), 'the shortcut list', 5000);
  await xKeys('Escape');
  await waitInPage(browser, () => !document.querySelector('.drawer.open'), 'the shortcut list closed', 5000);
  await (await browser.$('.dev-preview-urlbar [title="閉じる"]')).click();
});

test("a text field in the dev preview keeps its editing keys", async () => {
  await agentCalls('open_dev_preview', { url: base.replace('pick.html', 'field.html') });
  await browser.waitUntil(async () => reports.includes('field-loaded'), { timeout: 15_000, interval: 50, timeoutMsg: 'the page never loaded' });
  const [x, y, w, h] = await waitInPage(browser, () => document.querySelector('.dock-rect')?.getAttribute('data-rect')?.split(',').map(Number), 'the dock');
  await run('xdotool', ['mousemove', '--sync', ...(await onScreen(x + w / 2, y + 36 + (h - 36) / 2)), 'click', '1']);
  // Ctrl+Shift+← selects the last word, which the typed letter replaces.
  await xKeys('End', 'ctrl+shift+Left');
  await xType('X');
  await browser.waitUntil(async () => reports.some((r) => r.startsWith('value=')), { timeout: 10_000, interval: 50, timeoutMsg: 'nothing typed reached the field' });
  assert.equal(reports.filter((r) => r.startsWith('value=')).at(-1), 'value=hello X');
  await (await browser.$('.dev-preview-urlbar [title="閉じる"]')).click();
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

  // Refused, the tool does not run and the agent says so.
  await field.setValue(':approve Write {"file_path":"/etc/passwd"}');
  await (await browser.$('.agent-ui-input .btn-primary')).click();
  await waitInPage(browser, () => document.querySelector('.approval-head')?.textContent === 'Write を実行してよいですか', 'the second prompt');
  const deny = await browser.$('//div[contains(@class,"approval-buttons")]/button[text()="許可しない"]');
  await deny.click();
  const denied = await waitInPage(browser, () => document.querySelector('.agent-ui .agent-denied')?.textContent, 'the refusal');
  assert.equal(denied, 'Write を止めました — ユーザーが許可しませんでした');
  assert.equal(await browser.execute(() => document.querySelectorAll('.agent-ui .agent-result').length), 1);
});
