import { EditorView } from '@codemirror/view';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { buttonIn, openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: EditorViewer, nextEditorLayout, readEditorBounds, clearEditorDrafts } = await import('./EditorViewer');
const { editorModeOf } = await import('../files/fileKinds');
const { sessionStore } = await import('../../stores/sessionStore');
const { PageDialogs, pendingDialogs } = await import('../common/dialogs');
const { settleUnsavedEdits } = await import('../common/unsavedEdits');

// jsdom measures no text; the editor asks for rectangles all the same.
Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect = () => new DOMRect();
HTMLCanvasElement.prototype.getContext = (() => null) as never;

let host: HTMLDivElement;
let root: Root;
let files: Map<string, string>;

beforeEach(() => {
  fakeShell.reset();
  clearEditorDrafts();
  files = new Map([
    ['/w/a.ts', 'const a = 1;\n'],
    ['/w/b.ts', 'let b;\n'],
    ['/w/NOTES.MD', '# Notes\n'],
  ]);
  fakeShell.answer('read_text_file', ({ path }) => {
    if (!files.has(path)) throw new Error('open: No such file or directory');
    return files.get(path);
  });
  fakeShell.answer('write_text_file', ({ path, contents }) => void files.set(path, contents));
  ({ host, root } = openHost());
  sessionStore.setState({ editorPaths: { s1: '/w/a.ts', s2: '/w/b.ts' }, markdownPaths: {}, editorLayouts: {}, viewerCollapsed: {} });
});
afterEach(() => {
  closeHost(host, root);
});

// Waits for the editor module and the file; the module loads once per test file, which
// takes seconds on a busy machine.
async function settle() {
  for (const deadline = Date.now() + 20_000; Date.now() < deadline; ) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 5));
      await flush();
    });
    if (host.querySelectorAll('.cm-editor').length > 0 && fakeShell.called('read_text_file').length > 0) {
      await act(async () => flush());
      return;
    }
  }
  throw new Error('the editor never came');
}
async function show(node: React.ReactNode) {
  await act(async () => root.render(node));
  await settle();
}
const viewIn = (sid: string) => EditorView.findFromDOM(host.querySelector(`[data-sid="${sid}"] .cm-editor`) as HTMLElement)!;
const type = (sid: string, at: number, insert: string, to = at) => act(() => viewIn(sid).dispatch({ changes: { from: at, to, insert } }));
const title = (sid = 's1') => host.querySelector(`[data-sid="${sid}"] .editor-viewer-title`)!.textContent;
const saveButton = (sid = 's1') => host.querySelector<HTMLButtonElement>(`[data-sid="${sid}"] .editor-viewer-save`)!;
const ctrlS = (target: Element) =>
  act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
    await flush();
  });

describe('EditorViewer', () => {
  it('shows the file; typing and deleting again leaves it unchanged; a save writes the text and shows the mark', async () => {
    await show(<EditorViewer sessionId="s1" docked />);
    expect(viewIn('s1').state.doc.toString()).toBe('const a = 1;\n');
    expect(title()).toBe('a.ts');
    expect(saveButton().disabled).toBe(true);
    expect(saveButton().title).toBe('変更なし');

    type('s1', 0, 'x');
    expect(title()).toBe('● a.ts');
    expect(saveButton().disabled).toBe(false);
    expect(saveButton().title).toBe('保存 (Ctrl+Shift+S)');
    type('s1', 0, '', 1);
    expect(title()).toBe('a.ts');
    expect(saveButton().disabled).toBe(true);

    type('s1', 13, '// end\n');
    await ctrlS(host.querySelector('.cm-content')!);
    expect(fakeShell.called('write_text_file')).toEqual([{ path: '/w/a.ts', contents: 'const a = 1;\n// end\n' }]);
    expect(title()).toBe('a.ts');
    expect(host.querySelector('.editor-viewer-saved')?.textContent).toBe('保存');
  });

  it('a failed save keeps the typed text under the error until the path changes', async () => {
    fakeShell.answer('write_text_file', () => {
      throw new Error('rename: Permission denied');
    });
    await show(<EditorViewer sessionId="s1" docked />);
    type('s1', 0, 'typed ');
    await act(async () => {
      saveButton().click();
      await flush();
    });
    expect(host.querySelector('.editor-viewer-error')?.textContent).toBe('rename: Permission denied');
    expect(host.querySelector<HTMLElement>('.editor-viewer-code')!.style.display).toBe('none');
    expect(viewIn('s1').state.doc.toString()).toBe('typed const a = 1;\n');
    expect(title()).toBe('● a.ts');

    await act(async () => sessionStore.getState().setEditorPath('s1', '/w/b.ts'));
    await settle();
    expect(host.querySelector('.editor-viewer-error')).toBeNull();
    expect(viewIn('s1').state.doc.toString()).toBe('let b;\n');
  });

  it("Ctrl+S in one session's editor saves that one only", async () => {
    await show(
      <>
        <EditorViewer sessionId="s1" docked />
        <EditorViewer sessionId="s2" docked />
      </>,
    );
    type('s1', 0, '1');
    type('s2', 0, '2');
    await ctrlS(host.querySelector('[data-sid="s2"] .editor-viewer-header')!);
    expect(fakeShell.called('write_text_file')).toEqual([{ path: '/w/b.ts', contents: '2let b;\n' }]);
    expect(title('s1')).toBe('● a.ts');
    // Outside every viewer the key saves nothing.
    await ctrlS(document.body);
    expect(fakeShell.called('write_text_file')).toHaveLength(1);
  });

  it('an upper-case .MD is a markdown file: its preview button swaps to the markdown viewer', async () => {
    sessionStore.setState({ editorPaths: { s1: '/w/NOTES.MD' } });
    await show(<EditorViewer sessionId="s1" docked />);
    const preview = host.querySelector<HTMLButtonElement>('[title="プレビュー (MD ビューに切替)"]')!;
    await act(async () => preview.click());
    expect(sessionStore.getState().editorPaths.s1).toBeUndefined();
    expect(sessionStore.getState().markdownPaths.s1).toBe('/w/NOTES.MD');
    expect(editorModeOf('/w/NOTES.MD')).toEqual({ lang: 'markdown' });
  });

  it('a read failure shows its text; a read for an earlier path is dropped', async () => {
    let release!: (text: string) => void;
    fakeShell.answer('read_text_file', ({ path }) => {
      if (path === '/w/slow.ts') return new Promise<string>((r) => (release = r));
      throw new Error('file too large: 5000000 bytes');
    });
    sessionStore.setState({ editorPaths: { s1: '/w/slow.ts' } });
    await show(<EditorViewer sessionId="s1" docked />);
    await act(async () => sessionStore.getState().setEditorPath('s1', '/w/big.log'));
    await act(async () => flush());
    expect(host.querySelector('.editor-viewer-error')?.textContent).toBe('file too large: 5000000 bytes');
    await act(async () => {
      release('late text');
      await flush();
    });
    expect(viewIn('s1').state.doc.toString()).toBe('');
    expect(host.querySelector('.editor-viewer-error')?.textContent).toBe('file too large: 5000000 bytes');
  });

  it('unsaved text survives the tab being left, unless the file changed meanwhile', async () => {
    await show(<EditorViewer sessionId="s1" docked />);
    type('s1', 0, 'draft ');
    await act(async () => root.render(null));
    await show(<EditorViewer sessionId="s1" docked />);
    expect(viewIn('s1').state.doc.toString()).toBe('draft const a = 1;\n');
    expect(title()).toBe('● a.ts');

    type('s1', 0, 'more ');
    await act(async () => root.render(null));
    files.set('/w/a.ts', 'changed outside\n');
    await show(<EditorViewer sessionId="s1" docked />);
    expect(viewIn('s1').state.doc.toString()).toBe('changed outside\n');

    // Another file opened in its place keeps the edits too.
    type('s1', 0, 'kept ');
    await act(async () => sessionStore.getState().setEditorPath('s1', '/w/b.ts'));
    await settle();
    expect(viewIn('s1').state.doc.toString()).toBe('let b;\n');
    await act(async () => sessionStore.getState().setEditorPath('s1', '/w/a.ts'));
    await settle();
    expect(viewIn('s1').state.doc.toString()).toBe('kept changed outside\n');

    // Closed by the user, the file comes back as it is on disk.
    type('s1', 0, 'dropped ');
    await act(async () => host.querySelector<HTMLButtonElement>('[title="閉じる"]')!.click());
    await act(async () => sessionStore.getState().setEditorPath('s1', '/w/a.ts'));
    await settle();
    expect(viewIn('s1').state.doc.toString()).toBe('changed outside\n');
  });

  it('Ctrl+S over a file another program changed writes nothing and asks: cancel, overwrite or reload', async () => {
    await show(<EditorViewer sessionId="s1" docked />);
    const conflictButton = (label: string) => [...host.querySelectorAll<HTMLButtonElement>('.editor-viewer-conflict button')].find((b) => b.textContent === label)!;
    const choose = (label: string) =>
      act(async () => {
        conflictButton(label).click();
        await flush();
      });
    type('s1', 0, 'mine ');
    files.set('/w/a.ts', 'theirs\n');
    await ctrlS(host.querySelector('.cm-content')!);
    expect(fakeShell.called('write_text_file')).toEqual([]);
    expect(host.querySelector('.editor-viewer-conflict')?.textContent).toContain('他のプログラムによって変更されています');

    await choose('キャンセル');
    expect(host.querySelector('.editor-viewer-conflict')).toBeNull();
    expect(viewIn('s1').state.doc.toString()).toBe('mine const a = 1;\n');
    expect(files.get('/w/a.ts')).toBe('theirs\n');

    await ctrlS(host.querySelector('.cm-content')!);
    await choose('上書き保存');
    expect(files.get('/w/a.ts')).toBe('mine const a = 1;\n');
    expect(title()).toBe('a.ts');

    // Saved once, the file's new text is the one later saves compare with.
    type('s1', 0, 'again ');
    await ctrlS(host.querySelector('.cm-content')!);
    expect(files.get('/w/a.ts')).toBe('again mine const a = 1;\n');

    type('s1', 0, 'lost ');
    files.set('/w/a.ts', 'theirs again\n');
    await ctrlS(host.querySelector('.cm-content')!);
    await choose('再読み込み (編集を破棄)');
    expect(viewIn('s1').state.doc.toString()).toBe('theirs again\n');
    expect(title()).toBe('a.ts');
    expect(files.get('/w/a.ts')).toBe('theirs again\n');

    // A file removed meanwhile is not silently made again either.
    type('s1', 0, 'x');
    files.delete('/w/a.ts');
    await ctrlS(host.querySelector('.cm-content')!);
    expect(files.has('/w/a.ts')).toBe(false);
    expect(host.querySelector('.editor-viewer-conflict')?.textContent).toContain('削除されました');
    await choose('保存し直す');
    expect(files.get('/w/a.ts')).toBe('xtheirs again\n');
  });

  // What ending the session (or quitting) does with text that is not in its file yet.
  it('asks before unsaved text is thrown away: cancel keeps it, discard reverts it, save writes it', async () => {
    await show(
      <>
        <EditorViewer sessionId="s1" docked />
        <PageDialogs />
      </>,
    );
    expect(await settleUnsavedEdits(['s1'])).toBe(true);
    const ending = async (answer: string) => {
      let result: boolean | undefined;
      await act(async () => {
        void settleUnsavedEdits(['s1', 's2']).then((r) => (result = r));
        await flush();
      });
      expect(document.querySelector('.page-dialog-text')?.textContent).toContain('/w/a.ts');
      await act(async () => {
        buttonIn(document.querySelector('.page-dialog')!, answer).click();
        await flush();
      });
      return result;
    };

    type('s1', 0, 'mine ');
    expect(await ending('キャンセル')).toBe(false);
    expect(viewIn('s1').state.doc.toString()).toBe('mine const a = 1;\n');
    expect(title()).toBe('● a.ts');
    expect(await ending('破棄')).toBe(true);
    expect(viewIn('s1').state.doc.toString()).toBe('const a = 1;\n');
    expect(title()).toBe('a.ts');
    expect(await settleUnsavedEdits(['s1'])).toBe(true);

    type('s1', 0, 'kept ');
    expect(await ending('保存')).toBe(true);
    expect(files.get('/w/a.ts')).toBe('kept const a = 1;\n');
    expect(await settleUnsavedEdits(['s1'])).toBe(true);

    // Text the editor left when its tab was hidden counts too; a file changed since is
    // not written over, and the session stays.
    type('s1', 0, 'hidden ');
    await act(async () => root.render(<PageDialogs />));
    files.set('/w/a.ts', 'theirs\n');
    expect(await ending('保存')).toBe(false);
    expect(files.get('/w/a.ts')).toBe('theirs\n');
    expect(pendingDialogs().at(-1)?.message).toContain('a.ts は他のプログラムによって変更されています');
    files.set('/w/a.ts', 'kept const a = 1;\n');
    await act(async () => buttonIn(document.querySelector('.page-dialog')!, 'OK').click());
    expect(await ending('保存')).toBe(true);
    expect(files.get('/w/a.ts')).toBe('hidden kept const a = 1;\n');
    expect(await settleUnsavedEdits(['s1'])).toBe(true);
  });

  it('layouts, collapse strip and stored bounds', async () => {
    expect([undefined, 'floating', 'split-right', 'split-bottom', 'fullscreen', 'drawer', 'junk'].map(nextEditorLayout)).toEqual([
      'split-bottom',
      'split-right',
      'split-bottom',
      'fullscreen',
      'floating',
      'floating',
      'split-bottom',
    ]);
    expect(readEditorBounds('{"right":4,"top":"x","width":100,"height":900}')).toEqual({ right: 4, top: 80, width: 360, height: 900 });
    expect(readEditorBounds('not json')).toEqual({ right: 16, top: 80, width: 620, height: 460 });

    await show(<EditorViewer sessionId="s1" docked />);
    const layoutButton = () => host.querySelector<HTMLButtonElement>('[title^="レイアウト: "]')!;
    expect(layoutButton().title).toBe('レイアウト: 右分割 (クリックで切替)');
    for (let i = 0; i < 4; i++) await act(async () => layoutButton().click());
    expect(layoutButton().title).toBe('レイアウト: 右分割 (クリックで切替)');
    await act(async () => host.querySelector<HTMLButtonElement>('[title="畳む (端に残る)"]')!.click());
    const strip = host.querySelector('.viewer-strip')!;
    expect(strip.className).toBe('viewer-strip vertical');
    expect(strip.textContent).toBe('a.ts');
    await act(async () => host.querySelector<HTMLButtonElement>('.viewer-strip-open')!.click());
    expect(host.querySelector('.viewer-strip')).toBeNull();
    await act(async () => host.querySelector<HTMLButtonElement>('[title="閉じる"]')!.click());
    expect(sessionStore.getState().editorPaths.s1).toBeUndefined();
  });
});

describe('editor modes', () => {
  it.each([
    ['/w/x.tsx', { lang: 'javascript', jsx: true, typescript: true }],
    ['/w/x.ts', { lang: 'javascript', jsx: false, typescript: true }],
    ['/w/x.MJS', { lang: 'javascript', jsx: false, typescript: false }],
    ['/w/x.jsonc', { lang: 'json' }],
    ['/w/x.svg', { lang: 'html' }],
    ['/w/x.scss', { lang: 'css' }],
    ['/w/x.py', { lang: 'python' }],
    ['/w/x.rs', { lang: 'rust' }],
    ['/w/x.sql', { lang: 'sql' }],
    ['/w/Makefile', { lang: 'plain' }],
    ['/w/v1.2/notes', { lang: 'plain' }],
  ])('%s', (path, mode) => expect(editorModeOf(path)).toEqual(mode));
});
