import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: SettingsDrawer } = await import('./SettingsDrawer');
const { default: PairingDrawer } = await import('./PairingDrawer');
const { applyPolicyChange, followDelayText, SAVE_FAILED, SYNC_FAILED } = await import('./policyChange');
const { firstHostIndex, pairingLink } = await import('./pairing');
const { sessionStore } = await import('../../stores/sessionStore');
const { settingsStore, SETTINGS_KEY } = await import('../../stores/settingsStore');
const { configureAnalyticsForTests } = await import('../../stores/analytics');

describe('settings texts and rules', () => {
  it.each([
    [0, '即時'],
    [500, '0.5 秒'],
    [2000, '2.0 秒'],
    [10000, '10.0 秒'],
  ])('a follow delay of %i ms reads %s', (ms, text) => expect(followDelayText(ms)).toBe(text));

  it('clamps the drawer width to 240..800', () => {
    sessionStore.getState().setDrawerWidth(1200.4);
    expect(sessionStore.getState().drawerWidth).toBe(800);
    sessionStore.getState().setDrawerWidth(-30);
    expect(sessionStore.getState().drawerWidth).toBe(240);
    sessionStore.getState().setDrawerWidth(412.6);
    expect(sessionStore.getState().drawerWidth).toBe(413);
  });

  it('form-encodes the pairing link and offers a roaming address first', () => {
    expect(pairingLink({ addr: '100.64.0.7' }, 48123, 'a+b/c=')).toBe('korvane://connect?host=100.64.0.7&port=48123&token=a%2Bb%2Fc%3D');
    expect(firstHostIndex([{ roams: false }, { roams: true }, { roams: true }])).toBe(1);
    expect(firstHostIndex([{ roams: false }])).toBe(0);
    expect(firstHostIndex([])).toBe(0);
  });

  it.each([
    ['holds when stored and written', [true], [true], null, [true]],
    ['stops when the store refuses', [false], [], SAVE_FAILED, [true]],
    ['puts the old value back when the files fail', [true, true], [false, true], SYNC_FAILED, [true, false]],
    ['counts a throwing write as failed', [true, true], ['throw', true], SYNC_FAILED, [true, false]],
  ] as const)('a policy change %s', async (_, stores, syncs, error, stored) => {
    const store = vi.fn((_: boolean) => stores[store.mock.calls.length - 1] ?? true);
    let call = 0;
    const sync = vi.fn(async () => {
      const r = syncs[call++];
      if (r === 'throw') throw new Error('disk');
      return r;
    });
    expect(await applyPolicyChange(store, true, false, sync)).toBe(error);
    expect(store.mock.calls.map((c) => c[0])).toEqual(stored);
    expect(sync).toHaveBeenCalledTimes(syncs.length);
  });
});

describe('the settings panel', () => {
  let host: HTMLElement;
  let root: ReturnType<typeof createRoot>;
  const q = <T extends HTMLElement = HTMLElement>(s: string) => host.querySelector<T>(s)!;
  const buttons = (section: string) => [...host.querySelectorAll<HTMLButtonElement>(`${section} .choice-row button`)];
  const active = (section: string) => buttons(section).find((b) => b.classList.contains('active'))?.textContent;
  const draw = async (view: JSX.Element) => {
    await act(async () => {
      root.render(view);
      await flush();
    });
  };
  beforeEach(() => {
    fakeShell.reset();
    localStorage.clear();
    sessionStore.setState(emptySessions());
    settingsStore.getState().resetTerminalFontSize();
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
  });

  it('saves every change at once; the size buttons stop at their bounds', async () => {
    fakeShell.answer('mobile_lan_allowed', () => false);
    await draw(<SettingsDrawer />);
    act(() => buttons('.settings-agent')[1].click());
    act(() => buttons('.settings-appearance')[2].click());
    act(() => q('.swatch[data-palette="classic"]').click());
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toMatchObject({ defaultAgent: 'codex', appearance: 'system', terminalTheme: 'classic' });
    expect(active('.settings-agent')).toBe('Codex');
    expect(q('.swatch.active').getAttribute('aria-pressed')).toBe('true');

    const reset = q<HTMLButtonElement>('.font-reset');
    expect(reset.disabled).toBe(true);
    expect(reset.title).toBe('既定値 (13px) に戻す (Ctrl+Shift+0)');
    act(() => settingsStore.getState().setTerminalFontSize(9));
    expect([q<HTMLButtonElement>('.font-smaller').disabled, q<HTMLButtonElement>('.font-larger').disabled, reset.disabled]).toEqual([true, false, false]);
    act(() => q('.font-larger').click());
    expect(q('.settings-font .settings-value').textContent).toBe('10px');
    act(() => settingsStore.getState().setTerminalFontSize(24));
    expect(q<HTMLButtonElement>('.font-larger').disabled).toBe(true);
    act(() => settingsStore.getState().setFollowDelayMs(0));
    expect(q('.settings-follow .settings-value').textContent).toBe('即時');
  });

  it('offers the choice of sending usage only in a build that has somewhere to send it', async () => {
    fakeShell.answer('mobile_lan_allowed', () => false);
    await draw(<SettingsDrawer />);
    expect(buttons('.settings-privacy')).toEqual([]);
    expect(q('.settings-privacy .settings-hint').textContent).toBe('このビルドには送信先が設定されていないので、利用状況は何も送信しない。');
    act(() => root.unmount());
    configureAnalyticsForTests({ host: 'https://analytics.test', key: 'phc_test' });
    root = createRoot(host);
    await draw(<SettingsDrawer />);
    expect(active('.settings-privacy')).toBe('匿名で送る (既定)');
    configureAnalyticsForTests({ host: '', key: '' });
  });

  it('switches LAN access through the back end, and puts the old choice back when that fails', async () => {
    fakeShell.answer('mobile_lan_allowed', () => false);
    await draw(<SettingsDrawer />);
    expect(active('.settings-phone')).toBe('このコンピューターの中だけ (既定)');
    await act(async () => {
      buttons('.settings-phone')[0].click();
      await flush();
    });
    expect(fakeShell.called('set_mobile_lan_allowed')).toEqual([]);
    await act(async () => {
      buttons('.settings-phone')[1].click();
      await flush();
    });
    expect(fakeShell.called('set_mobile_lan_allowed')).toEqual([{ allowed: true }]);
    expect(active('.settings-phone')).toBe('LAN / Tailscale から許可');
    fakeShell.answer('set_mobile_lan_allowed', () => {
      throw new Error('read-only');
    });
    await act(async () => {
      buttons('.settings-phone')[0].click();
      await flush();
    });
    expect(active('.settings-phone')).toBe('LAN / Tailscale から許可');
    expect(q('.settings-phone .settings-error').textContent).toBe('設定を保存できませんでした。');
  });

  it('says when the LAN setting cannot be read', async () => {
    fakeShell.answer('mobile_lan_allowed', () => {
      throw new Error('gone');
    });
    await draw(<SettingsDrawer />);
    expect(active('.settings-phone')).toBe('このコンピューターの中だけ (既定)');
    expect(q('.settings-phone .settings-error').textContent).toBe('設定を読めませんでした。');
  });

  it('pairs with the roaming address first and warns while the bridge listens only here', async () => {
    fakeShell.answer('mobile_pairing', () => ({
      port: 40001,
      token: 'T0k3n',
      lanAllowed: false,
      hosts: [
        { label: 'LAN', addr: '192.168.1.5', roams: false },
        { label: 'Tailscale', addr: '100.70.1.2', roams: true },
      ],
    }));
    sessionStore.getState().setDrawerMode('pairing');
    await draw(<PairingDrawer />);
    expect(fakeShell.called('mobile_pairing')).toHaveLength(1);
    expect(active('.pairing-block')).toBe('Tailscale');
    expect(q('.pairing-addr').textContent).toBe('100.70.1.2:40001');
    expect(q('.pairing-token code').textContent).not.toContain('T0k3n');
    expect(q('.pairing-warning').textContent).toContain('「このコンピューターの中だけ」');
    act(() => buttons('.pairing-block')[0].click());
    expect(q('.pairing-addr').textContent).toBe('192.168.1.5:40001');
    // The link-styled button brings the settings back.
    act(() => q('.link-button').click());
    expect(sessionStore.getState().drawerMode).toBe('settings');
  });

  it('shows a pairing failure under its button', async () => {
    fakeShell.answer('mobile_lan_allowed', () => true);
    fakeShell.answer('mobile_pairing', () => {
      throw new Error('bridge not started');
    });
    await draw(<SettingsDrawer />);
    await act(async () => {
      [...host.querySelectorAll<HTMLButtonElement>('.pairing-block button')][0].click();
      await flush();
    });
    expect(q('.pairing-block .settings-error').textContent).toBe('bridge not started');
  });
});
