import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';
import { realFiles, type RealFiles } from '../../../test/realFiles';

vi.mock('../../bridge/shell', () => shellModule);

const { default: PluginView } = await import('./PluginView');
const { noticeText } = await import('./parts');
const { sessionStore } = await import('../../stores/sessionStore');
const { sessionRecord } = await import('../../../test/testRecords');
const { typePrompt } = await import('./typePrompt');
const { newPageId, cycledTab, tabList } = await import('./pages');
const { userPluginHandler } = await import('./handlers');
const { pendingDialogs } = await import('../common/dialogs');

const WS = '/h/korvane/plugins';
let host: HTMLDivElement;
let root: Root;
let files: Record<string, string>;

// jsdom lays nothing out; the page counts as in sight.
Element.prototype.getClientRects = function () {
  return [{}] as unknown as DOMRectList;
};
// The notes editor measures its cursor from text ranges, which jsdom does not lay out.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  fakeShell.reset();
  files = {};
  fakeShell.answer('read_text_file', ({ path }) => {
    if (!(path in files)) throw new Error('No such file');
    return files[path];
  });
  fakeShell.answer('write_text_file', ({ path, contents }) => void (files[path] = contents));
  ({ host, root } = openHost());
  sessionStore.setState({
    sessions: [sessionRecord('g', { cwd: `${WS}/gcal`, status: 'awaiting-input' }), sessionRecord('u', { cwd: `${WS}/weather/`, status: 'awaiting-input' })],
    mainId: 'g',
    pluginUi: {},
  });
});
afterEach(() => {
  closeHost(host, root);
  vi.useRealTimers();
});

const render = async (node: React.ReactNode) => {
  await act(async () => root.render(node));
  await settle(0);
};
const settle = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const text = () => host.textContent ?? '';
const tabs = () => [...host.querySelectorAll('.plugin-tab .plugin-tab-label')].map((t) => t.textContent);
const button = (label: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.includes(label))!;
const writes = () => fakeShell.called('session_write').map((w) => [w.data, w.inputOrigin]);

describe('the plugin page', () => {
  it('shows each state of state.json, keeps the last good one while the file is half written, and waits again when it goes', async () => {
    const state = `${WS}/gcal/state.json`;
    await render(<PluginView sessionId="g" />);
    expect(text()).toContain('state.json を待機中…');
    files[state] = JSON.stringify({ view: 'setup_needed' });
    await settle(2000);
    // The calendar's own set-up view: its connector.
    expect(host.querySelector('.connector-setup')).not.toBeNull();
    files[state] = JSON.stringify({ view: 'error' });
    await settle(2000);
    expect(host.querySelector('.plugin-error pre')?.textContent).toBe('(no message)');
    files[state] = JSON.stringify({ view: 'report', updated_at: '2026-01-02T03:04:00Z', report: {} });
    await settle(2000);
    expect(tabs()).toEqual(['カレンダー', 'リスト', '記憶', 'Artifact']);
    expect(host.querySelector('.refresh-control')).not.toBeNull();
    files[state] = '{"view": "loa';
    await settle(2000);
    expect(tabs()).toEqual(['カレンダー', 'リスト', '記憶', 'Artifact']);
    delete files[state];
    await settle(2000);
    expect(text()).toContain('state.json を待機中…');
  });

  it('retypes the refresh prompt while loading and the retry prompt after an error', async () => {
    files[`${WS}/gcal/state.json`] = JSON.stringify({ view: 'loading' });
    await render(<PluginView sessionId="g" />);
    expect(text()).toContain('Claude が処理中…');
    act(() => button('↻ 進まない時は再取得').click());
    await settle(5000);
    expect(writes()).toEqual([
      ['最新の情報を取得し直して state.json を更新してください。', 'system'],
      ['\r', 'system'],
    ]);
    files[`${WS}/gcal/state.json`] = JSON.stringify({ view: 'error', error: 'token expired' });
    await settle(2000);
    expect(host.querySelector('.plugin-error pre')?.textContent).toBe('token expired');
    act(() => button('↻ もう一度試す').click());
    await settle(5000);
    expect(writes()[2][0]).toBe('もう一度実行してください。CLAUDE.md の手順に従い state.json も更新を忘れず。');
  });

  it("gives a user plugin without pages.json its home page, and adding a page keeps it", async () => {
    files[`${WS}/weather/artifact.html`] = '<p>hi</p>';
    await render(<PluginView sessionId="u" />);
    expect(tabs()).toEqual(['ホーム', '＋ タブ', '機能', '記憶']);
    act(() => button('＋ タブ').click());
    const name = host.querySelector<HTMLInputElement>('.plugin-add-form input')!;
    expect(name.value).toBe('リッチテキスト');
    act(() => button('マークダウン').click());
    expect(name.value).toBe('マークダウン');
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(name, 'abc');
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => host.querySelector('form.plugin-add-form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle(0);
    expect(JSON.parse(files[`${WS}/weather/pages.json`])).toEqual([
      { id: 'main', label: 'ホーム', file: 'artifact.html' },
      { id: 'p2987023', label: 'abc', file: 'notes/p2987023.md', type: 'note' },
    ]);
    expect(files[`${WS}/weather/notes/p2987023.md`]).toBe('');
    await settle(2000);
    expect(tabs()).toEqual(['ホーム', 'abc', '＋ タブ', '機能', '記憶']);
    expect(sessionStore.getState().pluginUi.u?.activeTab).toBe('p2987023');
  });

  const addPage = async (name: string) => {
    act(() => button('＋ タブ').click());
    const field = host.querySelector<HTMLInputElement>('.plugin-add-form input')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, name);
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await act(async () => host.querySelector('form.plugin-add-form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle(0);
  };

  it('makes the notes folder that a new user plugin lacks for a rich-text page', async () => {
    const folders = new Set([`${WS}/weather`]);
    fakeShell.answer('write_text_file', ({ path, contents }) => {
      if (!folders.has(path.slice(0, path.lastIndexOf('/')))) throw new Error('create tmp: No such file or directory (os error 2)');
      files[path] = contents;
    });
    fakeShell.answer('create_dir', ({ path }) => void folders.add(path));
    await render(<PluginView sessionId="u" />);
    await addPage('メモ');
    const [added] = JSON.parse(files[`${WS}/weather/pages.json`]).slice(1);
    expect(added).toMatchObject({ label: 'メモ', type: 'wysiwyg' });
    expect(files[`${WS}/weather/${added.file}`]).toBe('');
    expect(host.querySelector('.plugin-add-form')).toBeNull();
  });

  it('keeps a pages.json that does not parse, says why and leaves the form open', async () => {
    const { PageDialogs, pendingDialogs } = await import('../common/dialogs');
    files[`${WS}/weather/pages.json`] = '[{"id":"main","label":"ホーム"},';
    await render(
      <>
        <PluginView sessionId="u" />
        <PageDialogs />
      </>,
    );
    await addPage('abc');
    expect(files[`${WS}/weather/pages.json`]).toBe('[{"id":"main","label":"ホーム"},');
    expect(pendingDialogs()[0]?.message).toMatch(/^タブを追加できませんでした。\n\npages\.json: /);
    expect(host.querySelector('.plugin-add-form')).not.toBeNull();
    await act(async () => document.querySelector<HTMLButtonElement>('.page-dialog button')!.click());
  });

  it('never reads a page file that pages.json names outside the workspace', async () => {
    files[`${WS}/weather/pages.json`] = JSON.stringify([{ id: 'x', label: 'X', file: '../slack/state.json', type: 'html' }]);
    files[`${WS}/slack/state.json`] = '{"secret": true}';
    await render(<PluginView sessionId="u" />);
    await settle(2000);
    expect(host.querySelector('.plugin-artifact-missing')).not.toBeNull();
    expect(host.querySelector('iframe')).toBeNull();
    expect(fakeShell.called('read_text_file').map((r) => r.path)).not.toContain(`${WS}/slack/state.json`);
  });

  it("deleting the home page asks first and keeps artifact.html; a viewer page's files stay too", async () => {
    const { PageDialogs, pendingDialogs } = await import('../common/dialogs');
    files[`${WS}/weather/pages.json`] = JSON.stringify([
      { id: 'main', label: 'ホーム', file: 'artifact.html' },
      { id: 'v', label: 'V', file: '', type: 'viewer' },
      { id: 'c', label: 'C', file: 'page-c.html', type: 'html' },
    ]);
    await render(
      <>
        <PluginView sessionId="u" />
        <PageDialogs />
      </>,
    );
    const remove = async (label: string) => {
      const tab = [...host.querySelectorAll('.plugin-tab')].find((t) => t.textContent === `▤${label}`)!;
      act(() => void tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 })));
      act(() => button('削除（二度と戻せません）').click());
      await settle(0);
      const asked = pendingDialogs()[0]?.message;
      await act(async () => [...document.querySelectorAll<HTMLButtonElement>('.page-dialog button')].find((b) => b.textContent === 'OK')!.click());
      await settle(0);
      return asked;
    };
    expect(await remove('ホーム')).toBe('タブ「ホーム」を削除します。\nこのタブの内容 (artifact.html) は完全に削除され、二度と元に戻せません。\n\n削除しますか？');
    expect(await remove('V')).toBe('タブ「V」を削除します。\n(保存したファイルは media フォルダに残ります)\n\n削除しますか？');
    expect(JSON.parse(files[`${WS}/weather/pages.json`])).toEqual([{ id: 'c', label: 'C', file: 'page-c.html', type: 'html' }]);
    expect(fakeShell.called('plugin_delete_file')).toEqual([]);
  });
});

// Each add opens the new page's editor, which is slow to load on a busy machine.
describe('adding pages, on real files', { timeout: 20_000 }, () => {
  let disk: RealFiles;
  let workspace: string;
  beforeEach(() => {
    disk = realFiles();
    workspace = disk.workspace('diary');
    sessionStore.setState({ sessions: [sessionRecord('d', { cwd: workspace, status: 'awaiting-input' })], mainId: 'd', pluginUi: {} });
  });
  afterEach(() => disk.remove());

  const pagesOnDisk = () => JSON.parse(disk.read(`${workspace}/pages.json`)!) as Array<{ id: string; file: string }>;
  const addDefaultPage = async () => {
    // A failed add leaves the form open.
    if (!host.querySelector('.plugin-add-form')) act(() => button('＋ タブ').click());
    expect(host.querySelector<HTMLInputElement>('.plugin-add-form input')!.value).toBe('リッチテキスト');
    await act(async () => host.querySelector('form.plugin-add-form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    await settle(0);
  };
  const showDialogs = async () => {
    const { PageDialogs } = await import('../common/dialogs');
    await render(
      <>
        <PluginView sessionId="d" />
        <PageDialogs />
      </>,
    );
  };
  const answerDialog = async () => {
    await act(async () => [...document.querySelectorAll<HTMLButtonElement>('.page-dialog button')].find((b) => b.textContent === 'OK')!.click());
    await settle(0);
  };

  it('never gives a new page the id and file of a page that is still there', async () => {
    disk.write(`${workspace}/artifact.html`, '<p>home</p>');
    await showDialogs();
    await addDefaultPage();
    const [, first] = pagesOnDisk();
    disk.write(`${workspace}/${first.file}`, '# 買い物\n- 牛乳\n');

    // Deleting the home page brings the page count back to where it was at the first add.
    await settle(2000);
    const home = [...host.querySelectorAll('.plugin-tab')].find((t) => t.textContent === '▤ホーム')!;
    act(() => void home.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 })));
    act(() => button('削除（二度と戻せません）').click());
    await settle(0);
    await answerDialog();
    expect(pagesOnDisk().map((p) => p.id)).toEqual([first.id]);

    await addDefaultPage();
    const pages = pagesOnDisk();
    expect(pages).toHaveLength(2);
    expect(new Set(pages.map((p) => p.id)).size).toBe(2);
    expect(disk.read(`${workspace}/${first.file}`)).toBe('# 買い物\n- 牛乳\n');
    expect(disk.read(`${workspace}/${pages[1].file}`)).toBe('');
    expect(disk.list(workspace)).toEqual(['artifact.html', first.file, pages[1].file, 'pages.json'].sort());
  });

  it('never writes over a note file that no page names', async () => {
    const left = `${workspace}/notes/${newPageId('リッチテキスト', 1)}.md`;
    disk.write(left, '残っていたメモ');
    await showDialogs();
    await addDefaultPage();
    const [, added] = pagesOnDisk();
    expect(added.file).not.toBe(left.slice(workspace.length + 1));
    expect(disk.read(left)).toBe('残っていたメモ');
    expect(disk.read(`${workspace}/${added.file}`)).toBe('');
  });

  it('leaves no file behind when pages.json cannot take the new page', async () => {
    await showDialogs();
    disk.write(`${workspace}/pages.json`, '[{"id":"main","label":"ホーム"},');
    await addDefaultPage();
    await answerDialog();
    expect(disk.list(workspace)).toEqual(['pages.json']);

    disk.write(`${workspace}/pages.json`, '[]');
    const write = fakeShell.handlers.get('write_text_file')!;
    fakeShell.answer('write_text_file', (args) => {
      if (args.path.endsWith('/pages.json')) throw new Error('rename: Permission denied');
      return write(args);
    });
    await addDefaultPage();
    expect(pendingDialogs()[0]?.message).toBe('タブを追加できませんでした。\n\nrename: Permission denied');
    await answerDialog();
    expect(disk.list(workspace)).toEqual(['pages.json']);
    expect(disk.read(`${workspace}/pages.json`)).toBe('[]');
  });
});

describe('a page in its frame', () => {
  const openArtifact = async () => {
    files[`${WS}/gcal/state.json`] = JSON.stringify({ view: 'report', updated_at: null });
    files[`${WS}/gcal/artifact.html`] = '<p>chart</p>';
    files[`${WS}/gcal/assistant.json`] = JSON.stringify([{ role: 'assistant', text: 'hi', at: 'x' }]);
    await render(<PluginView sessionId="g" />);
    act(() => button('Artifact').click());
    await settle(0);
    return host.querySelector<HTMLIFrameElement>('iframe.plugin-artifact-frame')!;
  };

  it('is sandboxed to scripts, loads the loader and gets the page text, then the thread in both forms', async () => {
    const frame = await openArtifact();
    expect([frame.getAttribute('sandbox'), frame.getAttribute('src'), frame.title]).toEqual(['allow-scripts', '/plugin-frame.html', 'Plugin artifact']);
    const posted: unknown[] = [];
    frame.contentWindow!.postMessage = ((m: unknown) => void posted.push(m)) as typeof window.postMessage;
    act(() => void frame.dispatchEvent(new Event('load')));
    expect(posted[0]).toMatchObject({ type: 'korvane-frame:document' });
    expect((posted[0] as { html: string }).html).toMatch(/^<p>chart<\/p><script>/);
    expect(posted.slice(1)).toEqual([
      { source: 'korvane-host', type: 'assistant', thread: [{ role: 'assistant', text: 'hi', at: 'x' }] },
      { type: 'korvane:messages', messages: [{ role: 'assistant', text: 'hi', at: 'x' }] },
    ]);
    // Again at every read, unchanged or not.
    await settle(2000);
    expect(posted.slice(3)).toEqual(posted.slice(1, 3));
  });

  it('acts on a request from its own window only', async () => {
    const frame = await openArtifact();
    const send = (source: unknown, data: unknown) => act(() => void window.dispatchEvent(new MessageEvent('message', { data, source: source as Window })));
    send(window, { type: 'korvane:refresh' });
    send(frame.contentWindow, { type: 'korvane:refresh-interval' });
    await settle(5000);
    expect(writes()).toEqual([]);
    send(frame.contentWindow, { type: 'refresh' });
    await settle(5000);
    expect(writes().map(([data]) => data).join('')).toBe(
      'CLAUDE.md と ./memory.md に従いデータを取得し直し、artifact.html と state.json を更新してください。質問・選択肢は出さないこと。\r',
    );
  });
});

describe('the refresh button', () => {
  it('stays busy until updated_at changes, or for 120 s', async () => {
    files[`${WS}/gcal/state.json`] = JSON.stringify({ view: 'report', updated_at: 'a' });
    await render(<PluginView sessionId="g" />);
    const refresh = () => host.querySelector<HTMLButtonElement>('.refresh-now')!;
    act(() => refresh().click());
    expect(refresh().disabled).toBe(true);
    files[`${WS}/gcal/state.json`] = JSON.stringify({ view: 'report', updated_at: 'b' });
    await settle(2000);
    expect(refresh().disabled).toBe(false);
    act(() => refresh().click());
    await settle(119_000);
    expect(refresh().disabled).toBe(true);
    await settle(1000);
    expect(refresh().disabled).toBe(false);
  });
});

describe('the rules of the tab bar', () => {
  it('names a new page by the hash of its name and the page count', () => {
    expect(newPageId('abc', 1)).toBe('p2987023');
  });

  it('cycles round both ends, past the add button, and not with one tab', () => {
    const h = userPluginHandler('w');
    const list = tabList(h, [
      { id: 'a', label: 'A', file: 'a.html' },
      { id: 'b', label: 'B', file: 'b.html' },
    ]);
    expect(cycledTab(list, 'a', -1)).toBe('__memory');
    expect(cycledTab(list, 'b', 1)).toBe('__features');
    expect(cycledTab(list, '__memory', 1)).toBe('a');
    expect(cycledTab(list, 'gone', 1)).toBe('b');
    expect(cycledTab([list[0], list[2]], 'a', 1)).toBeNull();
  });

  it('cuts a sidebar notice to its first 42 characters', () => {
    const fifty = `${'あ'.repeat(40)}  ${'い'.repeat(8)}`;
    expect(noticeText(fifty)).toBe('あ'.repeat(40));
    expect(Array.from(noticeText('x'.repeat(50)))).toHaveLength(42);
  });
});

describe('typing a prompt', () => {
  it('waits, writes 60 characters at a time as the system, then the return', async () => {
    const done = typePrompt('g', 'あ'.repeat(61) + '🚀');
    await vi.advanceTimersByTimeAsync(399);
    expect(writes()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes()).toEqual([['あ'.repeat(60), 'system']]);
    await vi.advanceTimersByTimeAsync(30);
    expect(writes()[1]).toEqual(['あ🚀', 'system']);
    await vi.advanceTimersByTimeAsync(30 + 299);
    expect(writes()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(writes()[2]).toEqual(['\r', 'system']);
  });

  it('fails with the failed write', async () => {
    fakeShell.answer('session_write', () => {
      throw new Error('session not found');
    });
    const done = typePrompt('gone', 'x');
    const seen = expect(done).rejects.toThrow('session not found');
    await vi.advanceTimersByTimeAsync(1000);
    await seen;
  });
});

// Last: the extension stays folded into the host for the rest of the file.
describe('an extension of the host', () => {
  it('lays its handler over the row of its id and fills the page slots and page kinds', async () => {
    const { extendHost } = await import('./handlers');
    const seen: unknown[] = [];
    extendHost({
      handler: {
        pluginId: 'gcal',
        title: 'Google カレンダー',
        icon: '📅',
        expertTabs: [{ id: 'week', label: '今週', icon: '', render: (state) => <p className="week">{String(state.view)}</p> }],
      },
      parts: {
        FreeInput: ({ currentItem }) => {
          seen.push(currentItem);
          return <span className="free-input" />;
        },
      },
      pageKinds: { note: ({ page }) => <p className="note-body">{page.file}</p> },
    });
    files[`${WS}/gcal/state.json`] = JSON.stringify({ view: 'report' });
    await render(<PluginView sessionId="g" />);
    expect(tabs()).toEqual(['今週', '記憶', 'Artifact']);
    expect(host.querySelector('.week')?.textContent).toBe('report');
    expect(host.querySelector('.plugin-title img')?.getAttribute('src')).toBe('/plugin-icons/gcal.svg');
    expect(seen.at(-1)).toEqual({ id: 'week', label: '今週' });
    files[`${WS}/weather/pages.json`] = JSON.stringify([{ id: 'n', label: 'N', file: 'notes/n.md', type: 'note' }]);
    await render(<PluginView sessionId="u" />);
    expect(host.querySelector('.note-body')?.textContent).toBe('notes/n.md');
  });
});

describe("the browser plugin's thumbnail", () => {
  it('shows the last snapshot of the page, and the plugin card until there is one', async () => {
    sessionStore.setState({ sessions: [sessionRecord('b', { cwd: `${WS}/browser` })], browserCovers: {} });
    await render(<PluginView sessionId="b" sidebar />);
    expect(host.querySelector('.plugin-card-title')?.textContent).toBe('ブラウザ');
    act(() => sessionStore.getState().setBrowserCover('b', 'data:image/png;base64,SNAP'));
    expect(host.querySelector('img.browser-cover')?.getAttribute('src')).toBe('data:image/png;base64,SNAP');
  });
});

describe('the countdown on the rail', () => {
  it("follows the plugin's interval, counts down, and shows the run in progress", async () => {
    const { RefreshCountdown } = await import('./RefreshCountdown');
    const { chooseInterval } = await import('./refresh');
    localStorage.clear();
    await render(
      <>
        <RefreshCountdown sessionId="g" />
        <RefreshCountdown pluginId="gcal" running />
      </>,
    );
    expect(host.textContent).toBe('');
    act(() => chooseInterval('gcal', 5 * 60_000));
    expect([...host.querySelectorAll('.refresh-countdown')].map((e) => e.textContent)).toEqual(['次回更新まで 5分', ' 更新中…']);
    await settle(180_000);
    expect(host.querySelector('.refresh-countdown')?.textContent).toBe('次回更新まで 2分');
    await settle(60_000);
    expect(host.querySelector('.refresh-countdown')?.textContent).toBe('次回更新まで 1分');
    await settle(1000);
    expect(host.querySelector('.refresh-countdown')?.textContent).toBe('次回更新まで 59秒');
    await settle(1000);
    expect(host.querySelector('.refresh-countdown')?.textContent).toBe('次回更新まで 58秒');
    act(() => chooseInterval('gcal', 0));
    expect(host.textContent).toBe('');
  });
});

describe('files dropped on a page', () => {
  it('become entries, a PDF one picture per page, and an unreadable file is left out', async () => {
    const { readDropped } = await import('./ArtifactFrame');
    fakeShell.answer('read_pdf_pages', () => ['data:image/png;base64,AA', 'data:image/png;base64,BB']);
    fakeShell.answer('read_file_data_url', ({ path }) => {
      if (path === '/d/gone.png') throw new Error('No such file');
      return { name: 'a.png', mime: 'image/png', size: 3, data_url: 'data:image/png;base64,CC' };
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await readDropped(['/d/report.PDF', '/d/gone.png', '/d/a.png'])).toEqual([
      { name: 'report.PDF (p1/2)', mime: 'image/png', size: 0, dataUrl: 'data:image/png;base64,AA' },
      { name: 'report.PDF (p2/2)', mime: 'image/png', size: 0, dataUrl: 'data:image/png;base64,BB' },
      { name: 'a.png', mime: 'image/png', size: 3, dataUrl: 'data:image/png;base64,CC' },
    ]);
    expect(warn).toHaveBeenCalledWith('[plugin] skip dropped file', '/d/gone.png', expect.anything());
    warn.mockRestore();
  });
});
