import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: FileTree, ROW_H, SUGGEST_PROMPT } = await import('./FileTree');
const { buildGitTree, pathsUnder, unquoteGitPath } = await import('./gitTree');
const { sessionStore } = await import('../../stores/sessionStore');
const { setViewLoaders } = await import('../common/View');
const { pendingDialogs } = await import('../common/dialogs');

let host: HTMLDivElement;
let root: Root;

const status = (path: string, x: string, y: string) => ({ path, x, y, staged: x !== ' ' && x !== '?', untracked: x === '?' && y === '?' });

// jsdom lays nothing out; the views poll only while drawn.
vi.spyOn(Element.prototype, 'getClientRects').mockReturnValue([{}] as unknown as DOMRectList);

beforeEach(() => {
  fakeShell.reset();
  ({ host, root } = openHost());
  sessionStore.setState({ markdownPaths: {}, editorPaths: {}, devPreviews: {} });
});
afterEach(() => {
  closeHost(host, root);
  setViewLoaders(null);
});

async function show() {
  await act(async () => {
    root.render(<FileTree sessionId="s1" cwd="/w/proj" />);
    await flush();
  });
}
const click = async (el: Element | null | undefined) => {
  if (!el) throw new Error('nothing to click');
  await act(async () => {
    (el as HTMLElement).click();
    await flush();
  });
};
const rowNames = () => [...host.querySelectorAll('.ft-row .ft-name')].map((e) => e.textContent);
const rowNamed = (name: string) => [...host.querySelectorAll('.ft-row')].find((r) => r.querySelector('.ft-name')?.textContent === name);
const byText = (sel: string, text: string) => [...host.querySelectorAll(sel)].find((e) => e.textContent?.includes(text));

describe('files tab', () => {
  it('lists the folder, opens folders lazily, and shows a folder error under it', async () => {
    fakeShell.answer('read_dir', ({ path }) => {
      if (path === '/w/proj') return [{ name: 'src', is_dir: true }, { name: '.cache', is_dir: true }, { name: 'a.ts', is_dir: false }];
      if (path === '/w/proj/src') return [{ name: 'main.rs', is_dir: false }];
      throw new Error('read_dir: Permission denied');
    });
    await show();
    expect(rowNames()).toEqual(['src', '.cache', 'a.ts']);
    expect(rowNamed('.cache')!.className).toContain('hidden');
    expect(rowNamed('a.ts')!.getAttribute('title')).toBe('/w/proj/a.ts');

    await click(rowNamed('src'));
    expect(rowNames()).toEqual(['src', 'main.rs', '.cache', 'a.ts']);
    expect((rowNamed('main.rs') as HTMLElement).style.paddingLeft).toBe('20px');
    await click(rowNamed('src'));
    expect(rowNames()).toEqual(['src', '.cache', 'a.ts']);
    // Loaded once: closing and opening again reads nothing.
    await click(rowNamed('src'));
    expect(fakeShell.called('read_dir').filter((a) => a.path === '/w/proj/src')).toHaveLength(1);

    // A dimmed folder still opens; its failure shows beneath it.
    await click(rowNamed('.cache'));
    expect(host.querySelector('.ft-row-error')?.textContent).toBe('read_dir: Permission denied');
  });

  it('the reload button reads the folder again; a failed listing shows its text', async () => {
    let fail = false;
    fakeShell.answer('read_dir', () => {
      if (fail) throw new Error('read_dir: No such file or directory');
      return [{ name: 'x.txt', is_dir: false }];
    });
    await show();
    expect(rowNames()).toEqual(['x.txt']);
    fail = true;
    await click(host.querySelector('[title="再読込"]'));
    expect(host.querySelector('.file-tree-msg')?.textContent).toBe('read_dir: No such file or directory');
  });

  it.each([
    ['README.MD', { markdown: '/w/proj/README.MD' }],
    ['notes.markdown', { markdown: '/w/proj/notes.markdown' }],
    ['main.rs', { editor: '/w/proj/main.rs' }],
    ['Makefile', { editor: '/w/proj/Makefile' }],
    ['shot 1.PNG', { dev: 'asset://localhost/%2Fw%2Fproj%2Fshot%201.PNG' }],
    ['doc.pdf', { dev: 'asset://localhost/%2Fw%2Fproj%2Fdoc.pdf' }],
  ])('a click on %s opens it in its viewer', async (name, want) => {
    setViewLoaders({ DevPreview: async () => ({ default: () => null }) });
    fakeShell.answer('read_dir', () => [{ name, is_dir: false }]);
    await show();
    await click(rowNamed(name));
    const s = sessionStore.getState();
    expect({ markdown: s.markdownPaths.s1, editor: s.editorPaths.s1, dev: s.devPreviews.s1?.url }).toEqual({ markdown: undefined, editor: undefined, dev: undefined, ...want });
    if ('dev' in want) expect(s.devPreviews.s1.layout).toBe('split-right');
  });

  it('an archive is refused whatever its case; media without a preview view opens from its asset address here', async () => {
    setViewLoaders({});
    fakeShell.answer('read_dir', () => [{ name: 'BUNDLE.ZIP', is_dir: false }, { name: 'pic.png', is_dir: false }]);
    await show();
    await click(rowNamed('BUNDLE.ZIP'));
    expect(pendingDialogs().at(-1)).toEqual({ kind: 'alert', message: 'このファイル形式は korvane では開けません: BUNDLE.ZIP\nターミナル側で開いてください。' });
    expect(sessionStore.getState().editorPaths.s1).toBeUndefined();

    await click(rowNamed('pic.png'));
    expect(document.querySelector<HTMLImageElement>('.ft-media-img')?.getAttribute('src')).toBe('asset://localhost/%2Fw%2Fproj%2Fpic.png');
    expect(sessionStore.getState().devPreviews.s1).toBeUndefined();
  });

  it('a picture goes to the media viewer where it is built; a PDF stays with the dev preview', async () => {
    const openMediaViewer = vi.fn();
    setViewLoaders({ MediaViewer: async () => ({ default: () => null, openMediaViewer }), DevPreview: async () => ({ default: () => null }) });
    fakeShell.answer('read_dir', () => [{ name: 'a b.webp', is_dir: false }, { name: 'doc.pdf', is_dir: false }]);
    await show();
    await click(rowNamed('a b.webp'));
    expect(openMediaViewer).toHaveBeenCalledWith([{ name: 'a b.webp', src: 'asset://localhost/%2Fw%2Fproj%2Fa%20b.webp' }]);
    await click(rowNamed('doc.pdf'));
    expect(openMediaViewer).toHaveBeenCalledTimes(1);
    expect(sessionStore.getState().devPreviews.s1?.url).toBe('asset://localhost/%2Fw%2Fproj%2Fdoc.pdf');
  });

  it('draws only the rows in sight of a very long folder, and the others as it scrolls', async () => {
    fakeShell.answer('read_dir', () => Array.from({ length: 10_000 }, (_, i) => ({ name: `f${i}.txt`, is_dir: false })));
    await show();
    const body = host.querySelector<HTMLElement>('.file-tree-body')!;
    expect(host.querySelector<HTMLElement>('.ft-rows')!.style.height).toBe(`${10_000 * ROW_H}px`);
    expect(rowNames().length).toBeLessThan(100);
    expect(rowNames()[0]).toBe('f0.txt');
    Object.defineProperty(body, 'clientHeight', { value: 220, configurable: true });
    await act(async () => {
      body.scrollTop = 5_000 * ROW_H;
      body.dispatchEvent(new Event('scroll'));
    });
    expect(rowNames()).toContain('f5005.txt');
    expect(rowNames()).not.toContain('f0.txt');
  });
});

describe('git tree', () => {
  it('nests folders with counts; a folder action sends every file under it, its own first', () => {
    const tree = buildGitTree([status('a/b/c.txt', ' ', 'M')]);
    expect(tree.dirs.map((d) => [d.name, pathsUnder(d)])).toEqual([['a', ['a/b/c.txt']]]);
    expect(tree.dirs[0].dirs[0]).toMatchObject({ name: 'b', path: 'a/b', files: [{ path: 'a/b/c.txt' }] });

    const wide = buildGitTree([status('a/z/1', 'M', ' '), status('a/2', 'M', ' '), status('top', 'M', ' '), status('a//z/3', 'A', ' ')]);
    expect(pathsUnder(wide.dirs[0])).toEqual(['a/2', 'a/z/1', 'a//z/3']);
    expect(wide.files.map((f) => f.path)).toEqual(['top']);
  });

  it.each([
    ['plain/path.txt', 'plain/path.txt'],
    ['"a b.txt"', 'a b.txt'],
    ['"q\\"x.txt"', 'q"x.txt'],
    ['"\\346\\227\\245\\346\\234\\254/\\343\\201\\202.md"', '日本/あ.md'],
    ['"tab\\there"', 'tab\there'],
  ])('git quoting of %s is undone', (quoted, real) => {
    expect(unquoteGitPath(quoted)).toBe(real);
  });
});

describe('git tab', () => {
  async function openGit(files: () => unknown) {
    fakeShell.answer('read_dir', () => []);
    fakeShell.answer('git_status_files', files);
    await show();
    await click(byText('.ft-tab', 'Git'));
  }
  const groups = () => [...host.querySelectorAll('.git-group-head span')].map((e) => e.textContent);
  const rows = () =>
    [...host.querySelectorAll('.git-row')].map((r) =>
      [r.querySelector('.git-stat')?.textContent ?? '', r.querySelector('.git-name')?.textContent, r.querySelector('.git-count')?.textContent ?? '', r.querySelector('.git-act')?.getAttribute('title')].join(' '),
    );

  it('splits staged from unstaged, marks untracked files "?", and stages a folder', async () => {
    await openGit(() => [status('a/b/c.txt', ' ', 'M'), status('new.txt', '?', '?'), status('src/x.ts', 'M', 'M'), status('"sp ace.txt"', 'A', ' ')]);
    expect(groups()).toEqual(['ステージ済み (2)', '変更 (2)']);
    expect(rows()).toEqual([
      ' src 1 フォルダごと解除',
      'M x.ts  アンステージ',
      'A sp ace.txt  アンステージ',
      ' a 1 フォルダごとステージ',
      ' b 1 フォルダごとステージ',
      'M c.txt  ステージ',
      '? new.txt  ステージ',
    ]);
    expect(host.querySelector('.git-commit-btn')?.textContent).toBe('2件をコミット');

    await click(host.querySelector('.git-dir .git-act[title="フォルダごとステージ"]'));
    expect(fakeShell.called('git_add')).toEqual([{ cwd: '/w/proj', paths: ['a/b/c.txt'] }]);
    await click(byText('.git-row.file', 'sp ace.txt')?.querySelector('.git-act'));
    expect(fakeShell.called('git_reset')).toEqual([{ cwd: '/w/proj', paths: ['sp ace.txt'] }]);
    await click(byText('.git-link', '全ステージ'));
    await click(byText('.git-link', '全解除'));
    expect(fakeShell.called('git_add').at(-1)).toEqual({ cwd: '/w/proj', paths: [] });
    expect(fakeShell.called('git_reset').at(-1)).toEqual({ cwd: '/w/proj', paths: [] });

    // A folder row folds its rows away.
    await click(host.querySelector('.git-toggle'));
    expect(rows()).not.toContain('M x.ts  アンステージ');
  });

  it('says so for a folder that is not a repository, and that there are no changes in one', async () => {
    let info: unknown = null;
    fakeShell.answer('git_info', () => info);
    await openGit(() => []);
    expect(host.querySelector('.file-tree-msg')?.textContent).toBe('このフォルダは Git リポジトリではありません');
    info = { branch: 'main', dirty: false, detached: false, branches: ['main'] };
    await click(byText('.ft-tab', 'ファイル'));
    await click(byText('.ft-tab', 'Git'));
    expect(host.querySelector('.file-tree-msg')?.textContent).toBe('変更はありません ✓');
  });

  it('commits the trimmed message, clears it, and asks the agent for one on request', async () => {
    let files = [status('a.txt', 'A', ' ')];
    await openGit(() => files);
    const box = host.querySelector<HTMLTextAreaElement>('.git-commit-msg')!;
    expect(box.getAttribute('placeholder')).toBe('コミットメッセージ…');
    const button = () => host.querySelector<HTMLButtonElement>('.git-commit-btn')!;
    expect(button().disabled).toBe(true);
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
      set.call(box, '  fix: the thing \n');
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(button().disabled).toBe(false);

    fakeShell.answer('git_commit', () => {
      files = [];
      return null;
    });
    await click(button());
    expect(fakeShell.called('git_commit')).toEqual([{ cwd: '/w/proj', message: 'fix: the thing' }]);
    expect(host.querySelector('.file-tree-msg')?.textContent).toBe('変更はありません ✓');

    files = [status('b.txt', 'M', ' ')];
    await click(byText('.ft-tab', 'ファイル'));
    await click(byText('.ft-tab', 'Git'));
    expect(host.querySelector<HTMLTextAreaElement>('.git-commit-msg')!.value).toBe('');
    await click(byText('button', '✨ 考える'));
    expect(fakeShell.called('session_write')).toEqual([{ id: 's1', data: `${SUGGEST_PROMPT}\r`, inputOrigin: 'system' }]);
  });

  it('a failed action alerts with git\'s text and refreshes the list', async () => {
    await openGit(() => [status('a.txt', ' ', 'M')]);
    fakeShell.answer('git_add', () => {
      throw new Error("fatal: Unable to create '/w/proj/.git/index.lock': File exists.");
    });
    const before = fakeShell.called('git_status_files').length;
    await click(byText('.git-row.file', 'a.txt')?.querySelector('.git-act'));
    expect(pendingDialogs().at(-1)).toEqual({ kind: 'alert', message: "git 操作に失敗しました\n\nfatal: Unable to create '/w/proj/.git/index.lock': File exists." });
    expect(fakeShell.called('git_status_files').length).toBe(before + 1);
    expect(host.querySelector<HTMLButtonElement>('.git-act')!.disabled).toBe(false);
  });
});
