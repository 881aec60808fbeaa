import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openHost, closeHost, click, buttonIn } from '../../../../test/mount';

const files = new Map<string, string>();
const typed: string[] = [];

vi.mock('../../../bridge/commands/workspace', () => ({
  readTextFile: vi.fn(async (path: string) => {
    if (!files.has(path)) throw new Error('open: No such file or directory (os error 2)');
    return files.get(path)!;
  }),
  writeTextFile: vi.fn(async (path: string, text: string) => void files.set(path, text)),
}));
vi.mock('../../../bridge/commands/sessions', () => ({
  sessionWrite: vi.fn(async (_id: string, data: string) => void typed.push(data)),
}));
const confirm = vi.fn(async (_text: string) => true);
vi.mock('../../common/dialogs', () => ({ showConfirm: (text: string) => confirm(text), showAlert: vi.fn() }));

const { GmailMailView } = await import('./GmailView');
const { showAlert } = await import('../../common/dialogs');
const { promptTiming } = await import('../typePrompt');
const { sessionStore } = await import('../../../stores/sessionStore');

const W = '/h/korvane/plugins/gmail';
const session = { id: 's1', cwd: W, status: 'awaiting-input' } as any;
// A recorded state file of the Gmail agent; one subject carries markup that must stay text.
const report = {
  summary: { unread: 2, total: 3 },
  items: [
    { id: 'a', from: '"Shop" <News@Shop.example>', subject: '<img src=x onerror=alert(1)>', unread: true, label: '既読候補', date: '2026-12-17T09:00:00Z' },
    { id: 'b', from: 'Ads <ads@spam.example>', subject: '広告', unread: true, label: '既読候補' },
    { id: 'c', from: 'Boss <boss@corp.example>', subject: '相談', unread: false, label: '通常', body: 'see https://example.test/x）ok' },
  ],
};
let host: HTMLDivElement;
let root: Root;
const draw = (updated = 't1') => act(async () => root.render(
      <div className="plugin-view">
        <GmailMailView session={session} state={{ view: 'report', updated_at: updated, report }} />
      </div>,
    ),);
const row = (id: string) => host.querySelector(`[data-mail="${id}"]`)!;
const button = (text: string, scope: ParentNode = host) => buttonIn(scope, text);
const json = (name: string) => JSON.parse(files.get(`${W}/${name}`) ?? 'null');

beforeEach(() => {
  files.clear();
  typed.length = 0;
  confirm.mockClear();
  localStorage.clear();
  Object.assign(promptTiming, { startDelayMs: 0, sliceGapMs: 0, returnDelayMs: 0 });
  sessionStore.setState({ sessions: [session], pluginUi: {} });
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

describe('Gmail mail view', () => {
  it('starts on the unread mails and shows mail text as text', async () => {
    await draw();
    expect([...host.querySelectorAll('.gmail-row')].map((r) => r.getAttribute('data-mail'))).toEqual(['a', 'b']);
    expect(host.querySelector('.gmail-row img')).toBeNull();
    expect(row('a').textContent).toContain('<img src=x onerror=alert(1)>');
    expect(button('フィルター: 未読 ✕')).toBeTruthy();
  });

  it('marks a mail for the trash and back, keeping the sender rule and the memory', async () => {
    files.set(`${W}/label_rules.json`, JSON.stringify({ 'keep@x.example': '対応必要' }));
    await draw();
    await click(button('削除', row('b')));
    await vi.waitFor(() => expect(json('label_rules.json')).toEqual({ 'keep@x.example': '対応必要', 'ads@spam.example': '削除候補' }));
    expect(button('削除✓', row('b'))).toBeTruthy();
    await click(button('削除✓', row('b')));
    await vi.waitFor(() => expect(json('label_rules.json')).toEqual({ 'keep@x.example': '対応必要' }));
    expect(JSON.parse(localStorage.getItem(`korvane.gmail.labels.${W}`)!)).toEqual({ b: '通常' });
    await vi.waitFor(() => expect(files.get(`${W}/memory.md`)).toContain('🏷 Ads「広告」を 通常 にした'));
  });

  it('never overwrites a rule file it cannot read, and shows the label change refused', async () => {
    files.set(`${W}/label_rules.json`, '{ half written');
    await draw();
    await click(button('削除', row('b')));
    await new Promise((r) => setTimeout(r, 20));
    expect(files.get(`${W}/label_rules.json`)).toBe('{ half written');
    expect(vi.mocked(showAlert)).toHaveBeenCalledWith(expect.stringMatching(/^ラベルを変更できませんでした。\n\nlabel_rules\.json: /));
    expect(button('削除', row('b'))).toBeTruthy();
    expect(localStorage.getItem(`korvane.gmail.labels.${W}`)).toBeNull();
  });

  it('runs the bulk action on the read candidates, can stop it, and a new fetch clears its marks', async () => {
    await draw();
    await click(button('✓ まとめて対応 (既読 2 / 削除 0)'));
    expect(confirm).toHaveBeenCalledWith('既読 2 件・削除 0 件をまとめて対応しますか？\n（既読候補は既読化、削除候補はゴミ箱へ移動します）');
    await vi.waitFor(() => expect(typed.at(-1)).toBe('\r'));
    expect(typed.join('')).toContain('次の id のメールを既読にする: a, b。完了後、一覧を取得し直して state.json を更新してください。');
    expect(row('a').textContent).toContain('対応中…');
    expect(host.textContent).toContain('対応中… (2)');
    await draw('t2');
    expect(row('a').textContent).not.toContain('対応中…');
    await click(button('✓ まとめて対応 (既読 2 / 削除 0)'));
    await vi.waitFor(() => expect(button('■ 停止')).toBeTruthy());
    typed.length = 0;
    await click(button('■ 停止'));
    expect(typed).toEqual(['\u001b\u001b']);
    expect(host.textContent).not.toContain('対応中…');
  });

  it('opens a mail in the drawer with its body linked, and asks about it through the chat file', async () => {
    await draw();
    await click(button('全 3'));
    await click(row('c').querySelector('.triage-row-body')!);
    const drawer = () => document.querySelector('.gmail-drawer')!;
    await vi.waitFor(() => expect(drawer()).not.toBeNull());
    expect(drawer().querySelector('a[href="https://example.test/x"]')).not.toBeNull();
    const input = drawer().querySelector('input')!;
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, '  返信すべき？ ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => void drawer().querySelector('form')!.requestSubmit());
    await vi.waitFor(() => expect(json('chats.json')).toEqual({ c: [{ role: 'user', text: '返信すべき？' }] }));
    await vi.waitFor(() => expect(typed.join('')).toContain('メール id c（件名: 相談 / 送信者: Boss <boss@corp.example>）についての質問です:'));
  });
});
