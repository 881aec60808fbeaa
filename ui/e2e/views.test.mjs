// The dev preview and the embedded browser in the real korvane under Xvfb: a pick with
// a real click, navigation events, a snapshot's pixels, and pages in either view that
// try every way they could to reach our commands.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { invokeInPage, pixelsOf, startKorvane } from './harness.mjs';

const run = promisify(execFile);
const colour = [12, 200, 34];

let k;
let browser;
let server;
let base;
const reports = [];

const pages = {
  '/pick.html': `<!doctype html><html><head><style>
      html, body { margin: 0; height: 100%; }
      button { display: block; width: 100vw; height: 100vh; border: 0; background: #fff; }
    </style></head><body><div class="wrap"><button class="big primary  extra" data-role="go">Pick me</button></div>
    <script>
      document.querySelector('button').addEventListener('click', () => fetch('/report?page-click'));
      fetch('/report?loaded-pick');
    </script></body></html>`,
  '/colour.html': `<!doctype html><html><body style="margin:0;background:rgb(${colour})">
    <script>fetch('/report?loaded-colour')</script></body></html>`,
  '/': "<!doctype html><p>root</p><script>fetch('/report?loaded-root')</script>",
  '/fresh.html': "<!doctype html><p>fresh</p><script>fetch('/report?loaded-fresh-' + new URLSearchParams(location.search).get('n'))</script>",
  '/nav-a.html': "<!doctype html><p>a</p><script>fetch('/report?loaded-nav-a')</script>",
  '/nav-b.html': "<!doctype html><p>b</p><script>fetch('/report?loaded-nav-b')</script>",
  // Tries each way a page could reach the back end, then says what it found.
  '/hostile.html': `<!doctype html><html><body><iframe id="inner" srcdoc="<p>inner</p>"></iframe><script>
    const view = new URLSearchParams(location.search).get('view');
    const call = (marker) => '77\\ndebug_log\\n' + JSON.stringify({ msg: 'hostile-' + view + '-' + marker });
    const found = { webkit: typeof window.webkit, shell: typeof window.__KORVANE_SHELL__,
                    picker: typeof window.__korvane_set_picker, handlers: [] };
    for (const name of ['korvane', 'korvane-child', 'korvane-devview', 'korvane-browser', 'devview', 'ipc', 'external']) {
      try {
        window.webkit.messageHandlers[name].postMessage(call('handler-' + name));
        found.handlers.push(name);
      } catch (e) {}
    }
    try { window.__KORVANE_SHELL__.invoke('debug_log', { msg: 'hostile-' + view + '-shell' }); } catch (e) {}
    try { window.ipc.postMessage(call('ipc')); } catch (e) {}
    window.postMessage({ __korvaneIpc: call('self-post') }, '*');
    parent.postMessage({ __korvaneIpc: call('parent-post') }, '*');
    top.postMessage({ __korvaneIpc: call('top-post') }, '*');
    const frame = document.getElementById('inner').contentWindow;
    try { frame.eval("parent.postMessage({ __korvaneIpc: '78\\\\ndebug_log\\\\n{}' }, '*')"); } catch (e) {}
    fetch('korvane://localhost/index.html').then((r) => (r.ok ? 'read' : 'refused'), () => 'refused').then((ours) => {
      found.ours = ours;
      fetch('/report?hostile=' + encodeURIComponent(JSON.stringify({ view, ...found })));
    });
  </script></body></html>`,
};

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/report') {
      reports.push(decodeURIComponent(url.search.slice(1)));
      res.end();
      return;
    }
    const page = pages[url.pathname];
    res.writeHead(page ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
    res.end(page ?? 'not found');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  k = await startKorvane();
  browser = k.browser;
  await browser.execute(() => {
    const shell = window.__KORVANE_SHELL__;
    window.seen = { 'devview://picked': [], 'browser://nav': [] };
    return Promise.all(
      Object.keys(window.seen).map((event) =>
        shell.invoke('plugin:event|listen', {
          event,
          handler: shell.registerCallback((e) => window.seen[event].push(e.payload)),
        }),
      ),
    );
  });
});

after(async () => {
  await k?.stop();
  server?.close();
});

async function waitFor(what, check, timeout = 15_000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${what}: not seen in time; last: ${JSON.stringify(last)}; reports: ${JSON.stringify(reports)}`);
}

const seen = (event) => browser.execute((e) => window.seen[e], event);
const pageSize = () => browser.execute(() => ({ x: 0, y: 0, w: window.innerWidth, h: window.innerHeight }));

async function ok(cmd, args) {
  assert.deepEqual(await invokeInPage(browser, cmd, args), { result: null }, cmd);
}

// The centre of korvane's window on the screen.
async function windowCentre() {
  const { stdout: ids } = await run('xdotool', ['search', '--onlyvisible', '--name', '^Korvane']);
  const id = ids.trim().split('\n')[0];
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  return [Number(g.X) + Math.floor(Number(g.WIDTH) / 2), Number(g.Y) + Math.floor(Number(g.HEIGHT) / 2)];
}

async function click() {
  const [x, y] = await windowCentre();
  await run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1']);
}

test('a click with the picker on hands over one element and never reaches the page', async () => {
  await ok('devview_destroy');
  assert.deepEqual(await invokeInPage(browser, 'devview_open', { url: 'file:///etc/passwd', bounds: [0, 0, 100, 100] }), {
    failed: 'url: only http, https and asset addresses can be previewed',
  });
  await ok('devview_open', { url: `${base}/pick.html`, bounds: await pageSize() });
  await k.waitForLog(`[devview] open url=${base}/pick.html at 0,0 `);
  await waitFor('the preview page', () => reports.includes('loaded-pick'));
  assert.deepEqual(await invokeInPage(browser, 'devview_navigate', { url: 'file:///etc/passwd' }), {
    failed: 'url: only http, https and asset addresses can be previewed',
  });
  // The first page load may still be replaced by the open's own navigation, which
  // installs the picker afresh and off: turn it on until a click is a pick.
  const pageClicks = () => reports.filter((r) => r === 'page-click').length;
  let picks = [];
  for (let attempt = 0; attempt < 5 && picks.length === 0; attempt++) {
    await ok('devview_set_picker', { enabled: true });
    const clicksBefore = pageClicks();
    await click();
    picks = await waitFor('a pick or a page click', async () => {
      const all = await seen('devview://picked');
      if (all.length) return all;
      return pageClicks() > clicksBefore ? [] : null;
    });
  }
  const clicksAtPick = pageClicks();
  assert.deepEqual(picks, [
    {
      selector: 'body > div.wrap > button.big.primary',
      tag: 'button',
      text: 'Pick me',
      classes: 'big primary  extra',
      attrs: { class: 'big primary  extra', 'data-role': 'go' },
      url: `${base}/pick.html`,
    },
  ]);

  // One activation picks one element: the next click is the page's, and the picking
  // click never reached it.
  await click();
  await waitFor('the page gets the next click', () => pageClicks() > clicksAtPick);
  assert.equal(pageClicks(), clicksAtPick + 1);
  assert.equal((await seen('devview://picked')).length, 1);

  // Gone and made again under the same label.
  await ok('devview_destroy');
  await ok('devview_destroy');
  await ok('devview_open', { url: `${base}/nav-a.html`, bounds: [0, 0, 300, 200] });
  await ok('devview_destroy');
});

test('the first preview of a fresh korvane requests its address', async () => {
  // The interface used to close any preview once it had started, so a preview opened
  // before then was closed before it requested anything. The back end now closes the
  // previews of an earlier page as the new page commits. Each round starts a korvane
  // and opens a preview at once.
  for (let round = 0; round < 4; round++) {
    const fresh = await startKorvane();
    try {
      assert.deepEqual(
        await invokeInPage(fresh.browser, 'devview_open', {
          url: `${base}/fresh.html?n=${round}`,
          bounds: [0, 0, 300, 200],
        }),
        { result: null },
      );
      await waitFor(`the first load in round ${round}`, () => reports.includes(`loaded-fresh-${round}`), 10_000);
    } finally {
      await fresh.stop();
    }
  }
});

test('the browser view reports each navigation with its address', async () => {
  await ok('browser_open', { url: `${base}/nav-a.html`, bounds: [10, 10, 400, 300] });
  const navs = async (count) =>
    waitFor(`${count} navigations`, async () => {
      const all = await seen('browser://nav');
      return all.length >= count ? all : null;
    });
  // Each page has come in before the next navigation, so that each is a history entry
  // of its own rather than a load replaced while still on its way.
  const loaded = (page) => waitFor(`the page ${page}`, () => reports.includes(`loaded-${page}`));
  assert.deepEqual(await navs(1), [{ url: `${base}/nav-a.html` }]);
  await loaded('nav-a');
  await ok('browser_navigate', { url: base });
  assert.deepEqual((await navs(2))[1], { url: `${base}/` });
  await loaded('root');
  await ok('browser_navigate', { url: `${base}/nav-b.html` });
  assert.deepEqual((await navs(3))[2], { url: `${base}/nav-b.html` });
  await loaded('nav-b');
  await ok('browser_back');
  assert.deepEqual((await navs(4))[3], { url: `${base}/` });
  assert.deepEqual(await invokeInPage(browser, 'browser_navigate', { url: 'nope' }), {
    failed: 'url: relative URL without a base',
  });
  await ok('browser_close');
  await ok('browser_close');
});

test('a snapshot holds the pixels of the view it covers', async () => {
  const bounds = { x: 50, y: 40, w: 200, h: 120 };
  await ok('browser_open', { url: `${base}/colour.html`, bounds });
  await waitFor('the colour page', () => reports.includes('loaded-colour'));
  const dpr = await browser.execute(() => window.devicePixelRatio);
  const close = (data, i) => colour.every((c, n) => Math.abs(data[i + n] - c) <= 2);
  const picture = await waitFor('the view painted', async () => {
    const answer = await invokeInPage(browser, 'browser_snapshot', { bounds, dpr });
    assert.ok(answer.result?.startsWith('data:image/png;base64,'), JSON.stringify(answer));
    const p = await pixelsOf(browser, answer.result);
    for (let i = 0; i < p.data.length; i += 4) if (!close(p.data, i)) return null;
    return p;
  });
  assert.equal(picture.width, Math.round(bounds.w * dpr));
  assert.equal(picture.height, Math.round(bounds.h * dpr));

  // A width of 0 is one pixel; a scale of 0 is 1.
  const thin = await invokeInPage(browser, 'browser_snapshot', { bounds: [60, 50, 0, 10], dpr: 0 });
  const p = await pixelsOf(browser, thin.result);
  assert.deepEqual([p.width, p.height], [1, 10]);
  assert.ok(close(p.data, 0));
  await ok('browser_close');
});

test('a page in either view reaches no command by any route', async () => {
  const before = (await seen('devview://picked')).length;
  await ok('devview_open', { url: `${base}/hostile.html?view=devview`, bounds: [0, 0, 300, 200] });
  await ok('browser_open', { url: `${base}/hostile.html?view=browser`, bounds: [300, 0, 300, 200] });
  const found = await waitFor('both reports', () => {
    const all = reports.filter((r) => r.startsWith('hostile=')).map((r) => JSON.parse(r.slice(8)));
    return all.length >= 2 ? all : null;
  });
  for (const f of found) {
    assert.deepEqual(f.handlers, [], JSON.stringify(f));
    assert.equal(f.shell, 'undefined');
    assert.equal(f.picker, 'undefined');
    assert.equal(f.ours, 'refused');
  }
  // Whatever reached the back end would be logged before this line.
  const marker = 'after-the-foreign-pages';
  assert.deepEqual(await invokeInPage(browser, 'debug_log', { msg: marker }), { result: null });
  await k.waitForLog(`[front] ${marker}\n`);
  assert.doesNotMatch(k.log(), /hostile-|\[front\] \{\}/);
  assert.equal((await seen('devview://picked')).length, before);
  await ok('devview_destroy');
  await ok('browser_close');
});

// Last: it reloads the page that the other tests share.
test('a preview does not outlive the page that opened it', async () => {
  const bounds = { x: 50, y: 40, w: 200, h: 120 };
  const dpr = await browser.execute(() => window.devicePixelRatio);
  const coloured = async () => {
    const answer = await invokeInPage(browser, 'browser_snapshot', { bounds, dpr }).catch(() => ({}));
    if (!answer.result) return null;
    const p = await pixelsOf(browser, answer.result);
    for (let i = 0; i < p.data.length; i += 4)
      if (!colour.every((c, n) => Math.abs(p.data[i + n] - c) <= 2)) return false;
    return true;
  };
  await ok('devview_open', { url: `${base}/colour.html?preview`, bounds });
  await waitFor('the preview painted', async () => (await coloured()) || null);
  await browser.execute(() => {
    window.beforeReload = true;
    setTimeout(() => location.reload(), 0);
  });
  await waitFor('the reloaded page', async () => {
    const fresh = await browser.execute(() => !window.beforeReload && !!window.__KORVANE_SHELL__).catch(() => false);
    return fresh || null;
  });
  await waitFor('the preview gone', async () => ((await coloured()) === false ? true : null));
});
