import { describe, expect, it } from 'vitest';
import { taskConnectPrompt } from './ClickUpViews';
import { analyticsConnectPrompt } from './PostHogViews';
import { analyticsCompact, analyticsReport, chartLayout, changeText, compactCount, taskCompact, taskItem, type ClickUpTask } from './rules';

describe('analytics report', () => {
  it.each([
    [15320, '15.3k'],
    [1234, '1.2k'],
    [999, '999'],
  ])('counts %i as %s', (n, text) => expect(compactCount(n)).toBe(text));

  it('shows the focus change against yesterday, ±0% without yesterday', () => {
    const card = (yesterday: number) =>
      analyticsCompact(analyticsReport({ cards: [], focus: { event_name: 'dl', today: 120, yesterday } }));
    expect(card(100).stat).toEqual({ value: '120', unit: 'dl (▲20%)' });
    expect(card(0).stat.unit).toBe('dl (±0%)');
    expect(changeText(-12.5)).toBe('▼12.5%');
  });

  it('lists three products and the date; without report a zero stat', () => {
    const report = analyticsReport({
      date: '2024-05-01',
      cards: [1, 2, 3, 4].map((i) => ({ product: i === 1 ? '' : `p${i}`, today: i * 1000, yesterday: 1, delta_pct: -i })),
    });
    expect(analyticsCompact(report)).toEqual({
      stat: { value: '4', unit: '指標' },
      lines: ['(no product)  1.0k (▼1%)', 'p2  2.0k (▼2%)', 'p3  3.0k (▼3%)'],
      footer: '2024-05-01 のレポート',
    });
    expect(analyticsCompact(analyticsReport(undefined)).stat).toEqual({ value: '0', unit: '指標' });
  });

  it('lays the chart out: 24 units and a maximum of 1 without cards', () => {
    expect(chartLayout([])).toEqual({ height: 24, max: 1, rows: [] });
    const { height, max, rows } = chartLayout([
      { product: 'a', today: 50, yesterday: 100, delta_pct: -50 },
      { product: 'b', today: 25, yesterday: 0, delta_pct: 0 },
    ]);
    expect([height, max]).toEqual([120, 100]);
    expect(rows.map((r) => [r.y, r.todayWidth, r.yesterdayWidth])).toEqual([
      [12, 230, 460],
      [60, 115, 0],
    ]);
  });
});

describe('task board', () => {
  const task = (id: string, extra: Partial<ClickUpTask> = {}): ClickUpTask => ({ id, name: `t${id}`, ...extra });

  it('maps a task to a triage item, dating it by due when not updated', () => {
    expect(
      taskItem(task('1', { list: 'Sprint', parent: '', status: 'open', status_color: '', assignees: ['a', 'b'], priority: 'normal', due: '2024-02-01' })),
    ).toEqual({ id: '1', primary: 't1', listName: 'Sprint', statusLabel: 'open', assignee: 'a, b', meta: ['優先度: 中'], date: '2024-02-01', ruleKey: 'Sprint' });
    expect(taskItem(task('2', { priority: 'someday', updated: '2024-03-01', due: '2024-02-01' }))).toMatchObject({ meta: ['優先度: someday'], date: '2024-03-01' });
    expect(taskItem(task('3')).date).toBeUndefined();
  });

  it('sums up the board: urgent first, mentions, then priority', () => {
    const dug = [task('1', { label: '掘り起こし', reason: 'old but relevant' }), task('2', { label: '掘り起こし' })];
    expect(taskCompact(dug)).toEqual({ stat: { value: '2', unit: '件', tone: 'dim' }, notice: { tag: '掘り起こし', text: 'old but relevant' } });
    const mixed = [
      task('a', { priority: 'urgent', status: 'open' }),
      task('b', { source: 'メンション', last_comment: 'ping' }),
      task('c', { label: '対応必要', name: 'fix', status: 'wip' }),
      task('d', { label: '対応候補' }),
    ];
    expect(taskCompact(mixed)).toEqual({
      stat: { value: '4', unit: '件 (要対応1)', tone: 'alert' },
      notice: { tag: '要対応', text: 'fix（wip）', tone: 'alert' },
    });
    expect(taskCompact(mixed.slice(0, 2)).notice).toEqual({ tag: 'メンション', text: 'ping' });
    expect(taskCompact([task('z', { label: '対応候補' })]).stat.unit).toBe('件 (対応候補1)');
    expect(taskCompact([]).notice).toBeUndefined();
  });
});

describe('set-up prompts', () => {
  it('hands the agent the trimmed fields as JSON, in order', () => {
    expect(analyticsConnectPrompt({ api_key: ' phx_1 ', project_id: '398811 ', focus_event: '', host: ' https://eu.example.test ' })).toBe(
      'PostHog 接続情報を受け取りました。CLAUDE.md の手順に従い settings.json に保存してレポートを生成してください。データ: ' +
        '{"api_key":"phx_1","project_id":"398811","focus_event":"","host":"https://eu.example.test"}',
    );
    expect(taskConnectPrompt({ api_key: 'pk_1', team_id: ' 9001 ', list_filter: 'Sprint "12"\n' })).toMatch(
      /データ: \{"api_key":"pk_1","team_id":"9001","list_filter":"Sprint \\"12\\""\}$/,
    );
  });
});

