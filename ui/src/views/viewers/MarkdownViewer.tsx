// A Markdown file that an agent opened, docked in its session's pane: read at once and
// every 2 s while shown, rendered without raw HTML, links opened outside the page by
// the root's link handler.

import MarkdownIt from 'markdown-it';
import { useEffect, useMemo, useRef, useState } from 'react';
import { readTextFile } from '../../bridge/commands/workspace';
import { sessionStore } from '../../stores/sessionStore';
import { IconButton } from '../common/Button';
import { elementInSight, every } from '../common/poll';
import { viewBuilt } from '../registry';
import './viewers.css';

export const MARKDOWN_READ_MS = 2_000;

// Raw HTML in a file stays text; only http(s), mailto and in-page links are links.
const renderer = new MarkdownIt({ html: false, linkify: true, typographer: false });
renderer.validateLink = (url) => /^(https?:|mailto:|#)/i.test(url.trim());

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
