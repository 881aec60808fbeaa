import { beforeEach, describe, expect, it } from 'vitest';
import {
  arrivalFilter,
  bulkPrompt,
  gmailFetchSettings,
  gmailMails,
  gmailNotice,
  gmailSettingsWith,
  loadLabelChoices,
  mailChips,
  mailLabel,
  senderOf,
  slackItem,
  slackMessages,
  slackNotice,
  unreadCount,
} from './mailRules';

// A recorded Slack state file, as the agent writes it.
const slackReport = {
  summary: { unread: 5 },
  items: [
    { id: 'm1', sender: '', text: '', channel: '', ts: '2026-12-17T09:00:00Z', unread: false, label: '通常' },
    { id: 'm2', sender: '佐藤', text: '見積もりの件', gist: '', reason: '', channel: 'sales', unread: true, label: '通常' },
    { id: 'm3', sender: '鈴木', text: 'レビューお願いします', gist: 'PR のレビュー依頼', channel: 'dev', unread: true, label: '対応必要' },
    { sender: 'no id' },
  ],
};

describe('Slack messages', () => {
  it('maps a message without sender and text to the fallbacks and keys rules by channel, else sender', () => {
    const [m1, m2] = slackMessages(slackReport).map(slackItem);
    expect(m1).toMatchObject({ primary: '(送信者不明)', title: '(本文なし)' });
    expect(m1.ruleKey).toBeUndefined();
    expect(m1.snippet).toBeUndefined();
    expect(m2).toMatchObject({ primary: '佐藤', listName: 'sales', ruleKey: 'sales', unread: true });
    expect(slackItem({ ...slackMessages(slackReport)[1], channel: '' }).ruleKey).toBe('佐藤');
  });

  it('shows the first message needing action on the card, counting unread from the summary', () => {
    const messages = slackMessages(slackReport);
    expect(messages).toHaveLength(3);
    expect(unreadCount(slackReport, messages)).toBe(5);
    expect(unreadCount({ items: [] }, messages)).toBe(2);
    expect(slackNotice(messages)).toEqual({ tag: '要対応', tone: 'alert', text: '#dev PR のレビュー依頼' });
    expect(slackNotice(messages.slice(0, 2))).toEqual({ tag: '新着', text: '#sales 見積もりの件' });
    expect(slackNotice([])).toBeNull();
  });
});

const gmailReport = {
  summary: { unread: 2, total: 40 },
  items: [
    { id: 'a', from: '"山田 太郎" <Taro@Example.com>', subject: 'お見積り', unread: true, label: '既読候補' },
    { id: 'b', from: 'news@shop.example', subject: 'セール', unread: false, label: '既読候補' },
    { id: 'c', from: 'Boss <boss@corp.example>', subject: '', unread: true, label: '対応必要' },
    { id: 'd', from: '', subject: '広告', unread: false, label: '削除候補' },
  ],
};

describe('Gmail mails', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['"山田 太郎" <Taro@Example.com>', '山田 太郎', 'taro@example.com'],
    ['Boss <boss@corp.example>', 'Boss', 'boss@corp.example'],
    ['News@Shop.example', 'News@Shop.example', 'news@shop.example'],
    ['  ', '(不明な送信者)', ''],
  ])('reads the sender of %j', (from, name, address) => expect(senderOf(from)).toEqual({ name, address }));

  it('counts a read mail that the agent called a read candidate as plain, and the user choice over the agent', () => {
    const mails = gmailMails(gmailReport);
    expect(mails.map((m) => mailLabel(m, {}))).toEqual(['既読候補', '通常', '対応必要', '削除候補']);
    expect(mailLabel(mails[0], { a: '削除候補' })).toBe('削除候補');
    expect(mailChips(gmailReport, mails, {}).map((c) => c.text)).toEqual(['全 40', '未読 2', '既読 2', '対応必要 1', '既読候補 1', '削除候補 1', '未分類 1']);
    expect(gmailNotice(mails)).toEqual({ tag: '要対応', tone: 'alert', text: 'Boss <boss@corp.example>： (件名なし)' });
    expect(arrivalFilter(mails)).toBe('unread');
    expect(arrivalFilter(mails.filter((m) => !m.unread))).toBeNull();
  });

  it('types only the parts of a bulk action that apply', () => {
    expect(bulkPrompt(['a', 'b'], [])).toBe('次の id のメールを既読にする: a, b。完了後、一覧を取得し直して state.json を更新してください。');
    expect(bulkPrompt(['a'], ['d'])).toBe(
      '次の id のメールを既読にする: a。次の id のメールを Gmail のゴミ箱に移動 (trash) する: d。完了後、一覧を取得し直して state.json を更新してください。',
    );
    expect(bulkPrompt([], [])).toBeNull();
    // An id from the service cannot end the typed line early.
    expect(bulkPrompt(['x\ry'], [])).toContain('x y');
  });

  it('reads and writes the fetch settings, keeping the other keys', () => {
    expect(gmailFetchSettings({ query: 'in:inbox newer_than:7d', max: 100 })).toEqual({ days: 7, max: 100 });
    expect(gmailFetchSettings(null)).toEqual({ days: 2, max: 50 });
    expect(gmailSettingsWith({ token: 't', connected: false }, 14, 200)).toEqual({ token: 't', connected: false, query: 'newer_than:14d', max: 200 });
    expect(gmailSettingsWith({}, 1, 25)).toEqual({ connected: true, query: 'newer_than:1d', max: 25 });
  });

  it('takes an unreadable stored label map as empty', () => {
    localStorage.setItem('korvane.gmail.labels./w', '{oops');
    expect(loadLabelChoices('/w')).toEqual({});
    localStorage.setItem('korvane.gmail.labels./w', '{"a":"削除候補","b":3}');
    expect(loadLabelChoices('/w')).toEqual({ a: '削除候補' });
  });
});
