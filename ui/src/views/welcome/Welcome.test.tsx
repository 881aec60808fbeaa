import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost, settle } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { WelcomeScreen } = await import('./WelcomeScreen');
const { default: MemoryOnboarding } = await import('./MemoryOnboarding');
const { mcpSetupRequest } = await import('./welcomeContent');
const { sessionStore } = await import('../../stores/sessionStore');
const { settingsStore } = await import('../../stores/settingsStore');
const { cwdHistory } = await import('../launcher/launch');

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  fakeShell.reset();
  localStorage.clear();
  sessionStore.setState(emptySessions());
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

const texts = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent);

describe('welcome screen', () => {
  it('while the MCP set-up is needed it offers only the set-up', async () => {
    cwdHistory.add('/w/shop');
    fakeShell.answer('mcp_already_configured', () => false);
    act(() => root.render(<WelcomeScreen />));
    await settle();
    expect(host.querySelector('.welcome-setup h2')?.textContent).toBe('まず korvane MCP を設定しよう');
    expect(host.querySelector('.welcome-open, .welcome-recent, .welcome-news, .welcome-shortcuts')).toBeNull();
  });

  it('once set up it shows how to begin, the recent folders beside the news, and Linux keys', async () => {
    cwdHistory.add('/w/shop', 'shop');
    cwdHistory.add('/h/korvane/plugins/notes', 'notes');
    fakeShell.answer('mcp_already_configured', () => true);
    act(() => root.render(<WelcomeScreen />));
    await settle();
    expect(host.querySelector('.welcome-card')?.className).toBe('welcome-card two-col');
    expect(texts('.welcome-recent-open strong')).toEqual(['shop']);
    expect(host.querySelector('.welcome-open kbd')?.textContent).toBe('Ctrl+Shift+N');
    expect(texts('.welcome-release-head strong')).toHaveLength(13);
    expect(host.querySelector('.welcome-item-title')?.textContent).toBe('意見・要望をいつでも送れる');
    expect(host.textContent).not.toContain('⌘');
  });

  it('the set-up starts a session of the default agent in the home folder and types the request with the fallbacks', async () => {
    settingsStore.setState({ defaultAgent: 'codex' });
    fakeShell.answer('mcp_already_configured', () => false);
    fakeShell.answer('mcp_server_name', () => '');
    fakeShell.answer('mcp_cli_path', () => {
      throw new Error('no exe');
    });
    act(() => root.render(<WelcomeScreen />));
    await settle();
    act(() => host.querySelector<HTMLButtonElement>('.welcome-setup-button')!.click());
    await settle();
    const [{ args }] = fakeShell.called('session_create');
    expect(args).toMatchObject({ cwd: '/h', label: 'korvane setup', agentKind: 'codex' });
    const [write] = fakeShell.called('session_write');
    expect(write.id).toBe(sessionStore.getState().mainId);
    expect(write.inputOrigin).toBe('system');
    expect(write.data).toBe(mcpSetupRequest('korvane', 'korvane-mcp'));
    expect(write.data).toContain('`claude mcp add --scope user korvane korvane-mcp` を実行');
    expect(write.data).toContain('2. `claude mcp list` で korvane が ✓ Connected か確認');
    expect(write.data.endsWith('報告してください。\n')).toBe(true);
  });
});

describe('memory onboarding', () => {
  it('stays hidden for an onboarded user', async () => {
    fakeShell.answer('memory_onboarded', () => true);
    act(() => root.render(<MemoryOnboarding />));
    await settle();
    expect(host.querySelector('.mo-overlay')).toBeNull();
    expect(fakeShell.called('memory_rules_apply')).toEqual([]);
  });

  it('turns automatic keeping on, shows the run\'s progress and its result', async () => {
    let finish: (v: unknown) => void = () => {};
    fakeShell.answer('memory_onboarded', () => false);
    fakeShell.answer('memory_generate_initial', () => new Promise((r) => (finish = r)));
    act(() => root.render(<MemoryOnboarding />));
    await settle();
    expect(fakeShell.called('memory_rules_apply')).toEqual([{ enable: true }]);
    expect(sessionStore.getState().overlayCount).toBe(1);
    act(() => host.querySelector<HTMLButtonElement>('.mo-start')!.click());
    await settle();
    expect(host.querySelector('.mo-phase')?.textContent).toBe('司書を起動しています');
    expect(host.querySelector('.mo-step-count')?.textContent).toBe('ステップ 1/4');
    await act(() => fakeShell.emit('memory://progress', { phase: 3, phase_label: '記憶を書いています', detail: 'a.md を書き込み', created: 2, elapsed_ms: 5 }));
    expect(host.querySelector('.mo-phase')?.textContent).toBe('記憶を書いています');
    expect(host.querySelectorAll('.mo-step.lit')).toHaveLength(3);
    expect(host.querySelector('.mo-created')?.textContent).toBe('記憶を 2 件作成');
    await act(async () => finish({ answer: '**2件**作りました', session_id: '', is_error: false, needs_session: false }));
    await settle();
    expect(host.querySelector('.mo-box h2')?.textContent).toBe('できました');
    expect(host.querySelector('.mo-result strong')?.textContent).toBe('2件');
    act(() => host.querySelector<HTMLButtonElement>('.mo-finish')!.click());
    await settle();
    expect(fakeShell.called('memory_mark_onboarded')).toHaveLength(1);
    expect(host.querySelector('.mo-overlay')).toBeNull();
    expect(sessionStore.getState().overlayCount).toBe(0);
  });

  it('a failed run ends titled as stopped, with the error text', async () => {
    fakeShell.answer('memory_onboarded', () => false);
    fakeShell.answer('memory_generate_initial', () => {
      throw new Error('初期記憶づくりが時間切れになりました (まだ記憶は作成されていません)。');
    });
    act(() => root.render(<MemoryOnboarding />));
    await settle();
    act(() => host.querySelector<HTMLButtonElement>('.mo-start')!.click());
    await settle();
    expect(host.querySelector('.mo-box h2')?.textContent).toBe('途中で終了しました');
    expect(host.querySelector('.mo-result')?.textContent).toContain('時間切れ');
  });
});
