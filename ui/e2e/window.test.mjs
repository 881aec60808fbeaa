// The real korvane under Xvfb, driven through WebKitWebDriver in its own web view.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { closeTool, dropTool, iconTool, invokeInPage, mainWindowId, menuTool, startDbus, startKorvane, xKeys } from './harness.mjs';

const title = 'Korvane - コルバネ';
const run = promisify(execFile);

// The size of the X window, as "<width>x<height>".
async function windowSize(id) {
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  return `${g.WIDTH}x${g.HEIGHT}`;
}

async function waitForSize(id, wanted) {
  let size;
  for (const end = Date.now() + 5000; (size = await windowSize(id)) !== wanted; ) {
    if (Date.now() > end) throw new Error(`the window stayed ${size}, not ${wanted}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let k;
let browser;

before(async () => {
  k = await startKorvane();
  browser = k.browser;
});

after(async () => {
  await k?.stop();
});

// A debug_log line proves a call reached the back end; one sent after the attempts
// below and seen in the log shows that their lines would have been there by then.
async function logFromPage(marker) {
  const answer = await invokeInPage(browser, 'debug_log', { msg: marker });
  assert.deepEqual(answer, { result: null });
  await k.waitForLog(`[front] ${marker}\n`);
}

test('the page loads from the embedded table with its policy and content types', async () => {
  assert.equal(await browser.getUrl(), 'korvane://localhost/index.html');
  assert.equal(await browser.getTitle(), 'Korvane - コルバネ');
  assert.equal(await (await browser.$('.topbar img.wordmark')).getAttribute('alt'), 'korvane');
  const fetched = await browser.executeAsync((done) => {
    const get = (path) =>
      fetch(path).then(async (r) => ({
        status: r.status,
        type: r.headers.get('content-type'),
        csp: r.headers.get('content-security-policy'),
        size: (await r.arrayBuffer()).byteLength,
      }));
    Promise.all([get('/korvane.svg'), get('/korvane.svg?v=2'), get('/no/such/file.js')]).then(done, (e) =>
      done({ failed: String(e) }),
    );
  });
  const [icon, iconWithQuery, missing] = fetched;
  assert.equal(icon.status, 200);
  assert.equal(icon.type, 'image/svg+xml');
  assert.match(icon.csp, /script-src 'self';/);
  assert.doesNotMatch(icon.csp, /unsafe-eval/);
  assert.deepEqual(iconWithQuery, icon);
  assert.equal(missing.status, 404);
});

test('commands go by name and answer JSON or the error text', async () => {
  assert.deepEqual(await invokeInPage(browser, 'app_channel'), { result: 'prod' });
  assert.deepEqual(await invokeInPage(browser, 'session_kil', { id: 'x' }), {
    failed: 'Command session_kil not found',
  });
  assert.deepEqual(await invokeInPage(browser, 'debug_log', {}), {
    failed: 'invalid args `msg` for command `debug_log`: command debug_log missing required key msg',
  });
  const { version } = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8'));
  assert.deepEqual(await invokeInPage(browser, 'plugin:app|version'), { result: version });
  assert.deepEqual(await invokeInPage(browser, 'plugin:window|close'), { failed: 'plugin:window|close not allowed' });
  // A build without an update host and key says so rather than finding nothing.
  assert.match((await invokeInPage(browser, 'plugin:updater|check')).failed, /^updates are not configured in this build/);
  // Replies find their own calls when many are in flight.
  const many = await browser.executeAsync((done) => {
    const calls = [];
    for (let i = 0; i < 50; i++) {
      calls.push(
        window.__KORVANE_SHELL__.invoke(i % 2 ? 'app_channel' : 'plugin:app|name').then((v) => `${i}:${v}`),
      );
    }
    Promise.all(calls).then(done);
  });
  many.forEach((entry, i) => assert.equal(entry, `${i}:${i % 2 ? 'prod' : 'korvane'}`));
});

test('an event reaches the page that listens, and only while it listens', async () => {
  const received = await browser.executeAsync((done) => {
    const shell = window.__KORVANE_SHELL__;
    const seen = [];
    const handler = shell.registerCallback((e) => seen.push(e.payload));
    shell
      .invoke('plugin:event|listen', { event: 'test://ping', handler })
      .then(() => shell.invoke('plugin:event|emit', { event: 'test://ping', payload: { b: 1, a: [2, '三'] } }))
      .then(() => shell.invoke('plugin:event|unlisten', { event: 'test://ping', eventId: handler }))
      .then(() => shell.invoke('plugin:event|emit', { event: 'test://ping', payload: 'late' }))
      .then(() => shell.invoke('app_channel'))
      .then(() => setTimeout(() => done(seen), 100));
  });
  assert.deepEqual(received, [{ b: 1, a: [2, '三'] }]);
});

test("a byte channel carries a real session's output in order", async () => {
  const lines = 20000;
  const answer = await browser.executeAsync(
    (cwd, lines, done) => {
      const shell = window.__KORVANE_SHELL__;
      const chunks = [];
      let expected = 0;
      let outOfOrder = false;
      let text = '';
      const decoder = new TextDecoder();
      const handler = shell.registerCallback(({ index, bytes }) => {
        if (index !== expected++) outOfOrder = true;
        chunks.push(bytes.length);
        text += decoder.decode(bytes, { stream: true });
        if (text.includes(`\n${lines}\r\n`)) done({ text, outOfOrder, messages: chunks.length });
      });
      shell
        .invoke('session_create', {
          args: { cwd, cols: 80, rows: 24, command: '/bin/sh', claudeArgs: ['-c', `seq 1 ${lines}; sleep 30`] },
        })
        .then((info) => shell.invoke('session_attach', { id: info.id, onOutput: `korvane-channel:${handler}` }))
        .catch((e) => done({ failed: String(e) }));
    },
    k.home,
    lines,
  );
  assert.equal(answer.failed, undefined);
  assert.equal(answer.outOfOrder, false);
  const numbers = answer.text.split('\r\n').filter(Boolean).map(Number);
  const gap = numbers.findIndex((n, i) => n !== i + 1);
  assert.equal(gap, -1, `line ${gap + 1} is ${numbers[gap]}: ${JSON.stringify(answer.text.slice(answer.text.indexOf(String(numbers[gap - 1])) - 20, answer.text.indexOf(String(numbers[gap - 1])) + 60))}`);
  assert.equal(numbers.length, lines);
  const listed = await invokeInPage(browser, 'session_list');
  assert.equal(listed.result.length, 1);
  assert.equal(listed.result[0].cwd, k.home);
});

test('an edit saved by write_text_file reads back the same bytes', async () => {
  const file = path.join(k.home, 'notes', 'メモ.md');
  mkdirSync(path.dirname(file));
  writeFileSync(file, 'old');
  const text = '\uFEFF# 見出し\r\nline with "quotes" and \\ and \u0000 and \u{1F600}\n';
  assert.deepEqual(await invokeInPage(browser, 'write_text_file', { path: file, contents: text }), { result: null });
  assert.deepEqual(readFileSync(file), Buffer.from(text, 'utf8'));
  assert.deepEqual(await invokeInPage(browser, 'read_text_file', { path: file }), { result: text });
  assert.deepEqual(readdirSync(path.dirname(file)), ['メモ.md']);
  // The setup step has written the canvas templates into the home folder.
  assert.ok(existsSync(path.join(k.home, 'korvane', 'canvases', '_template_1page.html')));
});

test('a page that goes away while its view holds a program back lets the program go on at once', async () => {
  // The page spends 300 ms on every message, so the program soon fills what the view
  // may hold untaken and waits in its write, and is far from its end when the page goes.
  const id = await browser.executeAsync((cwd, done) => {
    const shell = window.__KORVANE_SHELL__;
    let messages = 0;
    let id = null;
    const handler = shell.registerCallback(() => {
      for (const until = performance.now() + 300; performance.now() < until; );
      if (++messages === 3) done(id);
    });
    shell
      .invoke('session_create', { args: { cwd, cols: 80, rows: 24, command: 'seq', claudeArgs: ['1', '2000000'] } })
      .then((info) => {
        id = info.id;
        return shell.invoke('session_attach', { id, onOutput: `korvane-channel:${handler}` });
      })
      .catch((e) => done({ failed: String(e) }));
  }, k.home);
  assert.equal(typeof id, 'string', JSON.stringify(id));
  await browser.refresh();
  // The program ends once it can write again. Had the view outlived its page, it would
  // have held the program until the view was demoted for taking nothing, which the log
  // would tell.
  await browser.waitUntil(
    async () => (await invokeInPage(browser, 'session_list')).result.find((s) => s.id === id)?.status === 'exited',
    { timeout: 20_000 },
  );
  assert.doesNotMatch(k.log(), /took nothing/);
  assert.deepEqual(await invokeInPage(browser, 'session_kill', { id }), { result: null });
});

test('a sandboxed frame cannot reach the back end', async () => {
  await browser.execute(() => {
    const frame = document.createElement('iframe');
    frame.id = 'sandboxed';
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = '<p>sandboxed</p>';
    document.body.appendChild(frame);
  });
  await browser.waitUntil(async () => (await browser.$('#sandboxed').isExisting()));
  await browser.switchFrame(await browser.$('#sandboxed'));
  const seen = await browser.execute(() => {
    const message = '900\ndebug_log\n{"msg":"from-sandboxed-frame"}';
    parent.postMessage({ __korvaneIpc: message }, '*');
    top.postMessage({ __korvaneIpc: message }, '*');
    let parentShell = 'hidden';
    try {
      parentShell = typeof parent.__KORVANE_SHELL__;
    } catch {
      // a cross-origin parent: what we want
    }
    return {
      handler: typeof window.webkit?.messageHandlers?.korvane,
      shell: typeof window.__KORVANE_SHELL__,
      parentShell,
    };
  });
  await browser.switchFrame(null);
  assert.deepEqual(seen, { handler: 'undefined', shell: 'undefined', parentShell: 'hidden' });
  await logFromPage('after-sandboxed-frame');
  assert.doesNotMatch(k.log(), /from-sandboxed-frame/);
});

test('a page of another origin cannot reach the back end, framed or on top', async () => {
  let beacons = 0;
  const server = http.createServer((req, res) => {
    if (req.url === '/beacon') {
      beacons++;
      res.end();
      return;
    }
    res.setHeader('content-type', 'text/html');
    res.end(`<script>
      fetch('/beacon');
      const message = '901\\ndebug_log\\n{"msg":"from-foreign-page"}';
      try { window.webkit.messageHandlers.korvane.postMessage(message); } catch (e) {}
      try { parent.postMessage({ __korvaneIpc: message }, '*'); } catch (e) {}
    </script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  try {
    // A frame of another origin: data: documents have an opaque origin of their own.
    await browser.execute(() => {
      const frame = document.createElement('iframe');
      frame.id = 'foreign';
      frame.src = 'data:text/html,<p>foreign</p>';
      document.body.appendChild(frame);
    });
    await browser.switchFrame(await browser.$('#foreign'));
    const framed = await browser.execute(() => {
      parent.postMessage({ __korvaneIpc: '902\ndebug_log\n{"msg":"from-foreign-frame"}' }, '*');
      return typeof window.webkit?.messageHandlers?.korvane;
    });
    await browser.switchFrame(null);
    assert.equal(framed, 'undefined');

    // On top: the navigation is refused and our page stays.
    await browser.execute((target) => {
      window.location.href = target;
    }, url);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await browser.getUrl(), 'korvane://localhost/index.html');
    await logFromPage('after-foreign-page');
    assert.equal(beacons, 0);
    assert.doesNotMatch(k.log(), /from-foreign/);
  } finally {
    server.close();
  }
});

test('the window carries its icons', async () => {
  const { stdout } = await promisify(execFile)(iconTool, [title]);
  assert.deepEqual(stdout.trim().split('\n'), ['32x32', '128x128', '256x256']);
});

test('the window opens titled at 1280×800 and is never made smaller than 800×480', async () => {
  const id = await mainWindowId();
  const { stdout: name } = await run('xprop', ['-id', id, '_NET_WM_NAME']);
  assert.equal(name.trim(), `_NET_WM_NAME(UTF8_STRING) = "${title}"`);
  assert.equal(await windowSize(id), '1280x800');
  // A window manager keeps the user's resizing within the window's own limit...
  const { stdout: hints } = await run('xprop', ['-id', id, 'WM_NORMAL_HINTS']);
  assert.match(hints, /program specified minimum size: 800 by 480\n/);
  // ...and the window keeps a request of the page within it too.
  assert.deepEqual(await invokeInPage(browser, 'plugin:window|set_size', { width: 400, height: 300 }), { result: null });
  await waitForSize(id, '800x480');
  await invokeInPage(browser, 'plugin:window|set_size', { width: 1280, height: 800 });
  await waitForSize(id, '1280x800');
});

test('files dropped on the window reach the page with their paths, and the page stays', async () => {
  const folder = path.join(k.home, 'drop here');
  mkdirSync(folder);
  const files = [path.join(folder, 'a b.txt'), path.join(folder, 'データ#1.md')];
  for (const file of files) writeFileSync(file, 'dropped');
  await browser.execute(() => {
    const shell = window.__KORVANE_SHELL__;
    window.drags = [];
    const handler = shell.registerCallback((e) => window.drags.push(e.payload));
    return shell.invoke('plugin:event|listen', { event: 'window://drag-drop', handler });
  });
  // A file manager's list: the files, and a web link that is no local file.
  const uris = [...files.map((file) => pathToFileURL(file).href), 'https://example.com/page'];
  await promisify(execFile)(dropTool, [title, '200', '300', ...uris]);
  await browser.waitUntil(async () => (await browser.execute(() => window.drags.at(-1)?.type)) === 'drop', {
    timeout: 5000,
  });
  // Anything the shell sent after the drop (a stray "leave") would be there by now.
  await invokeInPage(browser, 'app_channel');
  const drags = await browser.execute(() => window.drags);
  assert.deepEqual(
    drags.map((d) => d.type),
    ['enter', 'over', 'drop'],
  );
  for (const drag of drags) {
    assert.deepEqual(drag.paths, files);
    // From the view's top left: the menu bar lies between it and the window's.
    assert.equal(drag.position.x, 200);
    assert.ok(drag.position.y > 240 && drag.position.y < 300, JSON.stringify(drag.position));
  }
  assert.equal(await browser.getUrl(), 'korvane://localhost/index.html');
  assert.deepEqual(await invokeInPage(browser, 'app_channel'), { result: 'prod' });
});

test('a close request reaches the interface and leaves the window open until it destroys it', async () => {
  // The interface ends one session per close request and destroys the window only on
  // a request that finds none, so the test opens the session that this request ends.
  const opened = await invokeInPage(browser, 'session_create', {
    args: { cwd: k.home, cols: 80, rows: 24, command: '/bin/sh', claudeArgs: ['-c', 'sleep 600'] },
  });
  assert.equal(opened.failed, undefined);
  // The page takes the running sessions in at start.
  await browser.refresh();
  await browser.waitUntil(
    async () =>
      await browser.execute(
        (id) => !!document.querySelector(`.rail-slot .rail-row[data-session-id="${id}"]`),
        opened.result.id,
      ),
    { timeout: 15_000 },
  );
  await browser.execute(() => {
    const shell = window.__KORVANE_SHELL__;
    window.closeRequests = [];
    const handler = shell.registerCallback((e) => window.closeRequests.push(e.payload));
    return shell.invoke('plugin:event|listen', { event: 'window://close-requested', handler });
  });
  await promisify(execFile)(closeTool, [title]);
  await browser.waitUntil(async () => (await browser.execute(() => window.closeRequests.length)) === 1, {
    timeout: 5000,
  });
  assert.deepEqual(await browser.execute(() => window.closeRequests), [null]);
  assert.equal(await browser.getUrl(), 'korvane://localhost/index.html');
  assert.deepEqual(await invokeInPage(browser, 'app_channel'), { result: 'prod' });
  await browser.executeAsync((done) => {
    done();
    setTimeout(() => window.__KORVANE_SHELL__.invoke('plugin:window|destroy'), 50);
  });
  // The program ends with its last window, and the driver's session with it.
  await browser.waitUntil(
    () => browser.getUrl().then(
      () => false,
      () => true,
    ),
    { timeout: 10_000 },
  );
});

// Whether a process has ended: gone, or a zombie whose parent has not reaped it yet.
const ended = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
};

test('the menu bar holds the product menu, Edit without Copy and View, and Quit from the keyboard ends the program', async () => {
  // The file's own window goes first, so that the keys find this one.
  await k.stop();
  // A session bus of the test's own, from which the accessibility bus starts as on a
  // desktop; without the display, so that it leaves no address of itself on the X screen
  // for the other tests' windows.
  const { DISPLAY, ...withoutDisplay } = process.env;
  const { bus, address } = await startDbus(['--session'], withoutDisplay);
  const own = await startKorvane({ env: () => ({ DBUS_SESSION_BUS_ADDRESS: address }) });
  try {
    const { stdout } = await run(menuTool, [title], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
    assert.deepEqual(
      stdout.trim().split('\n').map((line) => line.split('\t')),
      [
        ['Korvane', 'Korvane', '-', 'Hide Korvane', 'Hide Others', 'Show All', '-', 'Quit Korvane'],
        ['Edit', 'Undo', 'Redo', '-', 'Cut', 'Paste', 'Select All'],
        ['View', 'Toggle Full Screen'],
      ],
    );
    // Quit asks the page first (unsaved text): the user presses it in a window showing its
    // page, not in the moment before the page has loaded.
    await own.browser.$('.welcome-shortcut').waitForExist({ timeout: 15_000 });
    // F10 opens the first menu; up from its top is its last item.
    const pid = Number(readFileSync(path.join(own.home, 'korvane.pid'), 'utf8'));
    await xKeys('F10', 'Up', 'Return');
    for (const end = Date.now() + 10_000; !ended(pid); ) {
      if (Date.now() > end) throw new Error('korvane still runs after Quit');
      await new Promise((r) => setTimeout(r, 50));
    }
  } finally {
    await own.stop();
    bus.kill();
  }
});

test('automation is refused when the program is not started for it', async () => {
  await assert.rejects(startKorvane({ args: [], timeout: 8000 }));
});
