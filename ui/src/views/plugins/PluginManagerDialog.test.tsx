import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';

vi.mock('../../bridge/shell', () => shellModule);

const { default: PluginManagerDialog } = await import('./PluginManagerDialog');
const { pendingDialogs } = await import('../common/dialogs');

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  fakeShell.reset();
  localStorage.clear();
});

describe('the plugin manager', () => {
  it('lists built-in and own plugins by their state, installs, and creates and starts a new one', async () => {
    let installed = ['zeta-tool'];
    fakeShell.answer('plugin_list_installed', () => installed);
    fakeShell.answer('plugin_ensure_workspace', ({ pluginId }) => {
      installed = [...installed, pluginId];
      return `/h/korvane/plugins/${pluginId}`;
    });
    fakeShell.answer('plugin_workspace_path', ({ pluginId }) => `/h/korvane/plugins/${pluginId}`);
    const host = document.body.appendChild(document.createElement('div'));
    const root = createRoot(host);
    const onClose = vi.fn();
    await act(async () => root.render(<PluginManagerDialog open onClose={onClose} />));
    await act(() => flush(20));
    const row = (id: string) => document.querySelector<HTMLElement>(`.plm-row[data-plugin="${id}"]`)!;
    expect(row('zeta-tool').textContent).toContain('あなたが作成したプラグイン');
    expect(row('zeta-tool').querySelector('.plm-export')).not.toBeNull();
    expect(row('notes').querySelector('.plm-export')).toBeNull();

    await act(async () => row('notes').querySelector<HTMLButtonElement>('.plm-install')!.click());
    await act(() => flush(30));
    expect(row('notes').querySelector('.plm-uninstall')).not.toBeNull();

    await act(async () => row('notes').querySelector<HTMLButtonElement>('.plm-uninstall')!.click());
    expect(JSON.stringify(pendingDialogs())).toContain('をアンインストールしますか？\\n(notes の workspace 内データ');

    await act(async () => document.querySelector<HTMLButtonElement>('.plm-create')!.click());
    const input = document.querySelector<HTMLInputElement>('.plm-create-form input')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, ' Weather Board ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => document.querySelector<HTMLFormElement>('.plm-create-form')!.requestSubmit());
    await act(() => flush(40));
    expect(fakeShell.called('plugin_ensure_workspace').at(-1).pluginId).toBe('weather-board');
    expect(onClose).toHaveBeenCalled();
    expect(fakeShell.called('session_create')[0].args.cwd).toBe('/h/korvane/plugins/weather-board');
    act(() => root.unmount());
    host.remove();
  });
});
