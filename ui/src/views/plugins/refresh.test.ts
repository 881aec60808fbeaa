import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sessionRecord } from '../../../test/testRecords';
import type { SessionRecord } from '../../lib/sessionList';
import {
  AUTO_REFRESH_BLOCK,
  chooseInterval,
  countdownText,
  countdownTick,
  dueKey,
  intervalKey,
  readDue,
  readInterval,
  startRefreshScheduler,
  USER_AUTO_REFRESH_PROMPT,
} from './refresh';

const MIN = 60_000;
const plugin = (id: string, pluginId: string, status: SessionRecord['status'], extra: Partial<SessionRecord> = {}) =>
  sessionRecord(id, { cwd: `/home/u/korvane/plugins/${pluginId}`, status, ...extra });

describe('the automatic refresh loop', () => {
  let sessions: SessionRecord[];
  let typed: Array<[string, string]>;
  let stop: () => void;
  const prompts: Record<string, string> = { slack: 'Slack を取り直して。' };

  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
    localStorage.clear();
    sessions = [];
    typed = [];
    stop = startRefreshScheduler({
      sessions: () => sessions,
      now: Date.now,
      handlerPrompt: async (id) => prompts[id],
      typePrompt: async (id, text) => void typed.push([id, text]),
    });
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  // The first pass comes 1.5 s after start, the next ones 3 s apart.
  const passes = async (n: number) => {
    await vi.advanceTimersByTimeAsync(n === 1 ? 1500 : 1500 + (n - 1) * 3000);
  };
  const setStatus = (id: string, status: SessionRecord['status']) => {
    sessions = sessions.map((s) => (s.id === id ? { ...s, status } : s));
  };

  it('prompts a waiting plugin once it is due, with its own prompt and the automatic-mode rules', async () => {
    sessions = [plugin('a', 'slack', 'awaiting-input')];
    chooseInterval('slack', 5 * MIN);
    await passes(1);
    expect(typed).toEqual([]);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(typed).toEqual([['a', `Slack を取り直して。\n${AUTO_REFRESH_BLOCK}`]]);
    expect(readDue('slack')).toBeGreaterThanOrEqual(Date.now() + 5 * MIN - 3000);
  });

  it('uses the general prompt for a plugin whose handler has none', async () => {
    sessions = [plugin('a', 'weather', 'awaiting-input')];
    chooseInterval('weather', 5 * MIN, Date.now() - 6 * MIN);
    await passes(1);
    expect(typed).toEqual([['a', `${USER_AUTO_REFRESH_PROMPT}\n${AUTO_REFRESH_BLOCK}`]]);
    expect(AUTO_REFRESH_BLOCK).toMatch(/^\n【自動更新（定期実行）モード】\n・.*\n・.*korvane\.notify\(title, body\).*\n・/);
  });

  it('waits for a running agent and then for a whole interval from the end of its run', async () => {
    sessions = [plugin('a', 'gmail', 'running')];
    chooseInterval('gmail', 5 * MIN);
    await passes(1);
    await vi.advanceTimersByTimeAsync(6 * MIN);
    expect(typed).toEqual([]);
    setStatus('a', 'awaiting-input');
    const ended = Date.now();
    await vi.advanceTimersByTimeAsync(3000);
    expect(readDue('gmail')).toBeGreaterThanOrEqual(ended + 5 * MIN);
    await vi.advanceTimersByTimeAsync(4 * MIN);
    expect(typed).toEqual([]);
    await vi.advanceTimersByTimeAsync(MIN + 3000);
    expect(typed.map(([id]) => id)).toEqual(['a']);
  });

  it('does not prompt the same session again within 20 s, however short the interval', async () => {
    sessions = [plugin('a', 'gcal', 'awaiting-input')];
    localStorage.setItem(intervalKey('gcal'), '1000');
    localStorage.setItem(dueKey('gcal'), '1');
    await passes(1);
    expect(typed).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(18_000);
    expect(typed).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(6_000);
    expect(typed).toHaveLength(2);
  });

  it('never prompts a session that starts, waits for approval, failed or exited, nor an auxiliary shell or a plain session', async () => {
    sessions = [
      plugin('s', 'notion', 'starting'),
      plugin('p', 'notion', 'awaiting-approval'),
      plugin('e', 'notion', 'error'),
      plugin('x', 'notion', 'exited'),
      plugin('aux', 'notion', 'awaiting-input', { parentId: 's' }),
      sessionRecord('plain', { cwd: '/home/u/code', status: 'awaiting-input' }),
    ];
    chooseInterval('notion', 5 * MIN, Date.now() - 10 * MIN);
    await passes(3);
    expect(typed).toEqual([]);
  });

  it('prompts only the first waiting session of a plugin in a pass', async () => {
    sessions = [plugin('a', 'clickup', 'awaiting-input'), plugin('b', 'clickup', 'awaiting-input')];
    chooseInterval('clickup', 5 * MIN, Date.now() - 10 * MIN);
    await passes(2);
    expect(typed.map(([id]) => id)).toEqual(['a']);
  });

  it('does nothing while the interval is off or unreadable', async () => {
    sessions = [plugin('a', 'slack', 'awaiting-input')];
    localStorage.setItem(intervalKey('slack'), 'soon');
    localStorage.setItem(dueKey('slack'), '1');
    await passes(3);
    expect(typed).toEqual([]);
    expect(readInterval('slack')).toBe(0);
  });

  it('stops with the page', async () => {
    sessions = [plugin('a', 'slack', 'awaiting-input')];
    chooseInterval('slack', 5 * MIN, Date.now() - 10 * MIN);
    stop();
    await passes(3);
    expect(typed).toEqual([]);
  });
});

describe('choosing an interval', () => {
  beforeEach(() => localStorage.clear());

  it('stores the interval and a due time, tells the countdowns, and off removes both', () => {
    const heard: unknown[] = [];
    const listen = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener('korvane:refresh-interval', listen);
    chooseInterval('slack', 300_000, 1_000);
    expect([localStorage.getItem(intervalKey('slack')), localStorage.getItem(dueKey('slack'))]).toEqual(['300000', '301000']);
    chooseInterval('slack', 0, 2_000);
    expect([localStorage.getItem(intervalKey('slack')), localStorage.getItem(dueKey('slack'))]).toEqual([null, null]);
    window.removeEventListener('korvane:refresh-interval', listen);
    expect(heard).toEqual([
      { pluginId: 'slack', ms: 300_000 },
      { pluginId: 'slack', ms: 0 },
    ]);
  });
});

describe('the countdown', () => {
  it.each([
    [300_000, '次回更新まで 5分', 15_000],
    [240_001, '次回更新まで 5分', 15_000],
    [90_000, '次回更新まで 2分', 1000],
    [60_000, '次回更新まで 1分', 1000],
    [59_001, '次回更新まで 60秒', 1000],
    [1, '次回更新まで 1秒', 1000],
    [0, 'まもなく更新', 1000],
    [-5000, 'まもなく更新', 1000],
  ])('%i ms ahead reads %s and looks again after %i ms', (left, text, tick) => {
    expect(countdownText(10_000_000 + left, 10_000_000)).toBe(text);
    expect(countdownTick(10_000_000 + left, 10_000_000)).toBe(tick);
  });
});
