import { describe, expect, it } from 'vitest';
import {
  chipsFor,
  commentRows,
  emptyText,
  isRead,
  itemDateText,
  itemLink,
  linkPieces,
  matchesFilter,
  prunedReadMap,
  READ_FILTER,
  sortItems,
  summaryPrompt,
  toggledLabel,
  UNREAD_FILTER,
  withLabelRule,
  type TriageConfig,
  type TriageItem,
} from './rules';

const item = (id: string, extra: Partial<TriageItem> = {}): TriageItem => ({ id, primary: `task ${id}`, ...extra });
const config: TriageConfig = { what: 'タスク', labels: ['対応候補', '要約候補', '掘り起こし'], showUnread: true };

describe('triage list', () => {
  it('orders newest first, with undated and unparsable dates last in their given order', () => {
    const items = [
      item('none1'),
      item('old', { date: '2024-01-02' }),
      item('bad', { date: 'someday' }),
      item('new', { date: '2024-03-01T10:00:00Z' }),
      item('none2'),
    ];
    expect(sortItems(items).map((i) => i.id)).toEqual(['new', 'old', 'none1', 'bad', 'none2']);
  });

  it('counts chips by effective label; the unsorted chip only when an item is plain', () => {
    const items = [item('a', { label: '対応候補' }), item('b', { label: '掘り起こし' }), item('c', { date: 'd1' })];
    const read = { c: 'd1' };
    const overrides = { b: '対応候補' };
    expect(chipsFor(items, config, read, overrides).map((c) => c.text)).toEqual([
      '全 3',
      '未読 2',
      '既読 1',
      '対応候補 2',
      '要約候補 0',
      '掘り起こし 0',
      '未分類 1',
    ]);
    const labelled = [item('a', { label: '対応候補' })];
    const texts = chipsFor(labelled, { ...config, showUnread: false }, {}, {}).map((c) => c.text);
    expect(texts).toEqual(['全 1', '対応候補 1', '要約候補 0', '掘り起こし 0']);
    expect(chipsFor(labelled, config, {}, {})[1]).toMatchObject({ filter: UNREAD_FILTER, title: '「未読 1」で絞り込み' });
    expect(emptyText(config, 3, READ_FILTER)).toBe('「既読」に該当するタスクはありません。');
    expect(emptyText(config, 0, null)).toBe('タスクはありません。');
  });

  it('an item read at one date is unread again when its date changes, and its entry is dropped', () => {
    const before = item('a', { date: '2024-01-01' });
    const read = { a: '2024-01-01', gone: '' };
    expect(isRead(before, read)).toBe(true);
    const after = { ...before, date: '2024-01-05' };
    expect(isRead(after, read)).toBe(false);
    expect(matchesFilter(after, UNREAD_FILTER, read, {})).toBe(true);
    expect(prunedReadMap([after], read)).toEqual({});
    expect(prunedReadMap([before], { a: '2024-01-01' })).toBeNull();
    // An item without a date is read under the empty text.
    expect(isRead(item('x'), { x: '' })).toBe(true);
  });

  it('toggling a label twice sets and then removes its rule', () => {
    let rules: Record<string, unknown> = { other: '掘り起こし' };
    const first = toggledLabel('通常', '対応候補');
    rules = withLabelRule(rules, 'Sprint', first);
    expect(rules).toEqual({ other: '掘り起こし', Sprint: '対応候補' });
    rules = withLabelRule(rules, 'Sprint', toggledLabel(first, '対応候補'));
    expect(rules).toEqual({ other: '掘り起こし' });
  });

  it('links addresses in Japanese text without the closing brackets', () => {
    expect(linkPieces('資料（https://example.com/a?b=1）を参照 http://x.test/「引用」')).toEqual([
      { text: '資料（' },
      { url: 'https://example.com/a?b=1' },
      { text: '）を参照 ' },
      { url: 'http://x.test/' },
      { text: '「引用」' },
    ]);
    expect(linkPieces('javascript:alert(1) <b>x</b>')).toEqual([{ text: 'javascript:alert(1) <b>x</b>' }]);
  });

  it('types a summary request with the outside text made harmless for the terminal', () => {
    const prompt = summaryPrompt(item('42', { primary: 'Fix "login"', title: 'a "quoted"\r\n\x1b[2Jtitle' }), 'タスク');
    expect(prompt).toContain('タスク id 42（Fix "login" / a "quoted"  \u0020[2Jtitle）の詳細を取得し');
    expect(prompt).toContain('{"42": {"summary": "...", "title": "a quoted   [2Jtitle", "created_at": "<ISO8601>"}}');
    expect(prompt).not.toMatch(/[\r\n\x1b]/);
    expect(summaryPrompt(item('7'), 'メッセージ')).toContain('メッセージ id 7（task 7）の詳細');
  });

  it('groups comments by day, author and own mark, never the target', () => {
    const rows = commentRows([
      { author: 'a', at: '2024-01-01T09:00:00', text: '1' },
      { author: 'a', at: '2024-01-01T09:05:00', text: '2' },
      { author: 'a', at: '2024-01-01T09:06:00', text: '3', target: true },
      { author: 'a', at: '2024-01-01T09:07:00', text: '4', me: true },
      { author: 'a', at: '2024-01-02T09:00:00', text: '5', me: true },
    ]);
    expect(rows.map((r) => r.grouped)).toEqual([false, true, false, false, false]);
    expect(rows.map((r) => r.divider !== null)).toEqual([true, false, false, false, true]);
  });

  it('shows a day as month and day, an unparsable day form as it stands', () => {
    expect(itemDateText('2024-03-05')).toBe('3/5');
    expect(itemDateText('2024-13-45')).toBe('2024-13-45');
    expect(itemDateText('not a date')).toBe('');
    expect(itemDateText('2024-03-05T07:08:00')).toBe('2024/3/5 07:08');
  });

  it('links an item to the assistant with its list, parent and status', () => {
    expect(itemLink(item('9', { listName: 'L', parentName: 'P', description: 'd', statusLabel: 'open', statusColor: '#f00' }))).toEqual({
      itemId: '9',
      label: 'task 9',
      listName: 'L',
      parent: 'P',
      summary: 'd',
      status: 'open',
      statusColor: '#f00',
    });
  });
});
