import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, laidOut, quietTerminal, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: MarkdownViewer } = await import('./MarkdownViewer');
const { referenceEnv, renderMarkdown, resolveRelative, splitMarkdown } = await import('./markdownRender');
const { default: ShellViewer, nextShellLayout, SHELL_BOUNDS_DEFAULT, SHELL_BOUNDS_KEY, SHELL_BOUNDS_MIN } = await import('./ShellViewer');
const { movedBounds, parseViewerBounds } = await import('./viewerFrame');
const { sessionStore } = await import('../../stores/sessionStore');
const { setTerminalDeps } = await import('../terminal/terminalRegistry');
const { sessionRecord } = await import('../../../test/testRecords');

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  fakeShell.reset();
  localStorage.clear();
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});
const draw = (node: React.ReactNode) =>
  act(async () => {
    root.render(node);
    await flush();
  });

describe('Markdown rendering', () => {
  it.each([
    ['a script stays text', '<script>window.ran = 1</script>', '<p>&lt;script&gt;window.ran = 1&lt;/script&gt;</p>\n'],
    ['an image with a handler stays text', '<img src=x onerror="window.ran = 2">', '<p>&lt;img src=x onerror=&quot;window.ran = 2&quot;&gt;</p>\n'],
    ['a script link is no link', '[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>\n'],
    ['a file link is no link', '[x](file:///etc/passwd)', '<p>[x](file:///etc/passwd)</p>\n'],
    ['a web link is one', '[x](https://example.com/a)', '<p><a href="https://example.com/a">x</a></p>\n'],
    ['a bare address becomes a link', 'see https://example.com', '<p>see <a href="https://example.com">https://example.com</a></p>\n'],
    ['struck text', '~~old~~', '<p><s>old</s></p>\n'],
    ['a bare file name is no web address', 'see CHANGELOG.md', '<p>see CHANGELOG.md</p>\n'],
    ['a relative link outside a file is its text', '[the changelog](CHANGELOG.md)', '<p>the changelog</p>\n'],
  ])('%s', (_, source, html) => {
    expect(renderMarkdown(source)).toBe(html);
  });

  it.each([
    ['a Markdown file beside it', '[the changelog](CHANGELOG.md)', '<p><a class="md-file-link" data-md-file="CHANGELOG.md" role="link" tabindex="0" title="CHANGELOG.md">the changelog</a></p>\n'],
    ['one elsewhere, its anchor dropped', '[api](../docs/My%20API.markdown#auth)', '<p><a class="md-file-link" data-md-file="../docs/My API.markdown" role="link" tabindex="0" title="../docs/My API.markdown">api</a></p>\n'],
    ['another kind of file is text', '[logo](img/logo.png)', '<p>logo</p>\n'],
    ['a path from the root is text', '[x](/etc/motd.md)', '<p>x</p>\n'],
    ['an anchor alone is text', '[up](#top)', '<p>up</p>\n'],
    ['a web link stays one', '[x](https://example.com/a.md)', '<p><a href="https://example.com/a.md">x</a></p>\n'],
  ])('in a file, a relative link to %s', (_, source, html) => {
    expect(renderMarkdown(source, { fileLinks: true })).toBe(html);
  });

  it.each([
    ['/w/docs/plan.md', 'CHANGELOG.md', '/w/docs/CHANGELOG.md'],
    ['/w/docs/plan.md', './a/../b.md', '/w/docs/b.md'],
    ['/w/docs/plan.md', '../../../../x.md', '/x.md'],
  ])('from %s, %s leads to %s', (from, target, to) => {
    expect(resolveRelative(from, target)).toBe(to);
  });

  it('draws tables and task lists as GitHub does', () => {
    const table = renderMarkdown('| a | b |\n|---|--:|\n| 1 | 2 |');
    expect(table).toContain('<th>a</th>');
    expect(table).toContain('<td style="text-align:right">2</td>');
    expect(renderMarkdown('- [ ] todo\n- [x] done\n- plain [ ] not')).toBe(
      '<ul>\n<li class="task-item"><input type="checkbox" class="task-box" disabled> todo</li>\n' +
        '<li class="task-item"><input type="checkbox" class="task-box" disabled checked> done</li>\n<li>plain [ ] not</li>\n</ul>\n',
    );
  });
});

describe('Markdown in pieces', () => {
  const fence = '```\ncode\n\n\nmore code\n```\n';
  const long = ['# Top', '', 'intro '.repeat(30), '', fence, '- item', '', '    indented code', '', 'para [ref] end', '', '[ref]: https://example.com/r', ''].join('\n');

  it('cuts only between top-level blocks and loses nothing', () => {
    const pieces = splitMarkdown(long, 10, 10);
    expect(pieces.join('\n')).toBe(long);
    expect(pieces.length).toBeGreaterThan(3);
    // Never inside the fence, never before the indented line.
    expect(pieces.some((p) => p.includes(fence.trim()))).toBe(true);
    expect(pieces.some((p) => p.startsWith('    indented'))).toBe(false);
    expect(splitMarkdown('short')).toEqual(['short']);
  });

  it('a piece resolves a reference defined in another piece', () => {
    const pieces = splitMarkdown(long, 10, 10);
    const env = referenceEnv(long);
    const withLink = pieces.find((p) => p.startsWith('para'))!;
    expect(renderMarkdown(withLink, env)).toBe('<p>para <a href="https://example.com/r">ref</a> end</p>\n');
  });
});

describe('MarkdownViewer', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    laidOut();
  });
  afterEach(() => {
    laidOut(false);
    vi.useRealTimers();
  });
  const later = (ms: number) =>
    act(async () => {
      vi.advanceTimersByTime(ms);
      await flush();
    });

  it('reads the file every 2 s while in sight; an error stands in for the text until a read succeeds', async () => {
    let text: string | Error = '# Plan\n\nstep 1';
    fakeShell.answer('read_text_file', () => {
      if (text instanceof Error) throw text;
      return text;
    });
    sessionStore.setState({ markdownPaths: { s1: '/w/s1/docs/plan.md' } });
    await draw(<MarkdownViewer sessionId="s1" path="/w/s1/docs/plan.md" />);
    expect(host.querySelector('.md-viewer-title')!.textContent).toBe('📄 plan.md');
    expect(host.querySelector('.md-viewer-title')!.getAttribute('title')).toBe('/w/s1/docs/plan.md');
    expect(host.querySelector('.md-viewer-body h1')!.textContent).toBe('Plan');
    text = '# Plan v2';
    await later(2_000);
    expect(host.querySelector('.md-viewer-body h1')!.textContent).toBe('Plan v2');
    text = new Error('open: No such file or directory');
    await later(2_000);
    expect(host.querySelector('.md-viewer-body')).toBeNull();
    expect(host.querySelector('.md-viewer-error')!.textContent).toBe('open: No such file or directory');
    text = '# back';
    await later(2_000);
    expect(host.querySelector('.md-viewer-body h1')!.textContent).toBe('back');
    expect(fakeShell.called('read_text_file')).toHaveLength(4);

    // Out of sight, and with the page hidden, it reads nothing.
    laidOut(false);
    await later(6_000);
    laidOut();
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await later(6_000);
    expect(fakeShell.called('read_text_file')).toHaveLength(4);
    Object.defineProperty(document, 'hidden', { value: false, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    await later(0);
    expect(fakeShell.called('read_text_file')).toHaveLength(5);

    await act(async () => (host.querySelector('[title="閉じる"]') as HTMLButtonElement).click());
    expect(sessionStore.getState().markdownPaths.s1).toBeUndefined();
  });

  it('opens a Markdown file that a relative link names', async () => {
    fakeShell.answer('read_text_file', () => 'See [the changelog](../CHANGELOG.md) and CHANGELOG.md.');
    sessionStore.setState({ markdownPaths: { s1: '/w/s1/docs/plan.md' } });
    await draw(<MarkdownViewer sessionId="s1" path="/w/s1/docs/plan.md" />);
    expect(host.querySelectorAll('.md-viewer-body a')).toHaveLength(1);
    await act(async () => (host.querySelector('.md-file-link') as HTMLElement).click());
    expect(sessionStore.getState().markdownPaths.s1).toBe('/w/s1/CHANGELOG.md');
  });

  it('a long file shows its start at once and the rest as it is rendered; a re-read keeps the place', async () => {
    const sections = (tag: string) => Array.from({ length: 40 }, (_, i) => `## ${tag} ${i}\n\n${'words '.repeat(400)}\n`).join('\n');
    let text = sections('a');
    fakeShell.answer('read_text_file', () => text);
    await draw(<MarkdownViewer sessionId="s1" path="/w/s1/long.md" />);
    const headings = () => [...host.querySelectorAll('.md-viewer-body h2')].map((h) => h.textContent);
    expect(headings()).toEqual(['a 0', 'a 1', 'a 2']);
    // Nothing more until the first frame has been drawn.
    await later(16);
    expect(headings()).toHaveLength(3);
    await later(100);
    expect(headings()).toEqual(Array.from({ length: 40 }, (_, i) => `a ${i}`));

    text = sections('b');
    await later(1_900);
    // The start is new; the rest of the page stays until its piece comes.
    expect(headings().slice(0, 4)).toEqual(['b 0', 'b 1', 'b 2', 'a 3']);
    expect(headings()).toHaveLength(40);
    await later(100);
    expect(headings()).toEqual(Array.from({ length: 40 }, (_, i) => `b ${i}`));
  });
});

describe('ShellViewer', () => {
  beforeEach(() => {
    setTerminalDeps(quietTerminal);
    sessionStore.setState({
      sessions: [sessionRecord('p'), sessionRecord('sh', { parentId: 'p', cwd: '/w/p' })],
      terminalViewerLayouts: {},
      viewerCollapsed: {},
    });
  });
  afterEach(() => setTerminalDeps(null));

  it.each([
    ['nothing stored', null, SHELL_BOUNDS_DEFAULT],
    ['unreadable', '{oops', SHELL_BOUNDS_DEFAULT],
    ['a small size is raised, a non-numeric top takes its default', '{"right":4,"top":"x","width":100,"height":50}', { right: 4, top: 80, width: 320, height: 200 }],
  ])('stored floating bounds: %s', (_, text, bounds) => {
    expect(parseViewerBounds(text, SHELL_BOUNDS_DEFAULT, SHELL_BOUNDS_MIN)).toEqual(bounds);
  });

  it('the layout button steps through the four layouts back to the first', () => {
    let layout: string = 'split-right';
    const seen = [];
    for (let i = 0; i < 4; i++) seen.push((layout = nextShellLayout(layout)));
    expect(seen).toEqual(['split-bottom', 'fullscreen', 'floating', 'split-right']);
    expect(movedBounds(SHELL_BOUNDS_DEFAULT, 500, -500)).toMatchObject({ right: 0, top: 0 });
  });

  it('floating, the header drag moves the remembered place, written when the drag ends; collapsed it leaves a strip there', async () => {
    sessionStore.setState({ terminalViewerLayouts: { p: 'floating' } });
    await draw(<ShellViewer shellId="sh" parentId="p" />);
    const header = host.querySelector('.term-viewer-header')!;
    expect(header.getAttribute('title')).toBe('ドラッグで移動');
    expect(host.querySelector('.viewer-resize-handle')!.getAttribute('title')).toBe('ドラッグでリサイズ');
    act(() => void header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: 100, clientY: 100 })));
    expect(document.body.classList.contains('resizing')).toBe(true);
    act(() => void window.dispatchEvent(new MouseEvent('mousemove', { clientX: 200, clientY: 130 })));
    expect(localStorage.getItem(SHELL_BOUNDS_KEY)).toBeNull();
    act(() => void window.dispatchEvent(new MouseEvent('mouseup', { clientX: 200, clientY: 130 })));
    expect(document.body.classList.contains('resizing')).toBe(false);
    expect(JSON.parse(localStorage.getItem(SHELL_BOUNDS_KEY)!)).toEqual({ right: 0, top: 110, width: 540, height: 360 });

    // A press on a header button is the button's, not a drag.
    const collapse = host.querySelector<HTMLButtonElement>('[title="畳む (端に残る)"]')!;
    act(() => void collapse.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })));
    expect(document.body.classList.contains('resizing')).toBe(false);
    await act(async () => collapse.click());
    const strip = host.querySelector<HTMLElement>('.viewer-strip')!;
    expect(strip.className).toBe('viewer-strip');
    expect([strip.style.right, strip.style.top, strip.style.width, strip.style.height]).toEqual(['0px', '110px', '540px', '34px']);
    expect(host.querySelector<HTMLElement>('.term-viewer-body')!.style.display).toBe('none');
    await act(async () => (host.querySelector('[title="shell を開く"]') as HTMLButtonElement).click());
    expect(host.querySelector('.term-viewer-header')).not.toBeNull();
  });

  it('a docked split-right shell collapses to a vertical strip; its close ends the shell', async () => {
    await draw(<ShellViewer shellId="sh" parentId="p" />);
    expect(host.querySelector('.term-viewer')!.className).toBe('term-viewer layout-split-right');
    expect(host.querySelector('.term-viewer-cwd')!.textContent).toBe('/w/p');
    await act(async () => (host.querySelector('[title="畳む (端に残る)"]') as HTMLButtonElement).click());
    expect(host.querySelector('.viewer-strip')!.className).toBe('viewer-strip vertical');
    await act(async () => {
      (host.querySelector('.viewer-strip [title="閉じる"]') as HTMLButtonElement).click();
      await flush();
    });
    expect(fakeShell.called('session_kill')).toEqual([{ id: 'sh' }]);
  });
});
