// Starts WebKitWebDriver and, through it, the real korvane in automation mode; keeps
// everything korvane writes to standard error so tests can look for its log lines.

import { execFile, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { remote } from 'webdriverio';

export const buildDir = process.env.KORVANE_BUILD_DIR
  ? path.resolve(process.env.KORVANE_BUILD_DIR)
  : path.resolve(import.meta.dirname, '../../build');
export const korvaneBin = path.join(buildDir, 'korvane');
export const closeTool = path.join(buildDir, 'send_close_request');
export const dropTool = path.join(buildDir, 'drop_files');
export const iconTool = path.join(buildDir, 'window_icon_sizes');
export const menuTool = path.join(buildDir, 'menu_bar_items');
export const moveRecorder = path.join(buildDir, 'moveresize_recorder');
export const fixturesDir = path.join(buildDir, 'fixtures');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// A D-Bus daemon of the test's own, started with `args` (the session bus's own
// configuration, or a file of the test's) in `env`; answers the process and its address.
export async function startDbus(args, env = process.env) {
  const bus = spawn('dbus-daemon', [...args, '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  return { bus, address };
}

// A home whose user has been through the first run: korvane_mcp is registered with
// claude and the memory onboarding is done, so the welcome screen offers its launch
// buttons and no overlay covers the page.
function settledHome(home) {
  mkdirSync(path.join(home, '.claude', 'memory-hub'), { recursive: true });
  writeFileSync(path.join(home, '.claude.json'), JSON.stringify({ mcpServers: { korvane: { type: 'stdio', command: 'korvane-mcp' } } }));
  writeFileSync(path.join(home, '.claude', 'CLAUDE.md'), '<!-- korvane:begin -->\n<!-- korvane:end -->\n');
  writeFileSync(path.join(home, '.claude', 'memory-hub', '.onboarded'), '1');
}

// `fresh`: the home of a new user, as the program finds it on its first start. `home`:
// the home of an earlier start, for a test that starts korvane again.
export async function startKorvane({ args = ['--automation'], timeout = 30_000, env = () => ({}), bin = korvaneBin, fresh = false, home: reuse } = {}) {
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run under xvfb-run');
  const home = reuse ?? mkdtempSync(path.join(os.tmpdir(), 'korvane-e2e-'));
  if (!fresh && !reuse) settledHome(home);
  const port = await freePort();
  // The driver does not pass the program's standard error on; a wrapper keeps it.
  const logFile = path.join(home, 'korvane.log');
  const wrapper = path.join(home, 'korvane-logged');
  const pidFile = path.join(home, 'korvane.pid');
  writeFileSync(wrapper, `#!/bin/sh\necho $$ > "${pidFile}"\nexec "${bin}" "$@" 2>>"${logFile}"\n`);
  // The program the driver started, ended by its own id.
  const endProgram = () => {
    try {
      process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGKILL');
    } catch {
      // not started, or already gone
    }
  };
  chmodSync(wrapper, 0o755);
  writeFileSync(logFile, '');
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, HOME: home, ...env(home) },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  const log = () => readFileSync(logFile, 'utf8');
  await waitForPort(port, 10_000);
  let browser;
  try {
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 0,
      connectionRetryTimeout: timeout,
      capabilities: {
        'webkitgtk:browserOptions': { binary: wrapper, args },
      },
    });
  } catch (error) {
    driver.kill();
    endProgram();
    throw Object.assign(error, { log: log() + driverLog });
  }
  return {
    browser,
    home,
    log,
    async waitForLog(text, ms = 10_000) {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        if (log().includes(text)) return;
        await new Promise((r) => setTimeout(r, 20));
      }
      throw new Error(`korvane never wrote ${JSON.stringify(text)}; it wrote:\n${log()}`);
    },
    async stop() {
      try {
        await browser.deleteSession();
      } catch {
        // the program may have ended with its window
      }
      driver.kill();
      endProgram();
    },
  };
}

// Invokes a command from the page itself, as the interface does; a rejection comes
// back as {failed: text}.
export function invokeInPage(browser, cmd, args = {}) {
  return browser.executeAsync(
    (cmd, args, done) => {
      window.__KORVANE_SHELL__.invoke(cmd, args).then(
        (result) => done({ result }),
        (error) => done({ failed: String(error) }),
      );
    },
    cmd,
    args,
  );
}

// Reads a PNG data URL's pixels in the page: its size and its RGBA bytes, or
// {failed} when the data is not an image.
export function pixelsOf(browser, dataUrl) {
  return browser.executeAsync((url, done) => {
    const img = new Image();
    img.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const g = canvas.getContext('2d');
      g.drawImage(img, 0, 0);
      done({ width: img.width, height: img.height, data: Array.from(g.getImageData(0, 0, img.width, img.height).data) });
    };
    img.onerror = () => done({ failed: 'not an image' });
    img.src = url;
  }, dataUrl);
}

// Starts the first session as a returning user does: from the welcome screen's recent
// folders (the folder put into the page's history, and the page loaded again).
export async function launchFromWelcome(browser, cwd) {
  await browser.execute((folder) => {
    const entry = { cwd: folder, label: folder.split('/').filter(Boolean).at(-1) ?? folder, lastUsedAt: Date.now(), count: 1 };
    localStorage.setItem('korvane.cwd-history', JSON.stringify([entry]));
  }, cwd);
  await browser.refresh();
  const entry = await browser.$(`.welcome-recent-open[title="${cwd}"]`);
  await entry.waitForExist({ timeout: 15_000 });
  await entry.click();
}

// Starts a plugin's session from the new-session picker (Ctrl+Shift+N), installing the
// plugin there first when it is not installed yet.
export async function startPluginFromPicker(browser, id) {
  // The shortcut is the window's, not a field's.
  await browser.execute(() => document.activeElement?.blur());
  await browser.keys(['Control', 'Shift', 'n']);
  await browser.keys(['Control', 'Shift']);
  const selector = `.picker-box .ns-plugin[data-plugin="${id}"]`;
  await (await browser.$(selector)).waitForExist({ timeout: 10_000 });
  if (await browser.execute((s) => document.querySelector(s).classList.contains('is-missing'), selector)) {
    await (await browser.$(selector)).click();
    await browser.waitUntil(() => browser.execute((s) => document.querySelector(s)?.classList.contains('is-installed'), selector), {
      timeout: 15_000,
      timeoutMsg: `${id} never installed`,
    });
  }
  await (await browser.$(selector)).click();
}

// Waits for `probe` (run in the page) to answer something truthy; reports the last
// answer when it never does.
export async function waitInPage(browser, probe, what, timeout = 15_000, ...args) {
  let last;
  try {
    await browser.waitUntil(async () => (last = await browser.execute(probe, ...args)), { timeout, interval: 50 });
  } catch {
    throw new Error(`${what} never came; last seen ${JSON.stringify(last)}`);
  }
  return last;
}

// The environment of a window whose agents are the stand-ins: `claude` and `codex` on
// PATH, their log in the test's home, and korvane_mcp for the tools they call.
export const standInAgents = (home) => ({
  PATH: `${fixturesDir}:${process.env.PATH}`,
  KORVANE_FAKE_AGENT_LOG: path.join(home, 'agent.log'),
  KORVANE_FAKE_MCP_BIN: path.join(buildDir, 'korvane_mcp'),
});

// Real input through XTest (xdotool), as a user gives it: keys go to the window that has
// the desktop's keyboard focus, clicks to the point under the pointer.
const xdotool = (...args) => promisify(execFile)('xdotool', args);

export async function mainWindowId() {
  const end = Date.now() + 10_000;
  for (;;) {
    try {
      const { stdout } = await xdotool('search', '--sync', '--onlyvisible', '--name', '^Korvane - コルバネ$');
      return stdout.trim().split('\n')[0];
    } catch (error) {
      if (Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}

// Where the page's top-left corner lies on the X screen, read from a real pointer move:
// over the page's top bar below the window's menu, or else at the window's centre (a
// frame or a child view there keeps the move from the page).
async function pageOrigin(browser) {
  const { stdout } = await xdotool('getwindowgeometry', '--shell', await mainWindowId());
  const g = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  const x = Number(g.X) + Math.floor(Number(g.WIDTH) / 2);
  await browser.execute(() => {
    window.__pageOrigin = null;
    window.addEventListener('mousemove', (e) => (window.__pageOrigin = [e.screenX - e.clientX, e.screenY - e.clientY]), { once: true, capture: true });
  });
  for (const y of [Number(g.Y) + 45, Number(g.Y) + Math.floor(Number(g.HEIGHT) / 2)]) {
    await xdotool('mousemove', '--sync', String(x), String(y));
    await xdotool('mousemove', '--sync', String(x + 1), String(y + 1));
    const origin = await waitInPage(browser, () => window.__pageOrigin, 'a pointer move over the page', 1000).catch(() => null);
    if (origin) return origin;
  }
  throw new Error('no pointer move reached the page');
}

// Moves the real pointer to the middle of the element `selector` of the page, once the
// element has come to rest (drawers and cards slide into place).
export async function xPoint(browser, selector) {
  const centre = () =>
    browser.execute((s) => {
      const r = document.querySelector(s)?.getBoundingClientRect();
      return r && r.width > 0 && r.height > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;
    }, selector);
  let at = await centre();
  let still = 0;
  const end = Date.now() + 5000;
  while (still < 3) {
    if (Date.now() > end) throw new Error(`${selector} ${at ? 'never came to rest' : 'is not shown in the page'}`);
    await new Promise((r) => setTimeout(r, 100));
    const again = await centre();
    still = at && again && again[0] === at[0] && again[1] === at[1] ? still + 1 : 0;
    at = again;
  }
  const origin = await pageOrigin(browser);
  await xdotool('mousemove', '--sync', String(Math.round(origin[0] + at[0])), String(Math.round(origin[1] + at[1])));
}

// A real click in the middle of the element `selector` of the page.
export async function xClick(browser, selector) {
  await xPoint(browser, selector);
  await xdotool('click', '1');
}

// Real keys to the main window, named as xdotool names them ("ctrl+shift+n", "Escape").
export async function xKeys(...keys) {
  await xdotool('windowfocus', '--sync', await mainWindowId());
  await xdotool('key', '--clearmodifiers', '--delay', '30', ...keys);
}

// Real typing of `text` into the main window.
export async function xType(text) {
  await xdotool('windowfocus', '--sync', await mainWindowId());
  await xdotool('type', '--delay', '30', text);
}

// The page's own address of a local file: the path's bytes in hexadecimal as the host,
// then the path encoded as one component.
export const assetUrl = (file) => `asset://${Buffer.from(file, 'utf8').toString('hex')}/${encodeURIComponent(file)}`;
