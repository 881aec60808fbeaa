// The header's tools in the real window: the settings drawer opened from its shortcut
// and kept across a reload, the pairing QR code read back as a phone would read it, and
// a stand-in agent left waiting for the user raising the stall pill and one desktop
// notification on a private notification service. One window serves every test.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { fixturesDir, invokeInPage, launchFromWelcome, standInAgents, startDbus, startKorvane, waitInPage as waitInPageOf, xClick, xKeys, xType } from './harness.mjs';

let k;
let browser;
let bus;
let service;
const busDir = mkdtempSync(path.join(os.tmpdir(), 'korvane-bus-'));
const notifyLog = path.join(busDir, 'notify.log');

// A session bus of the test's own, with no service folders: only the stand-in answers
// for the notification service.
async function startBus() {
  const config = path.join(busDir, 'bus.conf');
  writeFileSync(
    config,
    `<busconfig><type>session</type><listen>unix:tmpdir=${busDir}</listen>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>',
  );
  let address;
  ({ bus, address } = await startDbus([`--config-file=${config}`]));
  service = spawn(path.join(fixturesDir, 'notification_service'), [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, KORVANE_FAKE_NOTIFY_LOG: notifyLog },
    stdio: 'ignore',
  });
  const end = Date.now() + 10_000;
  while (!(existsSync(notifyLog) && readFileSync(notifyLog, 'utf8').includes('"ready"'))) {
    if (Date.now() > end) throw new Error('the stand-in notification service did not start');
    await new Promise((r) => setTimeout(r, 50));
  }
  return address;
}

const notifications = () =>
  readFileSync(notifyLog, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((n) => !n.ready);

before(async () => {
  const address = await startBus();
  k = await startKorvane({
    env: (home) => ({ ...standInAgents(home), DBUS_SESSION_BUS_ADDRESS: address, KORVANE_FAKE_NOTIFY_LOG: notifyLog }),
  });
  browser = k.browser;
});

after(async () => {
  await k?.stop();
  for (const child of [service, bus]) child?.kill();
});

const waitInPage = (...args) => waitInPageOf(browser, ...args);

test('Ctrl+Shift+K opens the drawer; a setting changed there holds after a reload', async () => {
  await (await browser.$('.welcome-screen')).waitForExist({ timeout: 15_000 });
  // A text field keeps its own keys; the shortcut is the page's.
  await browser.execute(() => document.activeElement?.blur());
  await browser.keys(['Control', 'Shift', 'k']);
  await browser.keys(['Control', 'Shift']);
  await waitInPage(() => document.querySelector('.drawer.open .shortcut-list') !== null, 'the drawer');
  await (await browser.$('.topbar .tb-settings')).click();
  await waitInPage(() => document.querySelector('.drawer.open .drawer-title')?.textContent === '設定', 'the settings');
  // The handle on the drawer's left edge sets its width, within 240 to 800 px.
  const drawerWidth = () => browser.execute(() => Math.round(document.querySelector('.drawer.open').getBoundingClientRect().width));
  const innerWidth = await browser.execute(() => window.innerWidth);
  const drag = (from, to) =>
    browser.action('pointer').move({ x: from, y: 400 }).down().move({ x: to, y: 400, duration: 100 }).up().perform();
  assert.equal(await drawerWidth(), 380);
  await drag(innerWidth - 380, 5);
  assert.equal(await drawerWidth(), 800);
  await drag(innerWidth - 800, innerWidth - 2);
  assert.equal(await drawerWidth(), 240);
  assert.equal(await browser.execute(() => document.body.classList.contains('resizing')), false);
  await drag(innerWidth - 240, innerWidth - 420);
  assert.equal(await drawerWidth(), 420);
  const light = await (await browser.$('.drawer .settings-appearance')).$('button=ライト');
  await light.click();
  await waitInPage(() => document.documentElement.dataset.theme === 'light', 'the light scheme');
  await (await browser.$('.drawer .font-larger')).click();
  assert.equal(await (await browser.$('.drawer .settings-font .settings-value')).getText(), '14px');

  await browser.refresh();
  await (await browser.$('.welcome-screen')).waitForExist({ timeout: 15_000 });
  assert.equal(await browser.execute(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await browser.execute(() => document.querySelector('.drawer.open')), null);
  await (await browser.$('.topbar .tb-settings')).click();
  const active = await waitInPage(
    () => {
      const active = [...document.querySelectorAll('.drawer.open .choice-row button.active')].map((b) => b.textContent);
      return active.length === 4 && active;
    },
    'the settings again',
  );
  assert.deepEqual(active, ['Claude Code', 'ライト', '毎回キャンバスで出す (既定)', 'このコンピューターの中だけ (既定)']);
  // This build has no analytics endpoint: it offers no choice of sending, and says so.
  assert.equal(
    await browser.execute(() => document.querySelector('.drawer.open .settings-privacy')?.textContent),
    'プライバシー — 利用状況の送信このビルドには送信先が設定されていないので、利用状況は何も送信しない。',
  );
  // The drawer is taller than the window now; the user scrolls down to the font size.
  // The drawer slides in; its text reads once it has come to rest in sight.
  const fontValue = await browser.$('.drawer .settings-font .settings-value');
  await fontValue.scrollIntoView();
  let shown;
  await browser
    .waitUntil(async () => (shown = await fontValue.getText()) === '14px', { timeout: 5000, interval: 100 })
    .catch(() => assert.fail(`the font size reads ${JSON.stringify(shown)} after the reload, not 14px`));
});

test('the pairing view shows a QR code that reads as the pairing link', async () => {
  await (await browser.$('.topbar .tb-pairing')).click();
  const qr = await browser.$('.drawer.open .pairing-qr canvas');
  await qr.waitForExist({ timeout: 10_000 });
  const pairing = (await invokeInPage(browser, 'mobile_pairing')).result;
  assert.ok(pairing.hosts.length > 0, JSON.stringify(pairing));
  const chosen = Math.max(0, pairing.hosts.findIndex((h) => h.roams));
  const host = pairing.hosts[chosen];
  assert.equal(await (await browser.$('.drawer .pairing-hosts button.active')).getText(), host.label);
  assert.equal(await (await browser.$('.drawer .pairing-addr')).getText(), `${host.addr}:${pairing.port}`);

  // Read from the window's own pixels, white border included, as a camera would.
  const shot = PNG.sync.read(Buffer.from(await (await browser.$('.drawer .pairing-qr')).takeScreenshot(), 'base64'));
  const code = jsQR(new Uint8ClampedArray(shot.data), shot.width, shot.height);
  assert.ok(code, `no QR code found in a ${shot.width}x${shot.height} picture`);
  assert.equal(code.data, `korvane://connect?host=${host.addr}&port=${pairing.port}&token=${pairing.token}`);
  // The link-styled button brings the settings back in the same drawer.
  await (await browser.$('.drawer .link-button')).click();
  await waitInPage(() => document.querySelector('.drawer.open .drawer-title')?.textContent === '設定', 'the settings');
  await browser.keys(['Escape']);
  await waitInPage(() => !document.querySelector('.drawer.open'), 'the drawer closed', 5000);
});

test('Escape in the rename field of a learned image cancels the rename and leaves the settings open', async () => {
  const picture = new PNG({ width: 24, height: 16 });
  picture.data.fill(200);
  const file = path.join(k.home, 'button.png');
  writeFileSync(file, PNG.sync.write(picture));
  assert.deepEqual((await invokeInPage(browser, 'vision_learn_image', { name: 'ボタン', path: file })).failed, undefined);
  await xClick(browser, '.topbar .tb-settings');
  const rename = '.vl-card[data-name="ボタン"] .vl-card-body > .vl-row button:nth-child(2)';
  await waitInPage((s) => document.querySelector(s)?.textContent === '名前変更', 'the learned image', 15_000, rename);
  await browser.execute((s) => document.querySelector(s).scrollIntoView({ block: 'center' }), rename);
  await xClick(browser, rename);
  await waitInPage(() => document.activeElement?.classList.contains('vl-rename'), 'the rename field');
  await xType('x');
  await waitInPage(() => document.querySelector('.vl-rename')?.value === 'ボタンx', 'the typed name');
  await xKeys('Escape');
  await waitInPage(() => !document.querySelector('.vl-rename'), 'the rename cancelled', 5000);
  assert.ok(await browser.execute(() => !!document.querySelector('.drawer.open .vl-card[data-name="ボタン"]')), 'the settings closed with the rename');
  // The next Escape, typed outside any field, closes the drawer.
  await xKeys('Escape');
  await waitInPage(() => !document.querySelector('.drawer.open'), 'the drawer closed', 5000);
  const names = (await invokeInPage(browser, 'vision_list_learned')).result;
  assert.ok(JSON.stringify(names).includes('"ボタン"') && !JSON.stringify(names).includes('ボタンx'), JSON.stringify(names));
});

test('a stand-in agent left waiting for the user raises the stall pill and one notification', async () => {
  await launchFromWelcome(browser, k.home);
  const [lead] = await waitInPage(() => {
    const rows = [...document.querySelectorAll('.rail-slot .rail-row')];
    return rows.length === 1 && rows[0].dataset.status === 'awaiting-input' && [rows[0].dataset.sessionId];
  }, 'the first session awaiting input');
  // A second session becomes main, so the first one is out of the user's sight.
  assert.deepEqual(await invokeInPage(browser, 'session_write', { id: lead, data: ':mcp session_spawn {"label":"other"}\r', inputOrigin: 'system' }), { result: null });
  const other = await waitInPage(
    (lead) => document.querySelector(`.rail-slot .rail-row:not([data-session-id="${lead}"])`)?.dataset.sessionId,
    'the second session',
    15_000,
    lead,
  );
  await (await browser.$(`.rail-slot .rail-row[data-session-id="${other}"]`)).click();
  await waitInPage((id) => document.querySelector('.session-card.role-main')?.dataset.sessionId === id, 'the second session as main', 5000, other);

  // The user asks for something that needs their approval; then the agent falls silent.
  assert.deepEqual(await invokeInPage(browser, 'session_write', { id: lead, data: ':approval Bash\r', inputOrigin: 'human' }), { result: null });
  await waitInPage((id) => document.querySelector(`.rail-row[data-session-id="${id}"]`)?.dataset.status === 'awaiting-approval', 'the approval', 10_000, lead);
  const label = await browser.execute((id) => document.querySelector(`.rail-row[data-session-id="${id}"] .rr-label`).textContent, lead);

  // Let one check see it, then move the page's clock past the three minutes.
  await new Promise((r) => setTimeout(r, 21_000));
  assert.equal(await browser.execute(() => document.querySelector('.stall-pill')), null);
  await browser.execute(() => {
    const real = Date.now.bind(Date);
    Date.now = () => real() + 200_000;
  });
  const pill = await waitInPage(
    () => {
      const el = document.querySelector('.stall-pill');
      return el && { text: el.textContent, human: el.classList.contains('is-human'), title: el.getAttribute('title') ?? el.getAttribute('data-tip') };
    },
    'the stall pill',
    25_000,
  );
  assert.deepEqual(pill, { text: label, human: true, title: `${label} — あなたの判断待ち\n\nクリックで先頭のセッションを開く` });
  const stalls = () => notifications().filter((n) => n.summary.endsWith('あなたの判断待ち'));
  await browser.waitUntil(async () => stalls().length > 0, { timeout: 5000 });
  assert.deepEqual(stalls(), [
    { app: 'Korvane', summary: `${label} — あなたの判断待ち`, body: 'あなたの指示の承認待ち (Bash)', hints: { 'sound-name': 'message-new-instant' } },
  ]);
  // The next check sends nothing more for the same wait.
  await new Promise((r) => setTimeout(r, 21_000));
  assert.equal(stalls().length, 1);

  await (await browser.$('.stall-pill')).click();
  await waitInPage((id) => document.querySelector('.session-card.role-main')?.dataset.sessionId === id, 'the stuck session as main', 5000, lead);
});

test('tools that no longer fit fold into the menu, rightmost first, and come back', async () => {
  const tools = () =>
    browser.execute(() => ({
      shown: [...document.querySelectorAll('.overflow-bar > .ob-item button')].map((b) => b.className),
      more: document.querySelector('.ob-more')?.getAttribute('aria-label') ?? null,
    }));
  const wide = await tools();
  assert.equal(wide.more, null);
  assert.ok(wide.shown.length >= 4, JSON.stringify(wide));
  // The window is at its narrowest already; a long readout beside the tools leaves them
  // the room of about three buttons.
  const squeeze = (room) =>
    browser.execute((room) => {
      const readout = document.querySelector('.usage-readout');
      const bar = document.querySelector('.overflow-bar');
      if (room === null) return void (readout.style.minWidth = '');
      let free = bar.parentElement.clientWidth;
      for (const child of bar.parentElement.children) if (child !== bar) free -= child.getBoundingClientRect().width + 10;
      readout.style.minWidth = `${readout.getBoundingClientRect().width + free - room}px`;
    }, room);
  await squeeze(130);
  const narrow = await waitInPage(
    () => document.querySelector('.ob-more') && [...document.querySelectorAll('.overflow-bar > .ob-item button')].map((b) => b.className),
    'the more button',
  );
  assert.ok(narrow.length > 0 && narrow.length < wide.shown.length, JSON.stringify({ narrow, wide }));
  assert.deepEqual(narrow, wide.shown.slice(0, narrow.length));
  assert.equal(await (await browser.$('.ob-more')).getAttribute('title'), `あと ${wide.shown.length - narrow.length} 個 (入り切らないぶん)`);
  await (await browser.$('.ob-more')).click();
  const folded = await waitInPage(() => [...document.querySelectorAll('.ob-menu .ob-menu-item button')].map((b) => b.className), 'the menu');
  assert.deepEqual(folded, wide.shown.slice(narrow.length));
  const menuClosed = () => document.querySelector('.ob-menu')?.hidden ?? true;
  // A tool opened from the menu lives on when a press inside its dialog closes the menu.
  assert.ok(folded.some((c) => c.split(' ').includes('tb-memory')), JSON.stringify(folded));
  await xClick(browser, '.ob-menu .tb-memory');
  await waitInPage(() => !!document.querySelector('.mh-dialog'), 'the memory hub');
  await xClick(browser, '.mh-dialog .mh-head');
  await waitInPage(menuClosed, 'the menu closed by the press in the hub', 5000);
  assert.ok(await browser.execute(() => !!document.querySelector('.mh-dialog')), 'the memory hub went with the menu');
  await xKeys('Escape');
  await waitInPage(() => !document.querySelector('.mh-dialog'), 'the memory hub closed', 5000);
  // A press elsewhere closes the menu.
  await (await browser.$('.ob-more')).click();
  await waitInPage(() => document.querySelector('.ob-menu')?.hidden === false, 'the menu again', 5000);
  await (await browser.$('.version-info')).click();
  await waitInPage(menuClosed, 'the menu closed', 5000);
  await squeeze(null);
  await waitInPage(() => !document.querySelector('.ob-more'), 'every tool back in the bar');
  assert.deepEqual((await tools()).shown, wide.shown);
});
