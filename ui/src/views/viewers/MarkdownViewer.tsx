// A Markdown file that an agent opened, docked in its session's pane: read at once and
// every 2 s while in sight, rendered as GitHub-flavoured Markdown without raw HTML.

import MarkdownIt from 'markdown-it';
import { useEffect, useMemo, useRef, useState } from 'react';
import { readTextFile } from '../../bridge/commands/workspace';
import { sessionStore } from '../../stores/sessionStore';
import { IconButton } from '../common/Button';
import { elementInSight, every } from '../common/poll';
import { viewBuilt } from '../registry';
import './viewers.css';

export const MARKDOWN_READ_MS = 2_000;

// A session's Markdown is outside input: raw HTML in it stays text, and only web links
// are links (the root opens them in the user's browser through open_url).
const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });
renderer.validateLink = (url) => /^https?:\/\//i.test(url.trim());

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

export const renderMarkdown = (text: string) => renderer.render(text);
export const fileNameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1) || path;

export default function MarkdownViewer({ sessionId, path }: { sessionId: string; path: string }) {
  const [content, setContent] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let gone = false;
    const read = () =>
      readTextFile(path).then(
        (text) => {
          if (gone) return;
          setContent((old) => (old === text ? old : text));
          setError(null);
        },
        (e) => !gone && setError(e instanceof Error ? e.message : String(e)),
      );
    const stop = every(MARKDOWN_READ_MS, () => void read(), { now: true, inSight: () => elementInSight(box.current) });
    return () => {
      gone = true;
      stop();
    };
  }, [path]);
  const html = useMemo(() => (content === null ? '' : renderMarkdown(content)), [content]);
  const store = () => sessionStore.getState();
  return (
    <div ref={box} className="md-viewer">
      <div className="md-viewer-header">
        <span className="md-viewer-title" title={path}>
          📄 {fileNameOf(path)}
        </span>
        {viewBuilt('EditorViewer') && (
          <IconButton
            className="pane-btn"
            icon="edit"
            size="sm"
            title="エディタで開く (テキスト編集)"
            onClick={() => {
              store().setMarkdownPath(sessionId, null);
              store().setEditorPath(sessionId, path);
            }}
          />
        )}
        <IconButton className="pane-btn" icon="close" size="sm" title="閉じる" onClick={() => store().setMarkdownPath(sessionId, null)} />
      </div>
      {error !== null ? (
        <div className="md-viewer-error">{error}</div>
      ) : (
        // The renderer escapes every raw HTML tag of the file.
        <div className="md-viewer-body" dangerouslySetInnerHTML={{ __html: html }} />
      )}
    </div>
  );
}
