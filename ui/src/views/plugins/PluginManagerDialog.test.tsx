import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => ({
  ...shellModule,
  openDialog: (options: unknown) => shellModule.invoke('plugin:dialog|open', options),
}));

const { default: PluginManagerDialog } = await import('./PluginManagerDialog');
const { PageDialogs, pendingDialogs } = await import('../common/dialogs');

let host: HTMLElement;
let root: ReturnType<typeof createRoot>;
let installed: string[];
const onClose = vi.fn();
const $ = <T extends HTMLElement = HTMLElement>(s: string) => document.querySelector<T>(s)!;

function type(input: HTMLInputElement, value: string) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

async function settle() {
  await act(async () => {
    await flush(30);
  });
}

beforeEach(async () => {
  fakeShell.reset();
  onClose.mockReset();
  installed = ['weather', 'notes'];
  fakeShell.answer('plugin_list_installed', () => installed);
  fakeShell.answer('plugin_ensure_workspace', ({ pluginId }) => {
    if (!installed.includes(pluginId)) installed = [...installed, pluginId];
    return `/h/korvane/plugins/${pluginId}`;
  });
  fakeShell.answer('plugin_uninstall', ({ pluginId }) => {
    installed = installed.filter((id) => id !== pluginId);
  });
  fakeShell.answer('mcp_server_exists', () => true);
  fakeShell.answer('plugin_workspace_path', ({ pluginId }) => `/h/korvane/plugins/${pluginId}`);
  ({ host, root } = openHost());
  act(() =>
    root.render(
      <>
        <PluginManagerDialog open onClose={onClose} />
        <PageDialogs />
      </>,
    ),
  );
  await settle();
});
afterEach(() => {
  closeHost(host, root);
  document.body.innerHTML = '';
});

describe('the plugin manager', () => {
  it('lists the built-ins with a workspace, then the user plugins sorted, with the actions each allows', () => {
    const rows = [...document.querySelectorAll<HTMLElement>('.plm-item')];
    expect(rows.map((r) => r.dataset.plugin)).toEqual(['posthog-daily', 'clickup', 'slack', 'gmail', 'gcal', 'notion', 'notes', 'sp-korvane', 'browser', 'weather']);
    const actions = (id: string) => [...$(`.plm-item[data-plugin="${id}"]`).querySelectorAll('button')].map((b) => b.textContent);
    expect(actions('slack')).toEqual(['インストール']);
    expect(actions('notes')).toEqual(['アンインストール']);
    expect(actions('weather')).toEqual(['エクスポート', 'アンインストール']);
    act(() => $('.plm-item[data-plugin="weather"] .plm-export').click());
    expect(actions('weather')).toEqual(['定義のみ', 'データ込み', '×']);
  });

  it('installs at once, and uninstalls only after the confirmation', async () => {
    act(() => $('.plm-item[data-plugin="slack"] .plm-install').click());
    expect($('.plm-item[data-plugin="slack"] button').textContent).toBe('...');
    await settle();
    expect($('.plm-item[data-plugin="slack"] button').textContent).toBe('アンインストール');

    act(() => $('.plm-item[data-plugin="slack"] .plm-uninstall').click());
    await settle();
    expect(pendingDialogs()).toEqual([
      { kind: 'confirm', message: 'Slack をアンインストールしますか？\n(slack の workspace 内データ — settings.json / reports/ — も全て削除されます)' },
    ]);
    act(() => [...document.querySelectorAll<HTMLButtonElement>('.page-dialog button')].find((b) => b.textContent === 'キャンセル')!.click());
    await settle();
    expect(fakeShell.called('plugin_uninstall')).toEqual([]);
    act(() => $('.plm-item[data-plugin="slack"] .plm-uninstall').click());
    await settle();
    act(() => $('.page-dialog .btn-primary').click());
    await settle();
    expect(fakeShell.called('plugin_uninstall')).toEqual([{ pluginId: 'slack' }]);
    expect($('.plm-item[data-plugin="slack"] button').textContent).toBe('インストール');
  });

  it('creates a plugin under its slug and starts its session, closing the dialog', async () => {
    act(() => $('.plm-create-toggle').click());
    const submit = () => $<HTMLButtonElement>('.plm-create button[type="submit"]');
    expect(submit().disabled).toBe(true);
    act(() => type($<HTMLInputElement>('.plm-name'), '  My Weather: Dashboard! '));
    expect(submit().disabled).toBe(false);
    act(() => submit().click());
    await settle();
    const [ensure] = fakeShell.called('plugin_ensure_workspace');
    expect(ensure.pluginId).toBe('my-weather-dashboard');
    expect(JSON.parse(ensure.data['meta.json']).label).toBe('My Weather: Dashboard!');
    expect(onClose).toHaveBeenCalled();
    await vi.waitFor(() => expect(fakeShell.called('session_create').at(-1)?.args.cwd).toBe('/h/korvane/plugins/my-weather-dashboard'));
    expect(document.querySelector('.plm-create')).toBeNull();
  });

  it('exports with the data and names, after the export, the pictures and folders the file cannot carry', async () => {
    fakeShell.answer('plugin_export_files', () => ({
      files: { 'CLAUDE.md': '# weather', 'memory.md': 'remember' },
      skipped: [
        { name: 'media', reason: 'folder' },
        { name: 'shot.png', reason: 'binary' },
      ],
      skippedMore: 0,
    }));
    fakeShell.answer('plugin:dialog|save', () => '/tmp/weather.korvane.json');
    act(() => $('.plm-item[data-plugin="weather"] .plm-export').click());
    act(() => $('.plm-item[data-plugin="weather"] .plm-export-data').click());
    await settle();
    expect(fakeShell.called('plugin_export_files')).toEqual([{ pluginId: 'weather', leaveOut: [] }]);
    const [written] = fakeShell.called('write_text_file');
    expect(Object.keys(JSON.parse(written.contents).files)).toEqual(['CLAUDE.md', 'memory.md']);
    expect(pendingDialogs()).toEqual([
      {
        kind: 'alert',
        message: 'エクスポートしました。次のファイル・フォルダは含めていません:\n\nmedia/: フォルダは書き出せないため\nshot.png: テキストではないため (画像・PDF など)',
      },
    ]);
    act(() => $('.page-dialog .btn-primary').click());
    await settle();
    expect(pendingDialogs()).toEqual([]);
  });

  it('shows a refused import in the alert and keeps the dialog open', async () => {
    fakeShell.answer('plugin:dialog|open', () => '/tmp/x.korvane.json');
    fakeShell.answer('read_text_file', () => '{"format":"something-else","files":{}}');
    act(() => $('.plm-import').click());
    await settle();
    expect(pendingDialogs()).toEqual([{ kind: 'alert', message: 'インポートに失敗しました\n\nkorvane プラグインのファイルではありません' }]);
    expect(onClose).not.toHaveBeenCalled();
    expect($('.plm-import').textContent).toBe('⤓ インポート');
  });
});
