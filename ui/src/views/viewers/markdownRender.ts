// Markdown to HTML for the viewer. A session's Markdown is outside input: raw HTML in
// it stays text, and only web links are links (the root opens them in the user's
// browser through open_url). A relative link to a Markdown file opens that file in the
// viewer where the text is a file's (`fileLinks` in the environment); any other
// relative link is its text. A long file is rendered in pieces, cut at blank lines
// between top-level blocks, so the first screen is drawn before the rest is rendered.

import MarkdownIt from 'markdown-it';

const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });
// Only addresses written with their scheme become links: a file name such as
// "CHANGELOG.md" is no web address.
renderer.linkify.set({ fuzzyLink: false });

const WEB_LINK = /^https?:\/\//i;
// A relative address: no scheme, not from the root or another host, not only an anchor.
const RELATIVE_LINK = /^(?![a-z][a-z0-9+.-]*:|[/\\#?])\S/i;
const MARKDOWN_FILE = /\.(md|markdown)$/i;

// Links of another scheme stay as written; a link without one is judged below.
renderer.validateLink = (url) => WEB_LINK.test(url.trim()) || !/^[a-z][a-z0-9+.-]*:/i.test(url.trim());

// The file a relative link names, without its query or anchor, as it was written.
export function relativeMarkdownTarget(href: string): string | null {
  if (!RELATIVE_LINK.test(href)) return null;
  let path = href.replace(/[?#].*$/s, '');
  try {
    path = decodeURI(path);
  } catch {
    return null;
  }
  return MARKDOWN_FILE.test(path) ? path : null;
}

// The path a relative link of the file at `from` leads to, its "." and ".." steps
// walked (never above the root).
export function resolveRelative(from: string, target: string): string {
  const steps = from.split('/').slice(0, -1);
  for (const step of target.split('/')) {
    if (step === '' || step === '.') continue;
    if (step === '..') {
      if (steps.length > 1) steps.pop();
    } else steps.push(step);
  }
  return steps.join('/') || '/';
}

// Links without a scheme: a relative one to a Markdown file becomes a link the viewer
// opens, with no address the page could follow; any other one leaves only its text.
renderer.core.ruler.push('relative_links', (state) => {
  const fileLinks = (state.env as { fileLinks?: boolean }).fileLinks === true;
  for (const block of state.tokens) {
    if (block.type !== 'inline' || !block.children) continue;
    const kept: typeof block.children = [];
    const dropped: boolean[] = [];
    for (const token of block.children) {
      if (token.type === 'link_open') {
        const href = token.attrGet('href') ?? '';
        const target = WEB_LINK.test(href) ? null : fileLinks ? relativeMarkdownTarget(href) : null;
        const drop = !WEB_LINK.test(href) && target === null;
        dropped.push(drop);
        if (drop) continue;
        if (target !== null) {
          token.attrs = [
            ['class', 'md-file-link'],
            ['data-md-file', target],
            ['role', 'link'],
            ['tabindex', '0'],
            ['title', target],
          ];
        }
      } else if (token.type === 'link_close' && dropped.pop()) {
        continue;
      }
      kept.push(token);
    }
    block.children = kept;
  }
});

// GitHub's task lists: "- [ ] x" and "- [x] x" start with a checkbox that only shows.
renderer.core.ruler.push('task_lists', (state) => {
  const tokens = state.tokens;
  for (let i = 2; i < tokens.length; i++) {
    const inline = tokens[i];
    if (inline.type !== 'inline' || tokens[i - 1].type !== 'paragraph_open' || tokens[i - 2].type !== 'list_item_open') continue;
    const first = inline.children?.[0];
    const mark = first?.type === 'text' ? /^\[([ xX])\] /.exec(first.content) : null;
    if (!first || !mark) continue;
    first.content = first.content.slice(mark[0].length);
    const box = new state.Token('html_inline', '', 0);
    box.content = `<input type="checkbox" class="task-box" disabled${mark[1] === ' ' ? '' : ' checked'}> `;
    inline.children!.unshift(box);
    tokens[i - 2].attrJoin('class', 'task-item');
  }
});

export const renderMarkdown = (text: string, env: object = {}) => renderer.render(text, env);

// The first piece is small, to be drawn at once; the others, rendered one a frame,
// grow twice as long each time up to a limit, so a long file takes few frames.
export const FIRST_PIECE_CHARS = 6_000;
export const PIECE_CHARS = 16_000;
export const MAX_PIECE_CHARS = 256_000;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// The text's pieces (the first at least `first` characters long, the second `rest`, each
// later one twice the one before), cut at blank lines that end a top-level block: outside fenced
// code, and before a line that starts at the margin (so no list item or indented code
// is cut from what it continues). Each is found as it is asked for, so the first one
// costs no scan of the whole text.
export function* markdownPieces(text: string, first = FIRST_PIECE_CHARS, rest = PIECE_CHARS): Generator<string> {
  let start = 0;
  let at = 0;
  let fence: string | null = null;
  let target = first;
  while (at < text.length) {
    const end = text.indexOf('\n', at);
    const lineEnd = end < 0 ? text.length : end;
    const line = text.slice(at, lineEnd);
    at = end < 0 ? text.length : end + 1;
    const open = FENCE.exec(line);
    if (fence !== null) {
      if (open && open[1][0] === fence[0] && open[1].length >= fence.length && line.slice(open[0].length).trim() === '') fence = null;
      continue;
    }
    if (open && !(open[1][0] === '`' && line.slice(open[0].length).includes('`'))) {
      fence = open[1];
      continue;
    }
    if (at - start >= target && line.trim() === '' && /^\S/.test(text.slice(at, at + 1))) {
      yield text.slice(start, at - 1);
      start = at;
      target = target === first ? rest : Math.min(target * 2, MAX_PIECE_CHARS);
    }
  }
  if (start < text.length || start === 0) yield text.slice(start);
}

export const splitMarkdown = (text: string, first = FIRST_PIECE_CHARS, rest = PIECE_CHARS) => [...markdownPieces(text, first, rest)];

// The link reference definitions of the whole text, for every piece to resolve its
// links against: a definition may stand far from the links that use it.
export function referenceEnv(text: string): object {
  const env = {};
  if (!text.includes(']:')) return env;
  const definitions = text.match(/^ {0,3}\[(?:[^\]\\\n]|\\.)+\]:[ \t]*\S.*$/gm);
  if (definitions) renderer.parse(definitions.join('\n\n'), env);
  return env;
}
