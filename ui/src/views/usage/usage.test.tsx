import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { sessionRecord } from '../../../test/testRecords';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { ageText, parseSummary, pctLevel } = await import('./usage');
const { default: UsageReadout, SPIN_LIMIT_MS } = await import('./UsageReadout');
const { sessionStore } = await import('../../stores/sessionStore');

// Summaries as the back end's pollers write them.
describe('reading a summary', () => {
  it.each([
    ['セッション 3% あと 1時間15分 · 週 40% あと 2日5時間', [['セッション', 3, '1時間15分'], ['週', 40, '2日5時間']]],
    ['5時間 50%', [['5時間', 50, null]]],
    ['5時間 7% · 週 88% あと 3日', [['5時間', 7, null], ['週', 88, '3日']]],
    ['Current session 12%', null],
    ['利用状況なし', null],
    ['利用状況取得エラー: spawn: No such file or directory', null],
    ['セッション 12% · Weekly limit reached', null],
    ['', null],
  ])('%s', (summary, sections) => {
    const got = parseSummary(summary);
    expect(got && got.map((s) => [s.label, s.pct, s.remaining])).toEqual(sections);
  });

  it.each([
    [0, 'safe'],
    [60, 'safe'],
    [61, 'warn'],
    [84, 'warn'],
    [85, 'danger'],
  ] as const)('%i%% is %s', (pct, level) => expect(pctLevel(pct)).toBe(level));

  it.each([
    [0, '0秒前'],
    [59_999, '59秒前'],
    [60_000, '1分前'],
    [-5_000, '0秒前'],
    [3_600_000, '60分前'],
  ])('a report %i ms old reads %s', (age, text) => expect(ageText(1_000_000, 1_000_000 + age)).toBe(text));

  it('a report without a reading has no age', () => expect(ageText(0, 1_797_000_000_000)).toBe('記録なし'));
});

describe('the usage readout', () => {
  let host: HTMLElement;
  let root: ReturnType<typeof createRoot>;
  const q = (s: string) => host.querySelector<HTMLElement>(s);
  const render = async () => {
    await act(async () => {
      root.render(<UsageReadout />);
      await flush();
    });
  };
  beforeEach(() => {
    vi.useFakeTimers();
    fakeShell.reset();
    sessionStore.setState(emptySessions());
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
    vi.useRealTimers();
  });

  it('shows Claude alone until a Codex session exists, each report in its colours', async () => {
    fakeShell.answer('codex_usage_now', () => ({ summary: '利用状況なし', raw: 'none yet', at: 0, ok: false }));
    await render();
    expect(q('.usage-claude')!.textContent).toBe('利用状況: 取得中…');
    expect(q('.usage-agent')).toBeNull();
    await act(() =>
      fakeShell.emit('usage://updated', { summary: 'セッション 61% · 週 85% あと 3日', raw: 'screen', at: Date.now() - 90_000, ok: true }),
    );
    const sections = [...host.querySelectorAll<HTMLElement>('.usage-claude .usage-section')];
    expect(sections.map((s) => [s.dataset.kind, s.textContent, s.querySelector<HTMLElement>('.usage-pct')!.style.color])).toEqual([
      ['session', 'セッション61%', 'var(--c-pct-warn)'],
      ['week', '週85%あと 3日', 'var(--c-pct-danger)'],
    ]);
    expect(q('.usage-claude')!.title).toBe('screen\n\n更新: 1分前');

    act(() => sessionStore.getState().hydrate([sessionRecord('c', { agentKind: 'codex' })]));
    expect([...host.querySelectorAll('.usage-agent')].map((e) => e.textContent)).toEqual(['Claude', 'Codex']);
    // The report fetched at mount, until an event brings a newer one.
    expect(q('.usage-codex.error')!.textContent).toBe('利用状況なし');
    expect(q('.usage-codex')!.title).toBe('none yet\n\n更新: 記録なし\n(codex が API を呼んだ時点の値)');
    await act(() => fakeShell.emit('usage://codex', { summary: '5時間 20%', raw: '5時間 (300分ウィンドウ): 20.0% 使用', at: Date.now(), ok: true }));
    expect(q('.usage-codex')!.className).not.toContain('error');
    expect(q('.usage-codex')!.title).toBe('5時間 (300分ウィンドウ): 20.0% 使用\n\n更新: 0秒前\n(codex が API を呼んだ時点の値)');
    await act(() => fakeShell.emit('usage://updated', { summary: '利用状況取得エラー: hidden claude exited with code 0', raw: '', at: Date.now(), ok: false }));
    expect(q('.usage-claude.error')!.textContent).toBe('利用状況取得エラー: hidden claude exited with code 0');
  });

  it('spins from a refresh until a report comes, a failure, or 20 s', async () => {
    await render();
    const button = q('.usage-refresh') as HTMLButtonElement;
    act(() => button.click());
    expect(fakeShell.called('refresh_usage')).toHaveLength(1);
    expect(button.className).toContain('spinning');
    expect(button.disabled).toBe(true);
    expect(q('.usage-claude')!.textContent).toBe('利用状況: 更新中…');
    await act(() => fakeShell.emit('usage://codex', { summary: '5時間 1%', raw: '', at: 0, ok: true }));
    expect(button.className).not.toContain('spinning');

    act(() => button.click());
    act(() => vi.advanceTimersByTime(SPIN_LIMIT_MS - 1));
    expect(button.disabled).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(button.disabled).toBe(false);

    fakeShell.answer('refresh_usage', () => {
      throw new Error('busy');
    });
    await act(async () => {
      button.click();
      await flush();
    });
    expect(button.disabled).toBe(false);
  });
});
