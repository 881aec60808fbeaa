// The file tree, the git panel, the branch switcher and the editor in the real korvane
// under Xvfb, on a real git repository: what the user clicks and types reaches git and
// the disk, checked with git and the file afterwards. One window serves every test.

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { closeTool, launchFromWelcome, mainWindowId, standInAgents, startKorvane, waitInPage as waitInPageOf, xKeys } from './harness.mjs';

const run = promisify(execFile);
const identity = {
  GIT_AUTHOR_NAME: 'Korvane Test',
  GIT_AUTHOR_EMAIL: 'test@korvane.invalid',
  GIT_COMMITTER_NAME: 'Korvane Test',
  GIT_COMMITTER_EMAIL: 'test@korvane.invalid',
};

let k;
let browser;
let repo;

const git = async (...args) => (await run('git', args, { cwd: repo, env: { ...process.env, ...identity, HOME: k.home } })).stdout.trim();
const waitInPage = (...args) => waitInPageOf(browser, ...args);
const clickIn = (selector, text) =>
  browser.execute(
    (selector, text) => {
      const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.includes(text));
      el?.click();
      return !!el;
    },
    selector,
    text,
  );

before(async () => {
  k = await startKorvane({ env: (home) => ({ ...standInAgents(home), ...identity }) });
  browser = k.browser;
  repo = path.join(k.home, 'proj');
  mkdirSync(path.join(repo, 'src'), { recursive: true });
  writeFileSync(path.join(repo, 'README.md'), '# proj\n');
  writeFileSync(path.join(repo, 'src', 'app.ts'), 'export const answer = 41;\n');
  await git('init', '-q', '-b', 'main');
  await git('add', '-A');
  await git('commit', '-q', '-m', 'first');
  await git('branch', 'feature');
  writeFileSync(path.join(repo, 'new file.txt'), 'hello\n');
  writeFileSync(path.join(repo, 'README.md'), '# proj\n\nmore\n');

  await launchFromWelcome(browser, repo);
  await waitInPage(() => document.querySelector('.rail-row')?.dataset.status === 'awaiting-input', 'the session waiting');
});

after(async () => {
  await k?.stop();
});

test('Ctrl+Shift+B opens the file tree of the session’s folder', async () => {
  await browser.execute(() => document.querySelector('.session-card.role-main .xterm-helper-textarea')?.focus());
  await browser.keys(['Control', 'Shift', 'b']);
  await browser.keys(['Control', 'Shift']);
  const names = await waitInPage(
    () => {
      const rows = [...document.querySelectorAll('.file-tree .ft-row .ft-name')].map((e) => e.textContent);
      return rows.length >= 4 && rows;
    },
    'the listing',
  );
  assert.deepEqual(names, ['src', '.git', 'new file.txt', 'README.md']);
  assert.equal(await browser.execute(() => document.querySelector('.file-tree-folder').textContent), 'proj');
});

test('the git tab stages one file and commits it with real git', async () => {
  assert.ok(await clickIn('.ft-tab', 'Git'));
  await waitInPage(() => document.querySelectorAll('.git-tab .git-row.file').length === 2, 'the two changes');
  // Its blank comes quoted from git; the row shows and stages the real name.
  assert.ok(
    await browser.execute(() => {
      const row = [...document.querySelectorAll('.git-row.file')].find((r) => r.querySelector('.git-name').textContent === 'new file.txt');
      row?.querySelector('.git-act').click();
      return !!row;
    }),
  );
  await waitInPage(() => document.querySelector('.git-commit-btn')?.textContent === '1件をコミット', 'the staged file');
  assert.equal(await git('diff', '--cached', '--name-only'), 'new file.txt');

  const message = await browser.$('.git-commit-msg');
  await message.setValue('  add the new file  ');
  await waitInPage(() => !document.querySelector('.git-commit-btn').disabled, 'the commit button enabled');
  await (await browser.$('.git-commit-btn')).click();
  await waitInPage(() => !document.querySelector('.git-commit-box'), 'the commit box gone');

  assert.equal(await git('log', '-1', '--format=%s'), 'add the new file');
  assert.equal(await git('show', '--name-only', '--format='), 'new file.txt');
  assert.equal(await git('status', '--porcelain'), 'M README.md');
  const rows = await browser.execute(() => [...document.querySelectorAll('.git-row.file')].map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(rows, ['M README.md ＋']);
});

test('the branch switcher shows the branch and checks out another', async () => {
  await git('stash', '-q');
  const shown = await waitInPage(() => document.querySelector('.pane-git-branch')?.textContent, 'the branch');
  assert.equal(shown, 'main');
  await waitInPage(() => !document.querySelector('.pane-git-btn').classList.contains('dirty'), 'the clean state', 10_000);
  await (await browser.$('.pane-git-btn')).click();
  await waitInPage(() => !!document.querySelector('.pane-git-menu'), 'the menu');
  assert.ok(await clickIn('.pane-git-item', 'feature'));
  await waitInPage(() => document.querySelector('.pane-git-branch')?.textContent === 'feature', 'the new branch');
  assert.equal(await git('rev-parse', '--abbrev-ref', 'HEAD'), 'feature');
});

test('a file opened from the tree is edited and saved with Ctrl+S', async () => {
  assert.ok(await clickIn('.ft-tab', 'ファイル'));
  await waitInPage(() => [...document.querySelectorAll('.ft-row')].some((r) => r.textContent.includes('src')), 'the listing');
  assert.ok(await clickIn('.ft-row', 'src'));
  await waitInPage(() => [...document.querySelectorAll('.ft-row')].some((r) => r.textContent.includes('app.ts')), 'the folder open');
  assert.ok(await clickIn('.ft-row', 'app.ts'));
  await waitInPage(() => document.querySelector('.editor-viewer .cm-content')?.textContent.includes('answer = 41'), 'the file in the editor');
  assert.equal(await browser.execute(() => document.querySelector('.dock-tabs .tab.active')?.dataset.tab), 'editor');

  // The end of the first line, as a user puts the caret there.
  await (await browser.$('.editor-viewer .cm-line')).click();
  await browser.keys(['End']);
  for (const key of ' // checked') await browser.keys(key);
  await waitInPage(() => document.querySelector('.editor-viewer-title')?.textContent.startsWith('● '), 'the changed mark');
  await browser.keys(['Control', 's']);
  await browser.keys(['Control']);
  await waitInPage(() => document.querySelector('.editor-viewer-title')?.textContent === 'app.ts', 'the saved file');
  assert.equal(readFileSync(path.join(repo, 'src', 'app.ts'), 'utf8'), 'export const answer = 41; // checked\n');
});

test('Ctrl+S over a file another program changed asks first, and overwrites only when told', async () => {
  const file = path.join(repo, 'src', 'app.ts');
  await (await browser.$('.editor-viewer .cm-line')).click();
  await browser.keys(['End']);
  for (const key of ' // mine') await browser.keys(key);
  await waitInPage(() => document.querySelector('.editor-viewer-title')?.textContent.startsWith('● '), 'the changed mark');
  writeFileSync(file, 'export const answer = 42;\n');
  await browser.keys(['Control', 's']);
  await browser.keys(['Control']);
  const asked = await waitInPage(() => document.querySelector('.editor-viewer-conflict')?.textContent, 'the question');
  assert.match(asked, /他のプログラムによって変更されています/);
  assert.equal(readFileSync(file, 'utf8'), 'export const answer = 42;\n');
  await (await browser.$('//div[contains(@class,"editor-viewer-conflict")]//button[text()="上書き保存"]')).click();
  await waitInPage(() => document.querySelector('.editor-viewer-title')?.textContent === 'app.ts', 'the saved file');
  assert.equal(readFileSync(file, 'utf8'), 'export const answer = 41; // checked // mine\n');
  assert.equal(await browser.execute(() => document.querySelectorAll('.editor-viewer-conflict').length), 0);
});

test('ending the session or quitting with unsaved editor text asks first: cancel keeps both, save writes the file', async () => {
  const file = path.join(repo, 'src', 'app.ts');
  await (await browser.$('.editor-viewer .cm-line')).click();
  await browser.keys(['End']);
  for (const key of ' // unsaved') await browser.keys(key);
  await waitInPage(() => document.querySelector('.editor-viewer-title')?.textContent.startsWith('● '), 'the changed mark');
  const question = () => waitInPage(() => document.querySelector('.page-dialog')?.innerText, 'the question', 10_000);
  const answer = async (label) => (await browser.$(`//div[contains(@class,"page-dialog")]//button[text()="${label}"]`)).click();

  // Escape takes the keys out of the editor, so the next are the window's. Just after
  // typing, the editor's word completion may still be looking for words (nothing shown
  // yet); the first Escape then ends that, and the user's next one leaves the editor.
  const outOfEditor = () => browser.execute(() => !document.activeElement?.closest('.cm-editor'));
  for (let tries = 0; tries < 3 && !(await outOfEditor()); tries++) {
    await xKeys('Escape');
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  await waitInPage(() => !document.activeElement?.closest('.cm-editor'), 'the keys out of the editor');
  await xKeys('ctrl+shift+w');
  const asked = await question();
  assert.match(asked, /保存されていない変更があります/);
  assert.ok(asked.includes(file), asked);
  for (const label of ['保存', '破棄', 'キャンセル']) assert.ok(asked.includes(label), asked);
  await answer('キャンセル');
  await waitInPage(() => !document.querySelector('.page-dialog'), 'the question gone');
  assert.equal(await browser.execute(() => document.querySelectorAll('.rail-slot .rail-row').length), 1);
  assert.equal(await browser.execute(() => document.querySelector('.editor-viewer-title')?.textContent), '● app.ts');
  assert.match(await browser.execute(() => document.querySelector('.editor-viewer .cm-content').textContent), /\/\/ unsaved/);
  assert.doesNotMatch(readFileSync(file, 'utf8'), /unsaved/);

  // Quit from the window's menu asks the same; cancelled, the program goes on.
  const { stdout } = await run('xdotool', ['getwindowgeometry', '--shell', await mainWindowId()]);
  const at = Object.fromEntries(stdout.trim().split('\n').map((line) => line.split('=')));
  await run('xdotool', ['mousemove', '--sync', String(Number(at.X) + 25), String(Number(at.Y) + 10), 'click', '1']);
  // The menu's last item, "Quit Korvane".
  await run('xdotool', ['key', '--delay', '100', 'Up', 'Return']);
  assert.match(await question(), /保存されていない変更があります/);
  await answer('キャンセル');
  await waitInPage(() => !document.querySelector('.page-dialog'), 'the question gone');
  assert.equal(await browser.execute(() => document.querySelector('.editor-viewer-title')?.textContent), '● app.ts');

  // The window manager's close button asks the same; saved, the session ends.
  await promisify(execFile)(closeTool, ['Korvane - コルバネ']);
  await question();
  await answer('保存');
  await waitInPage(() => document.querySelectorAll('.rail-slot .rail-row').length === 0, 'the session ended', 10_000);
  assert.equal(readFileSync(file, 'utf8'), 'export const answer = 41; // checked // mine // unsaved\n');
});
