import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openHost, closeHost, click, buttonIn } from '../../../../test/mount';

const files = new Map<string, string>();
const writes: Array<{ path: string; text: string }> = [];
const typed: string[] = [];

vi.mock('../../../bridge/commands/workspace', () => ({
  readTextFile: vi.fn(async (path: string) => {
    if (!files.has(path)) throw new Error('No such file');
    return files.get(path)!;
  }),
  writeTextFile: vi.fn(async (path: string, text: string) => {
    files.set(path, text);
    writes.push({ path, text });
  }),
}));
const alerts: string[] = [];
vi.mock('../../common/dialogs', () => ({ showAlert: async (text: string) => void alerts.push(text) }));
vi.mock('../../../bridge/commands/sessions', () => ({
  sessionWrite: vi.fn(async (_id: string, data: string) => {
    typed.push(data);
  }),
}));

const { TriageListView } = await import('./TriageListView');
const { FetchSettingsBar } = await import('./FetchSettingsBar');
const { promptTiming } = await import('../typePrompt');
const { sessionStore } = await import('../../../stores/sessionStore');

const W = '/h/korvane/plugins/clickup';
const session = { id: 's1', cwd: W, status: 'awaiting-input' } as any;
const config = { what: 'タスク', labels: ['対応候補', '要約候補'], commentsFile: 'comments.json', showUnread: true };
const items = [
  { id: 'a', primary: 'Alpha', title: '<img src=x onerror=alert(1)>', date: '2024-01-02', reason: 'see https://example.test/a）now', ruleKey: 'Sprint' },
  { id: 'b', primary: 'Beta', date: '2024-01-03' },
];
let host: HTMLDivElement;
let root: Root;

const draw = () => act(async () => root.render(<TriageListView session={session} items={items} config={config} updatedAt="t1" />));
const button = (text: string, scope: ParentNode = host) => buttonIn(scope, text);
const json = (name: string) => JSON.parse(files.get(`${W}/${name}`) ?? 'null');

beforeEach(() => {
  files.clear();
  writes.length = 0;
  typed.length = 0;
  alerts.length = 0;
  localStorage.clear();
  Object.assign(promptTiming, { startDelayMs: 0, sliceGapMs: 0, returnDelayMs: 0 });
  sessionStore.setState({ sessions: [session], pluginUi: {} });
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

describe('triage list view', () => {
  it('shows outside text as text, newest first, and links only web addresses', async () => {
    await draw();
    expect([...host.querySelectorAll('.triage-row')].map((r) => r.getAttribute('data-item-id'))).toEqual(['b', 'a']);
    expect(host.querySelector('.triage-row img')).toBeNull();
    expect(host.textContent).toContain('<img src=x onerror=alert(1)>');
    window.dispatchEvent(new CustomEvent('korvane:open-detail', { detail: { itemId: 'a' } }));
    await vi.waitFor(() => expect(sessionStore.getState().pluginUi.s1?.drawerItemId).toBe('a'));
  });

  it('asks for a summary once: a second request while pending, or with a summary, types nothing', async () => {
    await draw();
    await click(button('要約', host.querySelector('[data-item-id="a"]')!));
    expect(sessionStore.getState().pluginUi.s1?.drawerItemId).toBe('a');
    expect(json('summary_rules.json')).toEqual({ Sprint: true });
    await vi.waitFor(() => expect(typed.at(-1)).toBe('\r'));
    expect(typed.join('')).toContain('タスク id a（Alpha / <img src=x onerror=alert(1)>）の詳細を取得し');
    const count = typed.length;
    await click(button('要約', host.querySelector('[data-item-id="a"]')!));
    files.set(`${W}/summaries.json`, JSON.stringify({ b: { summary: 'done', title: 'Beta' } }));
    await vi.waitFor(() => expect(host.querySelector('[data-item-id="b"] .triage-has-summary')).not.toBeNull(), { timeout: 3000 });
    await click(button('✦ 要約', host.querySelector('[data-item-id="b"]')!));
    await new Promise((r) => setTimeout(r, 20));
    expect(typed.length).toBe(count);
    expect(sessionStore.getState().pluginUi.s1?.drawerItemId).toBe('b');
  });

  it('marks an item read and back, remembering it in the memory log', async () => {
    await draw();
    const row = () => host.querySelector('[data-item-id="b"]')!;
    await click(button('既読にする', row()));
    expect(JSON.parse(localStorage.getItem(`korvane.riv.read.${W}`)!)).toEqual({ b: '2024-01-03' });
    // The unread filter is on at first, so the read item leaves the list.
    expect(row()).toBeNull();
    await click(button('全 2'));
    await click(button('既読✓', row()));
    expect(JSON.parse(localStorage.getItem(`korvane.riv.read.${W}`)!)).toEqual({});
    await vi.waitFor(() => expect(files.get(`${W}/memory.md`)).toContain('未読に戻した: Beta'));
    expect(files.get(`${W}/memory.md`)).toContain('既読にした: Beta');
  });

  it('saves the fetch conditions with the other settings kept', async () => {
    files.set(`${W}/settings.json`, JSON.stringify({ api_key: 'k', team_id: 't', max: 50 }));
    await act(async () => root.render(<FetchSettingsBar session={session} days={14} max={25} />));
    const [days, max] = [...host.querySelectorAll('select')];
    await vi.waitFor(() => expect(max.value).toBe('50'));
    expect(days.value).toBe('14');
    expect([...days.options].map((o) => o.textContent)).toEqual(['1日', '3日', '7日', '10日', '14日', '30日']);
    await act(async () => {
      days.value = '3';
      days.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await vi.waitFor(() => expect(json('settings.json')).toEqual({ api_key: 'k', team_id: 't', max: 50, range_days: 3 }));
    await vi.waitFor(() => expect(host.textContent).toContain('✓ 保存（次の更新で反映）'));
  });

  const chooseDays = async (value: string) => {
    const days = host.querySelector('select')!;
    await act(async () => {
      days.value = value;
      days.dispatchEvent(new Event('change', { bubbles: true }));
    });
  };

  it('reads the settings fresh before saving, so what the agent wrote since the last poll is kept', async () => {
    await act(async () => root.render(<FetchSettingsBar session={session} days={14} max={25} />));
    files.set(`${W}/settings.json`, JSON.stringify({ api_key: 'token-written-after-the-poll', max: 25 }));
    await chooseDays('7');
    await vi.waitFor(() => expect(json('settings.json')).toEqual({ api_key: 'token-written-after-the-poll', max: 25, range_days: 7 }));
  });

  const drawList = (showUnread: boolean) =>
    act(async () => root.render(<TriageListView session={session} items={items} config={{ ...config, showUnread }} updatedAt="t1" />));
  const drawBar = () => act(async () => root.render(<FetchSettingsBar session={session} days={14} max={25} />));
  const inRowA = (text: string) => () => click(button(text, host.querySelector('[data-item-id="a"]')!));

  it.each([
    ['label_rules.json', () => drawList(false), inRowA('対応候補')],
    ['summary_rules.json', () => drawList(true), inRowA('要約')],
    ['settings.json', drawBar, () => chooseDays('7')],
  ])('never rewrites a %s that exists but does not parse', async (file, show, change) => {
    files.set(`${W}/${file}`, '{ "api_key": "secret", half written');
    await show();
    await change();
    await new Promise((r) => setTimeout(r, 20));
    expect(files.get(`${W}/${file}`)).toBe('{ "api_key": "secret", half written');
    expect(writes.map((w) => w.path)).not.toContain(`${W}/${file}`);
    if (file === 'settings.json') expect(alerts.join()).toContain('取得条件を保存できませんでした。');
    if (file === 'label_rules.json') {
      // The refused change is shown, and the row keeps the label it had.
      expect(alerts).toEqual([expect.stringMatching(/^ラベルを変更できませんでした。\n\nlabel_rules\.json: /)]);
      expect(button('対応候補', host.querySelector('[data-item-id="a"]')!)).toBeTruthy();
      expect(files.get(`${W}/memory.md`)).toBeUndefined();
    }
  });
});
