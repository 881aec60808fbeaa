import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { formatRelativeTime } from '../../lib/histories';
import { digitRow, groupCount, missingPreviews, pickerFolders, pickerGroups, pluginButton, previewKey } from '../../lib/pickerRules';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { NewSessionPicker, resetPreviewCache } = await import('./NewSessionPicker');
const { AgentChoiceDialog } = await import('./AgentChoiceDialog');
const { Modal } = await import('../common/Modal');
const { installOverlayStack } = await import('../common/overlayStack');
const { CWD_HISTORY_KEY, SESSION_HISTORY_KEY } = await import('../../lib/histories');
const { sessionStore } = await import('../../stores/sessionStore');
const { sessionRecord } = await import('../../../test/testRecords');

const folder = (cwd: string, at = 1) => ({ cwd, label: cwd.split('/').at(-1)!, lastUsedAt: at, count: 1 });
const entry = (id: string, cwd: string, startedAt: number, agent = 'claude') => ({ id, cwd, label: cwd, agent, startedAt });

describe('the picker lists', () => {
  it('leaves plugin workspaces out of folders and histories, and caps both', () => {
    const folders = [folder('/h/korvane/plugins/notes'), ...Array.from({ length: 40 }, (_, i) => folder(`/w/${i}`))];
    expect(pickerFolders(folders)).toHaveLength(30);
    expect(pickerFolders(folders)[0].cwd).toBe('/w/0');
    const groups = [{ cwd: '/h/korvane/plugins/x/', label: 'x', entries: [], lastAt: 9 }, ...Array.from({ length: 20 }, (_, i) => ({ cwd: `/g/${i}`, label: '', entries: [], lastAt: i }))];
    expect(pickerGroups(groups).map((g) => g.cwd).slice(0, 2)).toEqual(['/g/0', '/g/1']);
    expect(pickerGroups(groups)).toHaveLength(12);
  });

  it.each([
    ['1', 5, 0],
    ['5', 5, 4],
    ['7', 5, null],
    ['0', 5, null],
    ['9', 12, 8],
    ['a', 5, null],
  ])('digit %s with %i rows opens row %s', (key, rows, row) => {
    expect(digitRow(key, rows)).toBe(row);
  });

  it.each([
    [{ installing: true, open: true, installed: true }, 'インストール中…', 'N をインストール: d', true],
    [{ installing: false, open: true, installed: true }, '開いています', 'すでに開いています', true],
    [{ installing: false, open: false, installed: true }, '開く', 'd', false],
    [{ installing: false, open: false, installed: false }, 'インストール', 'N をインストール: d', false],
  ])('a plugin %j reads %s', (flags, badge, tooltip, disabled) => {
    expect(pluginButton({ id: 'n', label: 'N', description: 'd' }, flags)).toMatchObject({ badge, tooltip, disabled });
  });

  it('asks only for previews not asked before, at most four per group', () => {
    const groups = [{ cwd: '/a', label: 'a', lastAt: 5, entries: [1, 2, 3, 4, 5].map((n) => entry(`e${n}`, '/a', n)) }];
    const asked = new Set([previewKey('/a', 2)]);
    expect(missingPreviews(groups, asked).map((r) => r.startedAt)).toEqual([1, 3, 4]);
  });

  it('counts only selected top-level sessions that have not ended', () => {
    const sessions = [
      { id: 'a', status: 'running', parentId: null },
      { id: 'b', status: 'exited', parentId: null },
      { id: 'c', status: 'error', parentId: null },
      { id: 'd', status: 'awaiting-input', parentId: 'a' },
      { id: 'e', status: 'awaiting-input', parentId: null },
    ];
    expect(groupCount(new Set(['a', 'b', 'c', 'd', 'gone']), sessions)).toBe(1);
    expect(groupCount(new Set(['b']), sessions)).toBe(0);
  });

  it.each([
    [59, 'たった今'],
    [60 * 59, '59分前'],
    [3600 * 23, '23時間前'],
    [3600 * 24, '昨日'],
    [3600 * (24 * 6 + 23), '6日前'],
    [86400 * 34, '4週間前'],
    [86400 * 35, '1ヶ月前'],
    [-5, 'たった今'],
  ])('%i seconds ago reads %s', (seconds, text) => {
    expect(formatRelativeTime(1_000_000_000 - seconds * 1000, 1_000_000_000)).toBe(text);
  });
});

describe('the picker', () => {
  let host: HTMLElement;
  let root: Root;
  let uninstall: () => void;
  beforeEach(() => {
    fakeShell.reset();
    localStorage.clear();
    resetPreviewCache();
    ({ host, root } = openHost());
    uninstall = installOverlayStack();
  });
  afterEach(() => {
    closeHost(host, root);
    uninstall();
  });
  const draw = async (open: boolean, onClose = () => {}) => {
    await act(async () => root.render(<NewSessionPicker open={open} onClose={onClose} />));
    await act(() => flush());
  };
  const key = (k: string, extra: KeyboardEventInit = {}) =>
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: k, cancelable: true, ...extra }));
    });

  it('asks for the previews of a folder once per page, however often it opens', async () => {
    localStorage.setItem(SESSION_HISTORY_KEY, JSON.stringify([entry('x1', '/p', 100), entry('x2', '/p', 50, 'codex')]));
    fakeShell.answer('history_previews', ({ reqs }) => reqs.map((r: any) => ({ cwd: r.cwd, started_at: r.started_at, text: `said at ${r.started_at}`, role: 'user' })));
    await draw(true);
    await draw(false);
    await draw(true);
    expect(fakeShell.called('history_previews')).toHaveLength(1);
    expect(fakeShell.called('history_previews')[0].reqs).toEqual([
      { cwd: '/p', agent: 'claude', started_at: 100 },
      { cwd: '/p', agent: 'codex', started_at: 50 },
    ]);
    expect(host.ownerDocument.querySelector('.ns-history.agent-codex')?.textContent).toContain('あなたsaid at 50');
  });

  it('opens a numbered folder with the chosen agent, ignores a digit past the list, and closes first', async () => {
    localStorage.setItem(CWD_HISTORY_KEY, JSON.stringify([folder('/w/one', 3), folder('/w/two', 2)]));
    sessionStore.setState({ sessions: [sessionRecord('live')] });
    const onClose = vi.fn();
    await draw(true, onClose);
    const codex = [...document.querySelectorAll<HTMLButtonElement>('.ns-agent')].find((b) => b.textContent === 'Codex')!;
    await act(async () => codex.click());
    await key('7');
    expect(onClose).not.toHaveBeenCalled();
    await key('2');
    await act(() => flush());
    expect(onClose).toHaveBeenCalled();
    expect(fakeShell.called('session_create')[0].args).toMatchObject({ cwd: '/w/two', label: 'two', agentKind: 'codex' });
  });

  it('has the master workspace focused first, which starts the master folder', async () => {
    fakeShell.answer('master_workspace_path', () => '/h/korvane/master');
    const onClose = vi.fn();
    await draw(true, onClose);
    expect(document.activeElement?.className).toBe('ns-master');
    await act(async () => (document.activeElement as HTMLButtonElement).click());
    await act(() => flush());
    expect(fakeShell.called('session_create')[0].args).toMatchObject({ cwd: '/h/korvane/master', label: 'マスター' });
  });
});

describe('the picker’s plugins', () => {
  let host: HTMLElement;
  let root: Root;
  beforeEach(() => {
    fakeShell.reset();
    localStorage.clear();
    ({ host, root } = openHost());
  });
  afterEach(() => {
    closeHost(host, root);
  });
  const button = (id: string) => host.ownerDocument.querySelector<HTMLButtonElement>(`.ns-plugin[data-plugin="${id}"]`);
  const settle = async () => {
    for (let i = 0; i < 20 && !button('notes'); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  };

  it('installs a plugin that is not installed and stays open with its open badge; an open one cannot open twice', async () => {
    let installed = ['my-board'];
    fakeShell.answer('plugin_list_installed', () => installed);
    fakeShell.answer('plugin_ensure_workspace', ({ pluginId }) => {
      installed = [...installed, pluginId];
      return `/h/korvane/plugins/${pluginId}`;
    });
    sessionStore.setState({ sessions: [sessionRecord('p', { cwd: '/h/korvane/plugins/my-board' })] });
    const onClose = vi.fn();
    await act(async () => root.render(<NewSessionPicker open onClose={onClose} />));
    await settle();
    expect(button('notes')?.textContent).toContain('インストール');
    expect(button('my-board')).toMatchObject({ disabled: true, title: 'すでに開いています' });
    await act(async () => button('notes')!.click());
    await act(() => flush(30));
    expect(fakeShell.called('plugin_ensure_workspace')[0].pluginId).toBe('notes');
    expect(button('notes')?.textContent).toContain('開く');
    expect(onClose).not.toHaveBeenCalled();
    expect(fakeShell.called('session_create')).toEqual([]);
  });
});

describe('the agent chooser', () => {
  it('switches with the arrows, picks with Enter and stops the keys there, but only as the topmost overlay', async () => {
    const uninstall = installOverlayStack();
    const { root } = openHost();
    const picked: string[] = [];
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    const draw = (over: boolean) =>
      act(async () =>
        root.render(
          <>
            <AgentChoiceDialog open title="t" onPick={(k) => picked.push(k)} onClose={() => {}} />
            <Modal open={over} onClose={() => {}} label="over">
              above
            </Modal>
          </>,
        ),
      );
    const press = (k: string) =>
      act(async () => {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: k, cancelable: true }));
      });
    await draw(true);
    await press('Enter');
    expect(picked).toEqual([]);
    await draw(false);
    for (const k of ['ArrowRight', 'Enter']) await press(k);
    expect(picked).toEqual(['codex']);
    expect(behind).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', behind);
    act(() => root.unmount());
    uninstall();
  });
});

describe('the watcher', () => {
  it('is hidden without sessions, and its count and button follow sessions that end', async () => {
    const { TeamGroupingButton, default: GroupingBar } = await import('./Watcher');
    const { host, root } = openHost();
    sessionStore.setState({ sessions: [], grouping: false, groupSelection: new Set() });
    const draw = () => act(async () => root.render(<><TeamGroupingButton /><GroupingBar /></>));
    await draw();
    expect(host.querySelector('.tb-group')).toBeNull();
    sessionStore.setState({ sessions: [sessionRecord('a'), sessionRecord('b')] });
    await draw();
    await act(async () => host.querySelector<HTMLButtonElement>('.tb-group')!.click());
    expect(host.querySelector('.grouping-bar')?.textContent).toContain('見張ってもらうセッションをクリックして選択');
    await act(async () => {
      sessionStore.getState().toggleGroupSelect('a');
      sessionStore.getState().toggleGroupSelect('b');
    });
    expect(host.querySelector('.grouping-bar span')?.textContent).toBe('2 個を見張る親を作ります');
    await act(async () => {
      sessionStore.getState().setStatus('a', 'exited', 0);
      sessionStore.getState().setStatus('b', 'error', 1);
    });
    const decide = [...host.querySelectorAll<HTMLButtonElement>('.grouping-bar button')].find((b) => b.textContent === '決定')!;
    expect(decide.disabled).toBe(true);
    act(() => root.unmount());
  });
});
