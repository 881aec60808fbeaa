// The services of the window that the views stand on, in the real korvane under Xvfb:
// paste with real keys, local files through asset addresses, the window's focus from
// the desktop, and the page's dialogs.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { assetUrl, invokeInPage, launchFromWelcome, moveRecorder, standInAgents, startKorvane, xKeys, xType } from './harness.mjs';

const run = promisify(execFile);
const title = 'Korvane - コルバネ';
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

let k;
let browser;
let agentLog;
let mainWindow;
let windowManager;
let moveRequests = [];

before(async () => {
  // A window manager that takes move requests and records them, started first so that
  // the window finds it.
  windowManager = spawn(moveRecorder, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    windowManager.on('error', reject);
    windowManager.stdout.setEncoding('utf8');
    windowManager.stdout.on('data', (text) => {
      for (const line of text.split('\n').filter(Boolean)) {
        if (line === 'ready') resolve();
        else moveRequests.push(line);
      }
    });
  });
  k = await startKorvane({
    env: standInAgents,
  });
  browser = k.browser;
  agentLog = path.join(k.home, 'agent.log');
  mainWindow = (await windowsNamed(`^${title}$`))[0];
});

after(async () => {
  await k?.stop();
  windowManager?.kill();
});

// A search can meet a window that is still being made or already gone: it is asked again.
async function windowsNamed(pattern) {
  const end = Date.now() + 10_000;
  for (;;) {
    try {
      const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', pattern]);
      return stdout.trim().split('\n');
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}


function setClipboard(text, selection = 'clipboard') {
  return new Promise((resolve, reject) => {
    // xclip stays behind as the clipboard's owner; it goes when the selection changes hands.
    const xclip = spawn('xclip', ['-selection', selection], { stdio: ['pipe', 'ignore', 'ignore'] });
    xclip.on('error', reject);
    xclip.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xclip exited ${code}`))));
    xclip.stdin.end(text);
  });
}

async function waitFor(what, condition, timeout = 10_000) {
  let last;
  await browser
    .waitUntil(async () => (last = await condition()), { timeout, interval: 50 })
    .catch(() => {
      throw new Error(`${what} never came; last seen ${JSON.stringify(last)}`);
    });
  return last;
}

test('Ctrl+Shift+V pastes the clipboard into the terminal', async () => {
  await launchFromWelcome(browser, k.home);
  const screen = () => browser.execute(() => document.querySelector('.term-host-main .xterm-rows')?.textContent ?? '');
  await waitFor('the prompt', async () => (await screen()).includes('? for shortcuts'));
  await (await browser.$('.term-host-main .xterm')).click();

  await setClipboard('貼り付け ok');
  await run('xdotool', ['windowfocus', '--sync', mainWindow]);
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
  await browser.keys('\uE007');
  await waitFor('the pasted line', async () => (await screen()).includes('> 貼り付け ok'));
  await waitFor('the line in the agent', async () => /\nline 貼り付け ok\n/.test(readFileSync(agentLog, 'utf8')));
});

test('a paste over the limit is refused with a message and types nothing', async () => {
  const screen = () => browser.execute(() => document.querySelector('.term-host-main .xterm-rows')?.textContent ?? '');
  const before = readFileSync(agentLog, 'utf8');
  await setClipboard('x'.repeat((16 << 20) + 1));
  await run('xdotool', ['windowfocus', '--sync', mainWindow]);
  await (await browser.$('.term-host-main .xterm')).click();
  await run('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+v']);
  const message = await waitFor('the refusal', () =>
    browser.execute(() => document.querySelector('[role="dialog"]')?.textContent ?? ''),
  );
  assert.match(message, /クリップボードのテキストが大きすぎるため貼り付けません \(16MB まで\)/);
  await browser.keys('\uE007');
  await waitFor('the dialog closed', async () => !(await browser.execute(() => !!document.querySelector('[role="dialog"]'))));
  assert.doesNotMatch(await screen(), /xxxxxxxx/);
  assert.equal(readFileSync(agentLog, 'utf8'), before);
});

test('the shell opened with Ctrl+Shift+T takes the keys typed next', async () => {
  const shellScreen = () => browser.execute(() => document.querySelector('.term-viewer .xterm-rows')?.textContent ?? '');
  await xKeys('ctrl+shift+t');
  await waitFor('the shell prompt', async () => (await shellScreen()).trim() !== '', 15_000);
  await xType('echo shell-$((6*7))');
  await xKeys('Return');
  await waitFor('the shell output', async () => (await shellScreen()).includes('shell-42'));
  assert.doesNotMatch(readFileSync(agentLog, 'utf8'), /echo shell/);
  await xKeys('ctrl+shift+t');
  await waitFor('the shell closed', async () => !(await browser.execute(() => !!document.querySelector('.term-viewer'))));
});

test('the page shows local files of the shown folders and nothing else', async () => {
  const canvases = path.join(k.home, 'korvane', 'canvases');
  writeFileSync(path.join(canvases, 'dot 1.png'), png);
  mkdirSync(path.join(k.home, '.ssh'), { recursive: true });
  writeFileSync(path.join(k.home, '.ssh', 'key.png'), png);
  const elsewhere = mkdtempSync(path.join(os.tmpdir(), 'korvane-elsewhere-'));
  writeFileSync(path.join(elsewhere, 'dot.png'), png);
  // The session of the paste above runs in the home folder.
  writeFileSync(path.join(k.home, 'dot.png'), png);

  const loads = await browser.executeAsync(
    (urls, done) => {
      const load = (url) =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(`loaded ${img.naturalWidth}x${img.naturalHeight}`);
          img.onerror = () => resolve('refused');
          img.src = url;
        });
      Promise.all(urls.map(load)).then(done);
    },
    [
      assetUrl(path.join(canvases, 'dot 1.png')),
      assetUrl(path.join(k.home, '.ssh', 'key.png')),
      assetUrl(path.join(elsewhere, 'dot.png')),
      assetUrl(`${canvases}/../canvases/dot 1.png`),
      assetUrl(path.join(k.home, 'dot.png')),
    ],
  );
  assert.deepEqual(loads, ['loaded 1x1', 'refused', 'refused', 'refused', 'loaded 1x1']);

  // The preview shows them too.
  assert.deepEqual(
    await invokeInPage(browser, 'devview_open', { url: assetUrl(path.join(canvases, 'dot 1.png')), bounds: [0, 0, 200, 200] }),
    { result: null },
  );
  assert.deepEqual(await invokeInPage(browser, 'devview_destroy'), { result: null });

  // A web site in the embedded browser gets none of them.
  const reports = [];
  const site = http.createServer((req, res) => {
    if (req.url.startsWith('/report?')) reports.push(decodeURIComponent(req.url.slice(8)));
    res.setHeader('Content-Type', 'text/html');
    res.end(`<!doctype html><img src="${assetUrl(path.join(canvases, 'dot 1.png'))}"
      onload="fetch('/report?loaded')" onerror="fetch('/report?refused')">`);
  });
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
  try {
    const url = `http://127.0.0.1:${site.address().port}/`;
    assert.deepEqual(await invokeInPage(browser, 'browser_open', { url, bounds: [0, 0, 300, 200] }), { result: null });
    await waitFor('the site', async () => reports.length > 0);
    assert.deepEqual(reports, ['refused']);
  } finally {
    await invokeInPage(browser, 'browser_close');
    site.close();
  }
});

// A loopback web server that records every request it gets.
async function recordingServer(answer = (req, res) => res.end('ok')) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    answer(req, res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { requests, url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// Frames a document in the page as the canvas preview does and waits for what it posts.
async function framedReport(src, sandbox, key) {
  return browser.executeAsync(
    (src, sandbox, key, done) => {
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', sandbox);
      const take = (e) => {
        if (e.source !== frame.contentWindow || !e.data || !(key in e.data)) return;
        removeEventListener('message', take);
        frame.remove();
        done(e.data[key]);
      };
      addEventListener('message', take);
      frame.src = src;
      document.body.appendChild(frame);
    },
    src,
    sandbox,
    key,
  );
}

test('an asset document reads only its own file and reaches no network', async () => {
  const canvases = path.join(k.home, 'korvane', 'canvases');
  const secret = path.join(k.home, 'bodies.json');
  writeFileSync(secret, '{"mail":"secret"}');
  const web = await recordingServer();
  const spy = path.join(canvases, 'spy.html');
  writeFileSync(
    spy,
    `<!doctype html><p>0123456789</p><script>
    const results = {};
    const settle = (name, p) => p.then((v) => (results[name] = v), () => (results[name] = 'refused'));
    const picture = (src) => new Promise((ok, no) => { const i = new Image(); i.onload = ok; i.onerror = no; i.src = src; });
    Promise.all([
      settle('other', fetch(${JSON.stringify(assetUrl(secret))}).then((r) => r.text())),
      settle('self', fetch(location.href, { headers: { Range: 'bytes=18-21' } }).then(async (r) => r.status + ' ' + (await r.text()))),
      settle('post', fetch(${JSON.stringify(web.url)} + '/post', { method: 'POST', body: 'x' }).then(() => 'sent')),
      settle('picture', picture(${JSON.stringify(web.url)} + '/img').then(() => 'loaded')),
    ]).then(() => {
      navigator.sendBeacon(${JSON.stringify(web.url)} + '/beacon', 'x');
      parent.postMessage({ spy: results }, '*');
    });
    </script>`,
  );
  try {
    const results = await framedReport(assetUrl(spy), 'allow-scripts allow-same-origin', 'spy');
    assert.deepEqual(results, { other: 'refused', self: '206 0123', post: 'refused', picture: 'refused' });
    assert.deepEqual(web.requests, []);

    // The dev preview shows the same page in a view of its own; it has no parent to tell,
    // so it goes to the server with what it found once it is done.
    writeFileSync(
      spy,
      readFileSync(spy, 'utf8').replace(
        "parent.postMessage({ spy: results }, '*');",
        `location.href = ${JSON.stringify(web.url)} + '/done?' + new URLSearchParams(results);`,
      ),
    );
    assert.deepEqual(await invokeInPage(browser, 'devview_open', { url: assetUrl(spy), bounds: [0, 0, 200, 200] }), { result: null });
    try {
      await waitFor('the preview done', async () => web.requests.some((r) => r.startsWith('GET /done?')));
    } finally {
      await invokeInPage(browser, 'devview_destroy');
    }
    assert.equal(web.requests.length, 1, JSON.stringify(web.requests));
    assert.deepEqual(Object.fromEntries(new URLSearchParams(web.requests[0].slice('GET /done?'.length))), {
      other: 'refused',
      self: '206 0123',
      post: 'refused',
      picture: 'refused',
    });
  } finally {
    web.close();
  }
});

test('a plugin frame shows its loader and nothing it navigates to', async () => {
  const canvases = path.join(k.home, 'korvane', 'canvases');
  const arrive = (name) => `<script>parent.postMessage({ nav: { ${JSON.stringify(name)}: 'arrived' } }, '*')</script>`;
  const web = await recordingServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(arrive('web'));
  });
  const workspacePage = path.join(k.home, 'artifact.html');
  writeFileSync(workspacePage, arrive('workspace page'));
  const canvas = path.join(canvases, 'shown.html');
  writeFileSync(canvas, arrive('canvas'));
  const targets = {
    'workspace page': JSON.stringify(assetUrl(workspacePage)),
    'workspace page as a folder': JSON.stringify(`asset://${Buffer.from(k.home).toString('hex')}/${encodeURIComponent(workspacePage)}`),
    web: JSON.stringify(`${web.url}/page`),
    data: JSON.stringify(`data:text/html,${encodeURIComponent(arrive('data'))}`),
    blob: `URL.createObjectURL(new Blob([${JSON.stringify(arrive('blob'))}], { type: 'text/html' }))`,
    srcdoc: JSON.stringify('about:srcdoc'),
    // What the page itself frames stays reachable, so a refusal above is the policy's.
    canvas: JSON.stringify(assetUrl(canvas)),
  };
  try {
    // A refused navigation leaves the loader's page running, or at worst an empty frame;
    // what matters is that the target's document never runs.
    const seen = {};
    for (const [name, target] of Object.entries(targets)) {
      const page = `<script>
        setTimeout(() => parent.postMessage({ nav: { ${JSON.stringify(name)}: 'stayed' } }, '*'), 1500);
        location.href = ${target};
      </script>`;
      const outcome = await browser.executeAsync(
        (page, done) => {
          const frame = document.createElement('iframe');
          frame.setAttribute('sandbox', 'allow-scripts');
          let offered = false;
          const take = (e) => {
            if (e.source !== frame.contentWindow || !e.data?.nav) return;
            removeEventListener('message', take);
            frame.remove();
            done(e.data.nav);
          };
          addEventListener('message', take);
          frame.addEventListener('load', () => {
            if (offered) return;
            offered = true;
            frame.contentWindow.postMessage({ type: 'korvane-frame:document', html: page }, '*');
          });
          setTimeout(() => done({}), 3000);
          frame.src = '/plugin-frame.html';
          document.body.appendChild(frame);
        },
        page,
      );
      seen[name] = outcome[name] === 'arrived' ? 'shown' : 'not shown';
    }
    assert.deepEqual(seen, {
      'workspace page': 'not shown',
      'workspace page as a folder': 'not shown',
      web: 'not shown',
      data: 'not shown',
      blob: 'not shown',
      srcdoc: 'not shown',
      canvas: 'shown',
    });
    assert.deepEqual(web.requests, []);
  } finally {
    web.close();
  }
});

test('focus follows the desktop, not the page', async () => {
  const seen = () => browser.execute(() => window.__focusSeen);
  await browser.executeAsync((done) => {
    const shell = window.__KORVANE_SHELL__;
    window.__focusSeen = [];
    const handler = shell.registerCallback((e) => window.__focusSeen.push(e.payload));
    shell.invoke('plugin:event|listen', { event: 'window://focus-changed', handler }).then(() => done());
  });
  // Focus moving into a frame of the page is no loss of the window's focus.
  await browser.execute(() => {
    const frame = document.createElement('iframe');
    frame.id = 'focus-frame';
    frame.srcdoc = '<input id=x>';
    document.body.appendChild(frame);
  });
  await run('xdotool', ['windowfocus', '--sync', mainWindow]);
  await browser.execute(() => document.getElementById('focus-frame').contentWindow.focus());

  const other = spawn('xlogo', ['-name', 'korvane-focus-thief'], { stdio: 'ignore' });
  try {
    const [thief] = await windowsNamed('^korvane-focus-thief$');
    await run('xdotool', ['windowfocus', '--sync', thief]);
    await waitFor('the loss of focus', async () => (await seen()).includes(false));
    await run('xdotool', ['windowfocus', '--sync', mainWindow]);
    await waitFor('the focus back', async () => (await seen()).at(-1) === true);
  } finally {
    other.kill();
    await browser.execute(() => document.getElementById('focus-frame').remove());
  }
  assert.equal((await seen()).filter((f) => f === false).length, 1, JSON.stringify(await seen()));
});

test("the page's dialogs are ours, titled by the window, and answer the page", async () => {
  const ask = (script) => browser.execute(script);
  const answer = () => browser.execute(() => window.__answer);
  async function respond(keys) {
    let dialogs = [];
    await browser.waitUntil(
      async () => (dialogs = (await windowsNamed(`^${title}$`)).filter((id) => id !== mainWindow)).length > 0,
      { timeout: 5000, interval: 50, timeoutMsg: 'no dialog came' },
    );
    assert.equal(dialogs.length, 1);
    await run('xdotool', ['windowfocus', '--sync', dialogs[0]]);
    await run('xdotool', ['key', '--clearmodifiers', ...keys]);
    // The page is blocked while the dialog is open: ask it nothing before it has gone.
    await browser.waitUntil(async () => (await windowsNamed(`^${title}$`)).length === 1, { timeout: 5000, interval: 50 });
  }

  await ask(() => setTimeout(() => (window.__answer = window.confirm('続けますか?')), 0));
  await respond(['Return']);
  await waitFor('the confirm answer', async () => (await answer()) === true);

  await ask(() => setTimeout(() => (window.__answer = window.prompt('名前', 'main')), 0));
  await respond(['End', 'x', 'Return']);
  await waitFor('the prompt answer', async () => (await answer()) === 'mainx');

  await ask(() => setTimeout(() => (window.__answer = window.prompt('名前', 'main')), 0));
  await respond(['Escape']);
  await waitFor('the cancelled prompt', async () => (await answer()) === null);

  await ask(() => setTimeout(() => (window.__answer = `alert ${window.alert('done') ?? 'closed'}`), 0));
  await respond(['Return']);
  await waitFor('the alert closed', async () => (await answer()) === 'alert closed');

  const { stdout } = await run('xdotool', ['search', '--name', '^JavaScript']).catch((e) => ({ stdout: e.stdout ?? '' }));
  assert.equal(stdout.trim(), '');
});

// Where the main window lies on the X screen.
async function windowGeometry() {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', mainWindow]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

// A point of the page, in CSS pixels from its top-left corner, on the X screen. The
// page lies below the window's menu bar, at the bottom of the window.
async function onScreen(x, y) {
  const at = await windowGeometry();
  const top = at.height - (await browser.execute(() => window.innerHeight));
  return [String(Math.round(at.x + x)), String(Math.round(at.y + top + y))];
}

const keys = async (...names) => {
  await run('xdotool', ['windowfocus', '--sync', mainWindow]);
  await run('xdotool', ['key', '--clearmodifiers', ...names]);
};
const lastLine = () => readFileSync(agentLog, 'utf8').trimEnd().split('\n').filter((l) => l.startsWith('line ')).at(-1);
const focusTerminal = async () => (await browser.$('.term-host-main .xterm')).click();

test('Alt+← and Alt+→ reach the agent, and each window key does one thing that the list names', async () => {
  await focusTerminal();
  await keys('alt+Left', 'alt+Right', 'w');
  await browser.keys('\uE007');
  await waitFor('the line with the word moves', async () => lastLine()?.endsWith('w'));
  assert.match(lastLine(), /^line \x1b\S+\x1b\S+w$/);

  const start = await windowGeometry();
  const snaps = [
    ['ctrl+shift+alt+Home', { x: 0, width: 960 }],
    ['ctrl+shift+alt+End', { x: 960, width: 960 }],
    ['ctrl+shift+alt+Left', { x: 0, width: 1280 }],
    ['ctrl+shift+alt+Right', { x: 640, width: 1280 }],
    ['ctrl+shift+alt+Up', { x: 0, width: 1920 }],
  ];
  try {
    for (const [key, want] of snaps) {
      await keys(key);
      await waitFor(`the window placed by ${key}`, async () => {
        const { x, width } = await windowGeometry();
        return x === want.x && width === want.width ? true : { x, width };
      }).catch((error) => assert.fail(`${key}: ${error.message}`));
    }
  } finally {
    await run('xdotool', ['windowsize', '--sync', mainWindow, String(start.width), String(start.height)]);
    await run('xdotool', ['windowmove', '--sync', mainWindow, String(start.x), String(start.y)]);
  }

  await keys('ctrl+shift+k');
  await (await browser.$('.shortcut-list').$('button*=全部のキーを見る')).click();
  await waitFor('every key', () => browser.execute(() => document.querySelector('.sc-head')?.textContent === 'すべてのショートカット'));
  const rows = await browser.execute(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.shortcut-list .sc-row')].map((r) => [
        r.querySelector('.sc-text').textContent,
        [...r.querySelectorAll('kbd')].map((k) => k.textContent).join(' '),
      ]),
    ),
  );
  await keys('ctrl+shift+k');
  assert.equal(rows['ウィンドウを左/右 半分にフィット'], 'Ctrl+Shift+Alt+Home Ctrl+Shift+Alt+End');
  assert.equal(rows['ウィンドウを左/右 2/3 にフィット'], 'Ctrl+Shift+Alt+← Ctrl+Shift+Alt+→');
  assert.equal(rows['ウィンドウを画面いっぱいに (作業領域最大化)'], 'Ctrl+Shift+Alt+↑');
  assert.equal(rows['フォーカス中の xterm を 1 ページスクロール'], 'Shift+PageUp Shift+PageDown');
  assert.equal(rows['focus 切替 (main + pins)'], 'Shift+Alt+← Shift+Alt+→');
});

test('Ctrl+Shift+G narrows the rail to what needs attention and shows it whole again', async () => {
  const filtered = () => browser.execute(() => document.querySelector('.rah-filter')?.classList.contains('on') ?? null);
  await focusTerminal();
  await keys('ctrl+shift+g');
  await waitFor('the narrowed rail', async () => (await filtered()) === true);
  await keys('ctrl+shift+g');
  await waitFor('the whole rail', async () => (await filtered()) !== true);
});

test('a selection in the terminal becomes the primary selection, and a middle click pastes it', async () => {
  const row = await browser.execute(() => {
    const rows = [...document.querySelectorAll('.term-host-main .xterm-rows > div')];
    const r = rows.find((e) => e.textContent.includes('? for shortcuts')).getBoundingClientRect();
    return { left: r.left, right: r.right, y: r.top + r.height / 2 };
  });
  await run('xdotool', [
    'mousemove', '--sync', ...(await onScreen(row.left + 1, row.y)), 'mousedown', '1',
    'mousemove', '--sync', ...(await onScreen((row.left + row.right) / 2, row.y)),
    'mousemove', '--sync', ...(await onScreen(row.right - 1, row.y)), 'mouseup', '1',
  ]);
  const primary = () => run('xclip', ['-o', '-selection', 'primary']).then((r) => r.stdout, () => '');
  await waitFor('the primary selection', async () => (await primary()).includes('? for shortcuts'));

  await setClipboard('クリップボード');
  await setClipboard('中ボタン ok', 'primary');
  await run('xdotool', ['mousemove', '--sync', ...(await onScreen((row.left + row.right) / 2, row.y)), 'click', '2']);
  await browser.keys('\uE007');
  await waitFor('the pasted line', async () => lastLine() === 'line 中ボタン ok');
});

test('a click on the empty header starts no move of the window; a held press starts one', async () => {
  const spot = await browser.execute(() => {
    const bar = document.querySelector('.topbar');
    const right = bar.querySelector('.topbar-right').getBoundingClientRect().left;
    const left = Math.max(...[...bar.children].filter((c) => !c.classList.contains('topbar-right')).map((c) => c.getBoundingClientRect().right));
    const r = bar.getBoundingClientRect();
    return { x: (left + right) / 2, y: r.top + r.height / 2 };
  });
  // A call that the window answers itself comes after the press's own call to it.
  const settled = () => invokeInPage(browser, 'plugin:window|outer_position');
  const [x, y] = (await onScreen(spot.x, spot.y)).map(Number);
  moveRequests = [];
  await run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
  await settled();
  await run('xdotool', ['mousemove', '--sync', String(x + 100), String(y + 100)]);
  await settled();
  assert.deepEqual(moveRequests, []);

  await run('xdotool', ['mousemove', '--sync', String(x), String(y), 'mousedown', '1']);
  try {
    // 8 asks for a move, with the first button, from where it was pressed.
    await waitFor('the move request', async () => moveRequests.length > 0);
    assert.deepEqual(moveRequests, [`moveresize ${x} ${y} 8 1`]);
  } finally {
    await run('xdotool', ['mouseup', '1']);
  }
});

test('a folder chooser takes a typed path and opens next time in the folder chosen', async () => {
  const chosen = path.join(k.home, 'chosen folder');
  mkdirSync(chosen, { recursive: true });
  const chooserTitle = 'フォルダを選ぶ';
  async function choose(...keyPresses) {
    await browser.execute((title) => {
      window.__chosen = undefined;
      window.__KORVANE_SHELL__.invoke('plugin:dialog|open', { directory: true, title }).then(
        (picked) => (window.__chosen = picked),
        (error) => (window.__chosen = String(error)),
      );
    }, chooserTitle);
    const [dialog] = await windowsNamed(`^${chooserTitle}$`);
    try {
      await run('xdotool', ['windowfocus', '--sync', dialog]);
      for (const press of keyPresses) await run('xdotool', press);
      return await waitFor('the chosen folder', async () => (await browser.execute(() => window.__chosen)) ?? false, 5000);
    } finally {
      const { stdout } = await run('xdotool', ['search', '--name', `^${chooserTitle}$`]).catch(() => ({ stdout: '' }));
      for (const id of stdout.trim().split('\n').filter(Boolean)) await run('xdotool', ['key', '--window', id, 'Escape']).catch(() => {});
    }
  }
  const typed = await choose(['key', 'ctrl+l'], ['type', '--delay', '20', chosen], ['key', 'Return']);
  assert.equal(typed, chosen);
  assert.equal(await choose(['key', 'alt+o']), chosen);
});
