import { act, type ReactNode } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonIn, closeHost, openHost } from '../../../../test/mount';
import type { PluginState } from '../types';

// What each session was typed, so a form's late writes never count for another's.
const typedTo = new Map<string, string[]>();
vi.mock('../../../bridge/commands/sessions', () => ({
  sessionWrite: vi.fn(async (id: string, data: string) => {
    typedTo.set(id, [...(typedTo.get(id) ?? []), data]);
  }),
}));

const { handler: analytics } = await import('../ext/posthog');
const { handler: tasks } = await import('../ext/clickup');
const { ClickUpTokenForm } = await import('./ClickUpViews');
const { promptTiming } = await import('../typePrompt');

const session = { id: 's1', cwd: '/h/korvane/plugins/posthog-daily', status: 'awaiting-input' } as any;
const report = {
  date: '2024-05-01',
  cards: [
    { product: 'web', today: 15320, yesterday: 12000, delta_pct: 27.7 },
    { product: '', today: 999, yesterday: 1110, delta_pct: -10 },
  ],
  focus: { event_name: 'dl_button_clicked', today: 120, yesterday: 100 },
  anomalies: ['web の DL が急増'],
};
let host: HTMLDivElement;
let root: Root;

const draw = (node: ReactNode) => act(async () => root.render(<>{node}</>));
const tab = (id: string, state: PluginState) => analytics.expertTabs!.find((t) => t.id === id)!.render(state, session);
const texts = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent);

function fill(label: string, value: string) {
  const input = [...host.querySelectorAll('label')].find((l) => l.firstChild?.textContent === label)!.querySelector('input')!;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  act(() => void input.dispatchEvent(new Event('input', { bubbles: true })));
}

beforeEach(() => {
  typedTo.clear();
  Object.assign(promptTiming, { startDelayMs: 0, sliceGapMs: 0, returnDelayMs: 0 });
  ({ host, root } = openHost());
});
afterEach(() => closeHost(host, root));

describe('analytics report views', () => {
  it('shows the report as cards, a table and a chart, each with the date, the focus event and the anomalies', async () => {
    const state = { view: 'report', report };
    await draw(tab('cards', state));
    expect(texts('.report-card-product')).toEqual(['web', '(no product)']);
    expect(texts('.report-card-today')).toEqual(['15,320', '999']);
    expect(texts('.report-card-yesterday')).toEqual(['昨日 12,000', '昨日 1,110']);
    expect([...host.querySelectorAll('.report-card .report-change')].map((e) => [e.textContent, e.className])).toEqual([
      ['+27.7% ↑', 'report-change up'],
      ['-10% ↓', 'report-change down'],
    ]);
    const frame = () => [texts('.report-date'), texts('.report-focus'), texts('.report-anomalies h4'), texts('.report-anomalies li')];
    const framed = [['2024-05-01'], ['dl_button_clicked今日 120/ 昨日 100'], ['⚠️ 異常値ハイライト'], ['web の DL が急増']];
    expect(frame()).toEqual(framed);

    await draw(tab('table', state));
    expect(texts('.report-table th')).toEqual(['product', '今日', '昨日', '変化']);
    expect([...host.querySelectorAll('.report-table tbody tr')].map((r) => [...r.children].map((c) => c.textContent))).toEqual([
      ['web', '15320', '12000', '+27.7%'],
      ['(no product)', '999', '1110', '-10%'],
    ]);
    expect(host.querySelector('.report-table tbody td')!.className).toBe('mono');
    expect(host.querySelector('.report-table tbody td:nth-child(3)')!.className).toContain('dim');
    expect(frame()).toEqual(framed);

    await draw(tab('chart', state));
    const chart = host.querySelector('svg.report-chart')!;
    expect(chart.getAttribute('viewBox')).toBe('0 0 600 120');
    expect(chart.getAttribute('preserveAspectRatio')).toBe('xMinYMin meet');
    // The longest bar is the largest count; the others are drawn against it.
    expect([...chart.querySelectorAll('rect')].map((r) => ['y', 'width'].map((a) => Number(r.getAttribute(a))))).toEqual([
      [12, 460],
      [32, (12000 / 15320) * 460],
      [60, (999 / 15320) * 460],
      [80, (1110 / 15320) * 460],
    ]);
    expect([...chart.querySelectorAll('text')].map((t) => t.textContent)).toEqual(['web', '15320', '12000', '(no product)', '999', '1110']);
    expect(texts('.report-legend span')).toEqual(['今日', '昨日']);
    expect(frame()).toEqual(framed);
  });

  it('shows nothing of a missing or broken report, and an empty report as an empty chart', async () => {
    for (const state of [{ view: 'setup_needed' }, { view: 'error', error: 'API 401', report: 'failed' as any }]) {
      for (const id of ['cards', 'table', 'chart']) {
        await draw(tab(id, state));
        expect(host.innerHTML).toBe('');
      }
      await draw(analytics.renderSidebar!(state, session));
      expect(texts('.plugin-card-stat')).toEqual(['0指標']);
      expect(host.querySelector('.plugin-card-line, .plugin-card-footer')).toBeNull();
    }
    const empty = { view: 'report', report: { cards: 'none', anomalies: [] } } as any;
    await draw(tab('chart', empty));
    expect(host.querySelector('svg.report-chart')!.getAttribute('viewBox')).toBe('0 0 600 24');
    expect(host.querySelector('svg.report-chart rect, .report-date, .report-focus, .report-anomalies')).toBeNull();
    await draw(tab('table', empty));
    expect(host.querySelectorAll('.report-table tbody tr')).toHaveLength(0);
  });

  it('sums the report up in the compact card', async () => {
    await draw(analytics.renderSidebar!({ report }, session));
    expect(texts('.plugin-card-title')).toEqual(['PostHog']);
    expect(texts('.plugin-card-stat .value')).toEqual(['120']);
    expect(texts('.plugin-card-stat .unit')).toEqual(['dl_button_clicked (▲20%)']);
    expect(texts('.plugin-card-line')).toEqual(['web  15.3k (▲27.7%)', '(no product)  999 (▼10%)']);
    expect(texts('.plugin-card-footer')).toEqual(['2024-05-01 のレポート']);
    await draw(analytics.renderSidebar!({ report: { ...report, focus: { event_name: 'dl', today: 5, yesterday: 0 } } }, session));
    expect(texts('.plugin-card-stat .unit')).toEqual(['dl (±0%)']);

    await draw(tasks.renderSidebar!({ report: { tasks: [{ id: 1, name: 'old', label: '掘り起こし', status: 'open' }] } }, session));
    expect(texts('.plugin-card-title')).toEqual(['ClickUp']);
    expect(host.querySelector('.plugin-card-stat')!.className).toContain('tone-dim');
    expect(texts('.plugin-card-stat')).toEqual(['1件']);
    expect(texts('.plugin-card-notice')).toEqual(['掘り起こしold（open）']);
  });

  it.each([
    {
      name: 'analytics',
      form: (s: any) => analytics.renderSetup!(s),
      fields: ['Personal API Key', 'Project ID', '注目イベント (任意)', 'Host'],
      filled: { 'Personal API Key': ' phx_1 ', 'Project ID': '398811', '注目イベント (任意)': 'dl' },
      required: ['Personal API Key', 'Project ID'],
      idle: '接続して試す →',
      prompt: 'PostHog 接続情報を受け取りました。CLAUDE.md の手順に従い settings.json に保存してレポートを生成してください。データ: {"api_key":"phx_1","project_id":"398811","focus_event":"dl","host":"https://us.posthog.com"}',
    },
    {
      name: 'task board',
      form: (s: any) => <ClickUpTokenForm session={s} />,
      fields: ['Personal API Token', 'Team (Workspace) ID', 'リスト名で絞り込み (任意)'],
      filled: { 'Personal API Token': 'pk_1', 'Team (Workspace) ID': ' 9001 ', 'リスト名で絞り込み (任意)': '' },
      required: ['Personal API Token', 'Team (Workspace) ID'],
      idle: '接続してタスク取得 →',
      prompt: 'ClickUp 接続情報を受け取りました。CLAUDE.md に従い settings.json に保存 → ClickUp MCP 登録 (フォールバック B) → タスクを取得して state.json を更新してください。データ: {"api_key":"pk_1","team_id":"9001","list_filter":""}',
    },
  ])('the $name set-up form sends its trimmed fields once and stays busy', async ({ name, form, fields, filled, required, idle, prompt }) => {
    await draw(form({ ...session, id: name }));
    const typed = () => typedTo.get(name) ?? [];
    expect([...host.querySelectorAll('label')].map((l) => l.firstChild?.textContent)).toEqual(fields);
    const secret = host.querySelector('input')!;
    expect([secret.type, document.activeElement]).toEqual(['password', secret]);
    expect(host.querySelector('a')!.target).toBe('_blank');
    const submit = () => act(async () => void host.querySelector('form')!.requestSubmit());
    const sendButton = () => host.querySelector<HTMLButtonElement>('button[type="submit"]')!;
    expect(sendButton().textContent).toBe(idle);

    // Blanks are not a key: nothing is sent.
    fill(required[0], '   ');
    fill(required[1], 'x');
    await submit();
    expect([typed(), sendButton().textContent]).toEqual([[], idle]);

    for (const [label, value] of Object.entries(filled)) fill(label, value);
    await submit();
    expect(buttonIn(host, '送信中…').disabled).toBe(true);
    await vi.waitFor(() => expect(typed().at(-1)).toBe('\r'));
    expect(typed().slice(0, -1).join('')).toBe(prompt);
    const sent = typed().length;
    await submit();
    await new Promise((r) => setTimeout(r, 20));
    expect(typed()).toHaveLength(sent);
  });
});
