// The media views in the real window: the browser plugin on a loopback page, a PNG and
// a two-page PDF dropped on a viewer page (the PDF's pages rendered by the back end and
// compared with pdftoppm's rendering), and a recording through a fake ALSA device that
// the audio page lists and plays.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import { dropTool, launchFromWelcome, standInAgents, startKorvane, waitInPage, startPluginFromPicker, xClick, xKeys, xType } from './harness.mjs';

const run = promisify(execFile);
const title = 'Korvane - コルバネ';

let k;
let browser;
let server;
let base;
let workspace;
const reports = [];

// A PDF of two pages of text and ruled boxes, with a correct cross-reference table.
function makePdf() {
  let out = '%PDF-1.4\n';
  const offsets = [];
  const object = (body) => {
    offsets.push(Buffer.byteLength(out));
    out += `${offsets.length} 0 obj\n${body}\nendobj\n`;
  };
  object('<< /Type /Catalog /Pages 2 0 R >>');
  object('<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>');
  object('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  for (const [n, colour] of [
    [1, '0.8 0.1 0.1'],
    [2, '0.1 0.3 0.8'],
  ]) {
    const content = `${colour} rg 20 20 120 60 re f BT /F1 18 Tf 24 150 Td (Page ${n} of the report) Tj ET 0 0 0 RG 2 w 160 20 100 120 re S`;
    object(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents ${offsets.length + 2} 0 R >>`);
    object(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// ALSA's default device for this window: capture reads known float samples from a
// file, playback goes to the null device; no sound card or server is needed.
function fakeAudio(home) {
  const samples = Buffer.alloc(20 * 48000 * 2 * 4);
  for (let i = 0; i < samples.length / 4; i++) samples.writeFloatLE(0.25 * Math.sin(i / 20), i * 4);
  writeFileSync(path.join(home, 'in.raw'), samples);
  writeFileSync(
    path.join(home, '.asoundrc'),
    `pcm.!default { type asym playback.pcm "korvane_out" capture.pcm "korvane_in" }
pcm.korvane_out { type file slave.pcm "null" file "/dev/null" format "raw" }
pcm.korvane_in { type file slave.pcm "null" file "/dev/null" infile "${path.join(home, 'in.raw')}" format "raw" }
`,
  );
}

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/report') {
      reports.push(url.search.slice(1));
      return res.end();
    }
    const name = url.pathname.slice(1, -5);
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>${name}</title><p>${name}</p><script>fetch('/report?loaded-${name}')</script>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  k = await startKorvane({
    env: (home) => {
      fakeAudio(home);
      // A plugin of the user's own with a viewer page and an audio page.
      workspace = path.join(home, 'korvane', 'plugins', 'studio');
      mkdirSync(workspace, { recursive: true });
      const pages = [
        { id: 'v1', label: 'ビューア', file: '', type: 'viewer' },
        { id: 'a1', label: 'オーディオ', file: '', type: 'audio' },
      ];
      writeFileSync(path.join(workspace, 'pages.json'), `${JSON.stringify(pages, null, 2)}\n`);
      writeFileSync(path.join(workspace, 'state.json'), '{"view":"report"}\n');
      // A plugin of the user's, installed: its instructions make it one.
      writeFileSync(path.join(workspace, 'CLAUDE.md'), '# studio\n');
      return standInAgents(home);
    },
  });
  browser = k.browser;
  // A first session in the home folder; the others start from the new-session dialog.
  await launchFromWelcome(browser, k.home);
  await (await browser.$('.new-session-button')).waitForExist({ timeout: 15_000 });
  await browser.execute(() => {
    const shell = window.__KORVANE_SHELL__;
    window.navs = [];
    return shell.invoke('plugin:event|listen', { event: 'browser://nav', handler: shell.registerCallback((e) => window.navs.push(e.payload.url)) });
  });
});

after(async () => {
  await k?.stop();
  server?.close();
});

// A plugin's session, from the new-session picker.
const launch = (id) => startPluginFromPicker(browser, id);

// Waits until the element stays in one place for a few frames (layout animations).
async function settled(selector) {
  let last = '';
  let still = 0;
  await browser.waitUntil(
    async () => {
      const now = await browser.execute((s) => JSON.stringify(document.querySelector(s)?.getBoundingClientRect() ?? null), selector);
      still = now === last && now !== 'null' ? still + 1 : 0;
      last = now;
      return still >= 3;
    },
    { timeout: 10_000, interval: 100, timeoutMsg: `${selector} never settled` },
  );
}

const value = (selector) => browser.execute((s) => document.querySelector(s)?.value ?? null, selector);

test('the browser plugin opens a loopback page and goes back', async () => {
  await launch('browser');
  await waitInPage(browser, () => document.querySelector('.browser-stage')?.getBoundingClientRect().height > 100, 'the browser stage');
  // The native view exists once it has started loading the home page.
  await waitInPage(browser, () => window.navs.length > 0, 'the home page starting');
  const go = async (page) => {
    const field = await browser.$('.browser-url-input');
    await field.click();
    await field.setValue(`${base}/${page}.html`);
    await browser.keys('\uE007');
    await browser.waitUntil(() => reports.includes(`loaded-${page}`), { timeout: 15_000, timeoutMsg: `${page} never loaded; ${reports}` });
    assert.equal(await value('.browser-url-input'), `${base}/${page}.html`);
  };
  await go('first');
  await go('second');
  await (await browser.$('.browser-nav-btn[title="戻る"]')).click();
  await waitInPage(browser, () => document.querySelector('.browser-url-input').value.endsWith('/first.html'), 'the address after going back');
  assert.equal(await value('.browser-url-input'), `${base}/first.html`);

  // Kept on the rail in the tile view, the session's thumbnail is the page's snapshot.
  // The snapshot is taken a moment after the page shows, and the tile view takes the
  // page away: until a snapshot is there, the page is shown again for a while.
  const id = await browser.execute(() => document.querySelector('.browser-view').closest('[data-session-id]').dataset.sessionId);
  const stay = () => browser.execute((id) => document.querySelector(`.rail-slot .rail-row[data-session-id="${id}"] .rr-stay`).click(), id);
  const tiles = () => browser.execute(() => document.querySelector('.topbar .tb-tile').click());
  await stay();
  let cover = null;
  await browser.waitUntil(
    async () => {
      await tiles();
      cover = await browser.execute(() => document.querySelector('.thumb img.browser-cover')?.getAttribute('src')?.slice(0, 22) ?? null);
      if (cover) return true;
      await tiles();
      return false;
    },
    { timeout: 30_000, interval: 2500, timeoutMsg: 'the page never showed in the thumbnail' },
  );
  assert.equal(cover, 'data:image/png;base64,');
  await tiles();
  await waitInPage(browser, () => !!document.querySelector('.rail-slot'), 'the rail again', 5000);
  await stay();
});

// The pixels of two images the page reads through the back end, and how far apart.
function compareImages(a, b) {
  return browser.executeAsync(
    (a, b, done) => {
      const shell = window.__KORVANE_SHELL__;
      const load = (p) =>
        shell.invoke('read_image_data_url', { path: p }).then(
          (url) =>
            new Promise((resolve, reject) => {
              const img = new Image();
              img.onload = () => {
                const c = document.createElement('canvas');
                c.width = img.width;
                c.height = img.height;
                const g = c.getContext('2d');
                g.drawImage(img, 0, 0);
                resolve({ w: img.width, h: img.height, data: g.getImageData(0, 0, img.width, img.height).data });
              };
              img.onerror = () => reject(new Error(`not an image: ${p}`));
              img.src = url;
            }),
        );
      Promise.all([load(a), load(b)]).then(
        ([x, y]) => {
          let diff = 0;
          let far = 0;
          for (let i = 0; i < x.data.length && x.data.length === y.data.length; i++) {
            const d = Math.abs(x.data[i] - y.data[i]);
            diff += d;
            if (d > 32) far++;
          }
          done({ a: [x.w, x.h], b: [y.w, y.h], mean: diff / x.data.length, far: far / x.data.length });
        },
        (e) => done({ failed: String(e) }),
      );
    },
    a,
    b,
  );
}

test('a dropped PNG and a two-page PDF show, the pages as the reference renders them', async () => {
  const drops = path.join(k.home, 'drops');
  mkdirSync(drops, { recursive: true });
  const pdf = path.join(drops, 'report.pdf');
  writeFileSync(pdf, makePdf());
  await run('pdftoppm', ['-png', '-r', '30', '-f', '1', '-l', '1', '-singlefile', pdf, path.join(drops, 'small picture')]);
  await run('pdftoppm', ['-png', '-r', '144', pdf, path.join(drops, 'ref')]);

  await launch('studio');
  const tab = await browser.$('.media-viewer-tab');
  await tab.waitForExist({ timeout: 15_000 });
  await waitInPage(browser, () => document.querySelector('.mvt-empty-t')?.textContent === '画像 / PDF をここにドロップ', 'the empty viewer');
  const box = await browser.execute(() => {
    const r = document.querySelector('.media-viewer-tab').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  });
  // The drop lands in window coordinates; the menu bar above the page is well under the
  // half height of the tab.
  const files = [path.join(drops, 'small picture.png'), pdf];
  await run(dropTool, [title, String(box.x), String(box.y), ...files.map((f) => pathToFileURL(f).href)]);

  await waitInPage(browser, () => document.querySelectorAll('.mv-thumb').length === 3, 'three pictures in the viewer', 20_000);
  const shown = await browser.execute(() => [...document.querySelectorAll('.mv-thumb img')].map((i) => [i.alt, i.naturalWidth > 0]));
  assert.deepEqual(shown, [
    ['001_small_picture.png', true],
    ['002_report_p01.png', true],
    ['002_report_p02.png', true],
  ]);
  const folder = path.join(workspace, 'media', 'v1');
  for (const page of [1, 2]) {
    const ours = path.join(folder, `002_report_p0${page}.png`);
    const result = await compareImages(ours, path.join(drops, `ref-${page}.png`));
    assert.deepEqual(result.a, [600, 400], JSON.stringify(result));
    assert.deepEqual(result.a, result.b);
    assert.ok(result.mean < 1 && result.far < 0.002, `page ${page} differs from the reference: ${JSON.stringify(result)}`);
  }
  // The next one shows at a key press, and the count follows.
  await (await browser.$('.mv-gallery')).click();
  await browser.keys('ArrowRight');
  await waitInPage(browser, () => document.querySelector('.mv-count').textContent === '2 / 3', 'the second picture');
  // In width mode the page grows with the zoom far past the area, scrollable from its
  // left edge.
  await (await browser.$('.mv-btn=横幅に合わせる')).click();
  for (let i = 0; i < 5; i++) await (await browser.$('.mv-btn[title="拡大"]')).click();
  await waitInPage(browser, () => document.querySelector('.mv-zoom').textContent === '305%', 'the zoom at 305 %');
  const sizes = await browser.execute(() => {
    const main = document.querySelector('.mv-main');
    main.scrollLeft = 0;
    const img = document.querySelector('.mv-img').getBoundingClientRect();
    return { main: main.clientWidth, left: main.getBoundingClientRect().left, img: img.width, imgLeft: img.left, scroll: main.scrollWidth };
  });
  assert.ok(Math.abs(sizes.img - sizes.main * 3.0517578125) < 2, `picture ${JSON.stringify(sizes)}`);
  assert.ok(sizes.imgLeft >= sizes.left - 1 && sizes.scroll >= sizes.img - 1, `the left edge out of reach: ${JSON.stringify(sizes)}`);
  await (await browser.$('.mv-btn=全体表示')).click();
  // The click put the page's tab full screen; Escape leaves it.
  await browser.keys('Escape');
  await waitInPage(browser, () => document.querySelector('.tab-shell-focused') === null, 'the tab back in its place');
});

test('the first click on a thumbnail of a tab that is not full screen shows that picture', async () => {
  await waitInPage(browser, () => document.querySelector('.tab-shell') && !document.querySelector('.tab-shell-focused'), 'the tab in its place');
  const other = await browser.execute(() => [...document.querySelectorAll('.mv-rail .mv-thumb')].findIndex((t) => !t.classList.contains('sel')));
  await xClick(browser, `.mv-rail .mv-thumb:nth-child(${other + 1})`);
  await waitInPage(browser, (n) => document.querySelector('.mv-count')?.textContent === `${n} / 3`, 'the clicked picture', 5000, other + 1);
  // The press still puts the tab full screen, once the click has landed.
  await waitInPage(browser, () => document.querySelector('.tab-shell-focused') !== null, 'the tab full screen', 5000);
  await xKeys('Escape');
  await waitInPage(browser, () => document.querySelector('.tab-shell-focused') === null, 'the tab back in its place', 5000);
});

test('a recording through the fake input is saved as a WAV that the audio page lists and plays', async () => {
  await (await browser.$('.plugin-tab*=オーディオ')).click();
  const head = await browser.$('.rec-head');
  await head.waitForExist({ timeout: 10_000 });
  // A press in the tab puts it full screen; the clicks below wait for it to settle.
  await (await browser.$('.audio-tab .mvt-empty')).click();
  await waitInPage(browser, () => document.querySelector('.tab-shell-focused') !== null, 'the tab full screen');
  await settled('.rec-head');
  await head.click();
  await (await browser.$('button=オーディオ入力を有効化')).click();
  const start = await browser.$('.rec-start');
  await start.waitForExist({ timeout: 10_000 }).catch(async () => {
    throw new Error(`the input did not open: ${await browser.execute(() => document.querySelector('.rec-error')?.textContent)}\n${k.log()}`);
  });
  await waitInPage(browser, () => parseFloat(document.querySelector('.rec-meter-fill').style.width) > 0, 'the level meter moving');
  await settled('.rec-start');
  await start.click();

  // The null device behind the fake input has no clock: it delivers samples as fast as
  // they are taken, so a moment's recording already holds many seconds of sound.
  const stop = await browser.$('.rec-stop');
  await stop.waitForExist({ timeout: 10_000 });
  await stop.click();

  await waitInPage(browser, () => /^1\. rec-\d{8}-\d{6}\.wav$/.test(document.querySelector('.audio-item-name')?.textContent ?? ''), 'the recording in the list', 15_000).catch(async (e) => {
    const seen = await browser.execute(() => [document.querySelector('.rec-body')?.textContent, document.querySelector('[role="alertdialog"], .page-dialog, .modal')?.textContent]);
    throw new Error(`${e.message}; panel and dialog: ${JSON.stringify(seen)}`);
  });
  const folder = path.join(workspace, 'media_audio', 'a1');
  const saved = readdirSync(folder).filter((f) => f.endsWith('.wav'));
  assert.equal(saved.length, 1);
  // The input's sine at a quarter of full scale, as 16-bit samples.
  const wav = readFileSync(path.join(folder, saved[0]));
  assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
  let peak = 0;
  for (let at = 44; at + 1 < wav.length; at += 2) peak = Math.max(peak, Math.abs(wav.readInt16LE(at)));
  assert.ok(wav.length > 44 && peak > 6000 && peak <= 8192, `${wav.length} bytes, peak ${peak}`);
  await waitInPage(browser, () => (document.querySelectorAll('.audio-row .audio-time')[1]?.textContent ?? '0:00') !== '0:00', 'its duration in the player', 20_000);

  // The recording may last a fraction of a second: its playing is watched for in the
  // list and on the button from before the click.
  await browser.execute(() => {
    window.sawPlaying = false;
    const look = () => {
      if (document.querySelector('.audio-item.playing') && document.querySelector('.audio-play')?.textContent === '❚❚') window.sawPlaying = true;
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await (await browser.$('.audio-play')).click();
  await waitInPage(browser, () => window.sawPlaying, 'the recording playing');

  await (await browser.$('button=入力をオフ')).click();
  await (await browser.$('button=オーディオ入力を有効化')).waitForExist({ timeout: 5_000 });

  // Escape in the name field cancels the rename.
  await xClick(browser, '.audio-name');
  await waitInPage(browser, () => document.activeElement?.classList.contains('audio-name-edit'), 'the name field');
  await xType('x');
  await xKeys('Escape');
  await waitInPage(browser, () => !document.querySelector('.audio-name-edit'), 'the name field gone', 5000);
  // A rename would show within moments; for two seconds nothing moves.
  const end = Date.now() + 2000;
  while (Date.now() < end) {
    assert.deepEqual(readdirSync(folder).filter((f) => f.endsWith('.wav')), saved);
    await new Promise((r) => setTimeout(r, 100));
  }
  // A second take, dropped on the page. A click on the take that is not loaded selects
  // and loads it; Escape in the rename field renames nothing.
  const drops = path.join(k.home, 'drops');
  const dropped = path.join(drops, 'second take.wav');
  writeFileSync(dropped, wav);
  const box = await browser.execute(() => {
    const r = document.querySelector('.audio-list').getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 10) };
  });
  await run(dropTool, [title, String(box.x), String(box.y), pathToFileURL(dropped).href]);
  await waitInPage(browser, () => document.querySelectorAll('.audio-item').length === 2, 'the dropped take in the list', 15_000);
  const other = await browser.execute(() => [...document.querySelectorAll('.audio-item')].findIndex((e) => !e.classList.contains('sel')));
  const otherName = readdirSync(folder).filter((f) => f.endsWith('.wav')).sort()[other];
  await browser.execute((i) => document.querySelectorAll('.audio-item')[i].click(), other);
  const chosen = await waitInPage(
    browser,
    (i) => document.querySelectorAll('.audio-item')[i].classList.contains('sel') && document.querySelector('.audio-name')?.textContent,
    'the other take chosen',
    10_000,
    other,
  );
  assert.equal(chosen, otherName);
  const takes = readdirSync(folder).filter((f) => f.endsWith('.wav')).sort();
  await (await browser.$('.audio-name')).click();
  await (await browser.$('.audio-name-edit')).waitForExist({ timeout: 5000 });
  await browser.keys(['x', 'y', 'Escape']);
  await waitInPage(browser, () => !document.querySelector('.audio-name-edit'), 'the rename field gone', 5000);
  assert.deepEqual(readdirSync(folder).filter((f) => f.endsWith('.wav')).sort(), takes);
});
