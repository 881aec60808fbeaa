// The notes, message, calendar and phone set-up views in the real window: notes edited
// in both editors are saved with their history and read back, and each service view
// draws a recorded state file of its agent (outside text as text, never markup).

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchFromWelcome, standInAgents, startKorvane, waitInPage, startPluginFromPicker } from './harness.mjs';

let k;
let browser;
let plugins;

const write = (file, text) => {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
};
const state = (report) => JSON.stringify({ view: 'report', updated_at: '2026-12-17T09:30:00Z', report });

// Recorded state files, as the plugins' agents write them.
const now = new Date();
const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
const recorded = {
  slack: {
    summary: { unread: 1 },
    items: [
      { id: 'm1', sender: '鈴木', channel: 'dev', text: 'レビューお願いします <b>急ぎ</b>', gist: 'PR のレビュー依頼', ts: '2026-12-17T09:00:00Z', unread: true, label: '対応必要' },
      { id: 'm2', sender: '', text: '', channel: 'random', ts: '2026-12-17T08:00:00Z', unread: false, label: '通常' },
    ],
  },
  gmail: {
    summary: { unread: 1, total: 2 },
    items: [
      { id: 'g1', from: '"Shop" <news@shop.example>', subject: '<img src=x onerror=alert(1)>セール', snippet: '今だけ', unread: true, label: '既読候補', date: '2026-12-17T07:00:00Z' },
      { id: 'g2', from: 'Boss <boss@corp.example>', subject: '相談', unread: false, label: '対応必要', body: '明日話せますか？' },
    ],
  },
  gcal: {
    items: [
      { id: 'e1', title: '休暇', start: today, allDay: true, calendar: '家族' },
      { id: 'e2', title: '定例', start: `${today}T09:00:00`, end: `${today}T10:00:00`, calendar: '仕事', location: '会議室A' },
    ],
  },
  notion: {
    summary: { total: 2 },
    items: [
      { id: 'p1', title: '', kind: 'database', parent: 'チーム', label: '対応候補', source: '作成', last_edited: '2026-12-16T10:00:00Z' },
      { id: 'p2', title: '議事録', kind: 'page', source: 'メンション', reason: '田中さんにメンションされた', last_edited: '2026-12-17T10:00:00Z' },
    ],
  },
  'sp-korvane': {
    host: '100.64.1.2',
    port: 47100,
    steps: [
      { id: 'bridge', label: 'korvane ブリッジ起動', status: 'done' },
      { id: 'fw', label: 'ファイアウォール許可', status: 'todo', detail: 'sudo ufw allow 47100/tcp' },
    ],
    qr: { pairing: 'korvane://connect?host=<IP>&port=47100&token=x', spApp: 'https://example.test/sp', tailscaleIos: 'https://example.test/ts' },
  },
};

before(async () => {
  k = await startKorvane({ env: standInAgents });
  browser = k.browser;
  plugins = path.join(k.home, 'korvane', 'plugins');
  const notes = path.join(plugins, 'notes');
  write(path.join(notes, 'state.json'), '{"view":"report"}');
  write(
    path.join(notes, 'pages.json'),
    JSON.stringify([
      { id: 'n1', label: 'リッチ', file: 'notes/n1.md', type: 'wysiwyg' },
      { id: 'm1', label: 'マークダウン', file: '', type: 'note' },
      { id: 'l1', label: 'リスト', file: 'notes/l1.md', type: 'wysiwyg' },
    ]),
  );
  write(path.join(notes, 'notes', 'l1.md'), '- 一つ目\n- 二つ目\n');
  write(path.join(notes, 'notes', 'n1.md'), '# 最初の見出し\n\n本文です。\n');
  write(path.join(notes, 'notes', 'm1.md'), '');
  for (const [id, report] of Object.entries(recorded)) write(path.join(plugins, id, 'state.json'), state(report));
  // Plugin folders are not among the recent folders: a plain session first, the
  // plugins then from the new-session picker.
  const work = path.join(k.home, 'work');
  mkdirSync(work, { recursive: true });
  await launchFromWelcome(browser, work);
  await (await browser.$('.session-pane')).waitForExist({ timeout: 20_000 });
  await startPlugin('notes');
});

after(async () => {
  await k?.stop();
});

async function openTab(label) {
  // A tab that holds the keyboard fills the window until it is left.
  const exit = await browser.$('.tab-shell-exit');
  if (await exit.isExisting()) await exit.click();
  const tab = await browser.$(`//div[contains(@class,"session-pane")]//button[contains(@class,"plugin-tab")][span[@class="plugin-tab-label" and text()="${label}"]]`);
  await tab.waitForExist({ timeout: 10_000 });
  await tab.click();
}

// One key at a time: a key repeated in one action would be pressed while still down.
async function typeText(text) {
  for (const ch of text) await browser.keys([ch === '\n' ? 'Enter' : ch]);
}

async function waitForFile(file, test, what) {
  let last = '';
  await browser
    .waitUntil(
      async () => {
        last = existsSync(file) ? readFileSync(file, 'utf8') : '';
        return test(last);
      },
      { timeout: 10_000, interval: 100 },
    )
    .catch(() => {
      throw new Error(`${what} never came; the file holds ${JSON.stringify(last)}`);
    });
  return last;
}

test('a rich-text note is edited, saved with its history, and read back', async () => {
  const notes = path.join(plugins, 'notes');
  await openTab('リッチ');
  const editor = await browser.$('.note-tab[data-note="n1"] .milkdown .ProseMirror');
  await editor.waitForExist({ timeout: 20_000 });
  await waitInPage(browser, () => document.querySelector('.note-tab[data-note="n1"] .ProseMirror h1')?.textContent, 'the heading');
  await (await browser.$('.note-tab[data-note="n1"] .ProseMirror p')).click();
  await browser.keys(['End', ...'追記しました']);
  const saved = await waitForFile(path.join(notes, 'notes', 'n1.md'), (t) => t.includes('追記しました'), 'the saved note');
  assert.match(saved, /^# 最初の見出し\n/);
  const history = await waitForFile(path.join(notes, '.history', 'n1.jsonl'), (t) => t.includes('追記しました'), 'the history');
  assert.ok(history.split('\n').filter(Boolean).every((l) => typeof JSON.parse(l).at === 'string'));

  // Another tab and back: the tab reads its file again.
  await openTab('マークダウン');
  await openTab('リッチ');
  await waitInPage(browser, () => document.querySelector('.note-tab[data-note="n1"] .ProseMirror')?.textContent.includes('追記しました'), 'the note read back');

});

test('fast typing in a rich-text list keeps every key in its item, and a blank line is saved as one', async () => {
  const file = path.join(plugins, 'notes', 'notes', 'l1.md');
  await openTab('リスト');
  const first = await browser.$('.note-tab[data-note="l1"] .ProseMirror li p');
  await first.waitForExist({ timeout: 20_000 });
  await first.click();
  // One action of many keys: far faster than a person types.
  await browser.keys(['End', ...'abcdefghijklmnopqrstuvwxyz', 'Enter', ...'0123456789']);
  const saved = await waitForFile(file, (t) => t.includes('9'), 'the typed list');
  assert.match(saved, /^[-*] 一つ目abcdefghijklmnopqrstuvwxyz\n+[-*] 0123456789\n+[-*] 二つ目\n*$/);

  // Out of the list, an empty paragraph, then text: the file holds a blank line, no markup.
  await (await browser.$$('.note-tab[data-note="l1"] .ProseMirror li p'))[2].click();
  await browser.keys(['End', 'Enter', 'Enter']);
  await browser.keys(['Enter']);
  await browser.keys([...'after']);
  const blank = await waitForFile(file, (t) => t.includes('after'), 'the paragraph after the list');
  assert.doesNotMatch(blank, /<br/);
  assert.match(blank, /二つ目\n\n+after\n*$/);
});

test('a Markdown note is typed, previewed with a link to another note, saved and read back', async () => {
  const notes = path.join(plugins, 'notes');
  await openTab('マークダウン');
  const content = await browser.$('.note-tab[data-note="m1"] .cm-content');
  await content.waitForExist({ timeout: 20_000 });
  await content.click();
  await typeText('## 予定\n[リッチへ](korvane://note/n1)');
  await waitForFile(path.join(notes, 'notes', 'm1.md'), (t) => t.includes('korvane://note/n1'), 'the saved Markdown');
  await waitInPage(browser, () => document.querySelector('.note-tab[data-note="m1"] .note-preview-pane h2')?.textContent === '予定', 'the preview');

  // The look of this tab changes, no other tab's.
  await (await browser.$('.note-tab[data-note="m1"] .note-icon-btn')).click();
  const keys = await browser.execute((folder) => [localStorage.getItem(`korvane:note:${folder}:m1:theme`), localStorage.getItem(`korvane:note:${folder}:n1:theme`)], notes);
  assert.deepEqual(keys, ['light', null]);
  assert.equal(await (await browser.$('.note-tab[data-note="m1"]')).getAttribute('data-theme'), 'light');

  // The note link opens its tab inside the page.
  await (await browser.$('.note-tab[data-note="m1"] .note-preview-pane a.note-link')).click();
  await (await browser.$('.note-tab[data-note="n1"]')).waitForExist({ timeout: 10_000 });
  assert.equal(await (await browser.$('.note-tab[data-note="n1"]')).getAttribute('data-theme'), 'dark');

  await openTab('マークダウン');
  await waitInPage(browser, () => document.querySelector('.note-tab[data-note="m1"] .cm-content')?.textContent.includes('## 予定'), 'the Markdown read back');
  assert.equal(await (await browser.$('.note-tab[data-note="m1"]')).getAttribute('data-theme'), 'light');

  // A later edit, then the earlier version restored from the history.
  await (await browser.$('.note-tab[data-note="m1"] .cm-content')).click();
  await browser.keys(['Control', 'End']);
  await typeText('\n消す行');
  await waitForFile(path.join(notes, 'notes', 'm1.md'), (t) => t.includes('消す行'), 'the later edit');
  await (await browser.$('.note-tab[data-note="m1"] button[title="24時間以内の履歴"]')).click();
  await waitInPage(browser, () => document.querySelectorAll('.note-tab[data-note="m1"] .note-history-item').length === 2, 'two versions');
  assert.equal(await (await browser.$('.note-tab[data-note="m1"] .note-history-head')).getText(), '履歴 (24時間以内・2)');
  await (await browser.$$('.note-tab[data-note="m1"] .note-history-item'))[1].click();
  const restored = await waitForFile(path.join(notes, 'notes', 'm1.md'), (t) => !t.includes('消す行'), 'the restored version');
  assert.equal(restored, '## 予定\n[リッチへ](korvane://note/n1)');
  assert.equal(await browser.$$('.note-history-overlay').length, 0);

  // The selected passage goes to the assistant's composer as a quotation.
  await (await browser.$('.note-tab[data-note="m1"] .cm-content')).click();
  await browser.keys(['Control', 'a']);
  // The tab fills the window while it holds the keyboard: click once it has settled.
  await waitInPage(
    browser,
    () => {
      const shell = document.querySelector('.tab-shell-focused');
      return shell && shell.getAnimations({ subtree: true }).every((a) => a.playState !== 'running');
    },
    'the tab filling the window',
  );
  await (await browser.$('.note-tab[data-note="m1"] .note-chat-fab')).click();
  const draft = await waitInPage(browser, () => document.querySelector('.assistant-drawer textarea')?.value, 'the quoted passage');
  assert.equal(draft, '> ## 予定\n> [リッチへ](korvane://note/n1)\n\n');
  assert.equal(await (await browser.$('.note-tab[data-note="m1"] .note-chat-fab')).getText(), 'チャットを閉じる');
  await (await browser.$('.assistant-drawer button[title="閉じる"]')).click();
  await waitInPage(browser, () => document.querySelectorAll('.assistant-drawer').length === 0, 'the drawer closed');

  // Last, as the driver's right click upsets its later typing: the rich tab's context
  // menu turns the block under the caret into a heading.
  const paragraph = await browser.$('.note-tab[data-note="n1"] .ProseMirror p');
  await openTab('リッチ');
  await paragraph.waitForExist({ timeout: 10_000 });
  await paragraph.click();
  await paragraph.click({ button: 'right' });
  await (await browser.$('//div[contains(@class,"note-ctx-menu")]//button[text()="見出し 2"]')).click();
  await waitForFile(path.join(notes, 'notes', 'n1.md'), (t) => /\n## 本文です。追記しました/.test(t), 'the heading made from the menu');
  assert.equal(await browser.$$('.note-ctx-menu').length, 0);
});

async function startPlugin(id) {
  const exit = await browser.$('.tab-shell-exit');
  if (await exit.isExisting()) await exit.click();
  await startPluginFromPicker(browser, id);
  await (await browser.$(`.session-pane .plugin-view[data-plugin="${id}"]`)).waitForExist({ timeout: 20_000 });
}

// The texts of the elements that a selector finds in a plugin's page.
const texts = (id, selector) =>
  browser.execute((id, selector) => [...document.querySelectorAll(`.session-pane .plugin-view[data-plugin="${id}"] ${selector}`)].map((e) => e.textContent), id, selector);
const count = async (id, selector) => (await texts(id, selector)).length;

test('the Slack and Gmail views draw their recorded state, outside text as text', async () => {
  await startPlugin('slack');
  // Nothing is marked read yet: the unread filter shows both.
  await waitInPage(browser, () => document.querySelectorAll('.session-pane .plugin-view[data-plugin="slack"] .triage-row').length === 2, 'the Slack messages');
  const slack = (await texts('slack', '.triage-row')).join('|');
  assert.match(slack, /鈴木/);
  assert.match(slack, /\(送信者不明\)/);
  assert.match(slack, /レビューお願いします <b>急ぎ<\/b>/);
  assert.equal(await count('slack', '.triage-row b'), 0);

  await startPlugin('gmail');
  await waitInPage(browser, () => document.querySelectorAll('.session-pane .plugin-view[data-plugin="gmail"] .gmail-row').length === 1, 'the unread mail');
  const chips = await texts('gmail', '.triage-chip');
  assert.deepEqual(chips, ['全 2', '未読 1', '既読 1', '対応必要 1', '既読候補 1', 'フィルター: 未読 ✕']);
  assert.match((await texts('gmail', '.gmail-row'))[0], /<img src=x onerror=alert\(1\)>セール/);
  assert.equal(await count('gmail', '.gmail-row img'), 0);
  assert.equal(await browser.execute(() => document.querySelector('.session-pane .plugin-view[data-plugin="gmail"] .fetch-settings select').value), '2');
});

test('the calendar and Notion views draw their recorded state', async () => {
  await startPlugin('gcal');
  await waitInPage(browser, () => document.querySelector('.session-pane .plugin-view[data-plugin="gcal"] .week-day.today'), 'the week grid');
  const todayCell = await texts('gcal', '.week-day.today .week-chip');
  assert.equal(todayCell.length, 2);
  assert.equal(todayCell[0], '休暇');
  assert.match(todayCell[1], /定例$/);
  assert.equal(await count('gcal', '.week-day'), 7);
  assert.equal(await count('gcal', '.calendar-clock .clock-time'), 1);

  await startPlugin('notion');
  await waitInPage(browser, () => document.querySelectorAll('.session-pane .plugin-view[data-plugin="notion"] .triage-row').length === 2, 'the Notion pages');
  const rows = (await texts('notion', '.triage-row')).join('|');
  assert.match(rows, /\(無題\)/);
  assert.match(rows, /データベース/);
});

test('the phone set-up view shows the steps and only the filled QR codes', async () => {
  await startPlugin('sp-korvane');
  await waitInPage(browser, () => document.querySelectorAll('.session-pane .plugin-view[data-plugin="sp-korvane"] .phone-qr-card svg path').length === 2, 'the QR codes');
  const titles = await texts('sp-korvane', '.phone-qr-title');
  assert.deepEqual(titles, ['② KorvaneSP アプリ', '③ Tailscale (出先用)']);
  const marks = await texts('sp-korvane', '.phone-step-mark');
  assert.deepEqual(marks, ['✓', '○']);
});
