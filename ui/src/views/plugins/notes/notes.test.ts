import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { askAction, fontStackOf, plainMarkdown, historyVersions, historyWithVersion, noteFileOf, noteIdOfLink, noteLink, readNoteSetting, versionPreview, writeNoteSetting } from './notes';
import { renderNote } from './noteMarkdown';

const HOUR = 3_600_000;
const T0 = Date.parse('2026-12-17T12:00:00Z');

describe('note history', () => {
  it('adds one version for the same text saved twice and drops versions older than a day', () => {
    const first = historyWithVersion('', '# a', T0)!;
    expect(historyWithVersion(first, '# a', T0 + 1000)).toBeNull();
    const second = historyWithVersion(first, '# b', T0 + HOUR)!;
    expect(second.split('\n').filter(Boolean)).toHaveLength(2);
    // A day and a minute after the first save, the first version is gone.
    const third = historyWithVersion(second, '# c', T0 + 24 * HOUR + 60_000)!;
    expect(third.split('\n').filter(Boolean).map((l) => JSON.parse(l).md)).toEqual(['# b', '# c']);
    expect(third.endsWith('\n')).toBe(true);
  });

  it('counts unparsable lines as too old, and lists the recent versions newest first', () => {
    const text = ['not json', JSON.stringify({ at: 'yesterday', md: 'x' }), JSON.stringify({ at: new Date(T0 - HOUR).toISOString(), md: 'old' }), JSON.stringify({ at: new Date(T0).toISOString(), md: 'new' }), ''].join('\n');
    expect(historyVersions(text, T0).map((e) => e.md)).toEqual(['new', 'old']);
    expect(historyWithVersion(text, 'new', T0)).toBeNull();
    expect(historyWithVersion(text, 'newer', T0)!.split('\n').filter(Boolean)).toHaveLength(3);
  });

  it.each([
    ['', '(空)'],
    ['  \n\t ', '(空)'],
    ['# 見出し\n\n本文   です', '# 見出し 本文 です'],
    ['x'.repeat(80), 'x'.repeat(60)],
  ])('previews %j as %j', (md, preview) => expect(versionPreview(md)).toBe(preview));
});

describe('note files, links and settings', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it('uses notes/<id>.md when the tab names no file', () => {
    expect(noteFileOf({ id: 'p7', file: '' })).toBe('notes/p7.md');
    expect(noteFileOf({ id: 'p7', file: 'a/b.md' })).toBe('a/b.md');
  });

  it.each([
    ['korvane://note/p12', 'p12'],
    ['korvane://note/', null],
    ['https://example.com', null],
    [null, null],
  ])('reads the tab id of %j', (link, id) => expect(noteIdOfLink(link)).toBe(id));

  it('keeps font and look per tab, with defaults and an unknown font taken as the first', () => {
    expect(readNoteSetting('/w', 'n1', 'theme')).toBe('dark');
    writeNoteSetting('/w', 'n1', 'theme', 'light');
    expect(localStorage.getItem('korvane:note:/w:n1:theme')).toBe('light');
    expect(readNoteSetting('/w', 'n2', 'theme')).toBe('dark');
    expect(fontStackOf('nonsense')).toBe(fontStackOf('sans'));
    expect(fontStackOf('serif')).toContain('Noto Serif CJK JP');
    expect(fontStackOf('sans')).not.toContain('Hiragino');
  });

  it('asking Claude closes an open drawer only when nothing is selected', () => {
    expect(askAction(true, '  ')).toEqual({ close: true });
    expect(askAction(true, ' 選択 ')).toEqual({ close: false, prefill: '選択' });
    expect(askAction(false, '')).toEqual({ close: false, prefill: null });
  });
});

describe('note preview', () => {
  it('marks note links, opens web links apart and leaves raw HTML as text', () => {
    const { html } = renderNote(`[別](${noteLink('p1')}) [web](https://example.com) <script>alert(1)</script> [bad](javascript:alert(1))`);
    expect(html).toContain('<a href="korvane://note/p1" class="note-link">');
    expect(html).toContain('href="https://example.com" target="_blank" rel="noopener noreferrer"');
    expect(html).not.toContain('<script>');
    expect(html).not.toContain('href="javascript:');
  });

  it('renders tables, task lists, strike-through, footnotes and bare links', () => {
    const { html } = renderNote('| a | b |\n| - | - |\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n~~gone~~ https://example.org x[^1]\n\n[^1]: note');
    expect(html).toContain('<table>');
    expect(html).toMatch(/<input class="task-list-item-checkbox"[^>]*checked/);
    expect(html).toContain('<s>gone</s>');
    expect(html).toContain('href="https://example.org"');
    expect(html).toContain('footnote');
  });

  it('turns an "artifact" block into a frame slot holding its page and other code into code', () => {
    const { html, artifacts } = renderNote('```artifact\n<b>hi</b>\n```\n\n```js\nlet a = "<b>";\n```');
    expect(artifacts).toEqual(['<b>hi</b>\n']);
    expect(html).toContain('<div class="note-artifact-slot" data-artifact="0"></div>');
    expect(html).toContain('let a = &quot;&lt;b&gt;&quot;;');
  });
});

describe('the rich editor\'s Markdown', () => {
  it.each([
    ['a blank paragraph between two', 'a\n\n<br />\n\nb', 'a\n\n\n\nb'],
    ['one in a list item', '- a\n\n  <br />\n\n- b', '- a\n\n\n\n- b'],
    ['a line of fenced code', '```html\n<br />\n```\n\n<br />', '```html\n<br />\n```\n\n'],
    ['a tilde fence closed by a longer one', '~~~\n<br/>\n~~~~\n<br>', '~~~\n<br/>\n~~~~\n'],
    ['text that merely holds the tag', 'x <br /> y\n\\<br />', 'x <br /> y\n\\<br />'],
  ])('writes %s as plain Markdown', (_case, written, saved) => {
    expect(plainMarkdown(written)).toBe(saved);
  });
});

