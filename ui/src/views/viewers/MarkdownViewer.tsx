// A Markdown file that an agent opened, docked in its session's pane: read at once and
// every 2 s while in sight, rendered as GitHub-flavoured Markdown without raw HTML.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { readTextFile } from '../../bridge/commands/workspace';
import { sessionStore } from '../../stores/sessionStore';
import { IconButton } from '../common/Button';
import { elementInSight, every } from '../common/poll';
import { baseName } from '../files/fileKinds';
import { viewBuilt } from '../common/View';
import { markdownPieces, referenceEnv, renderMarkdown, resolveRelative } from './markdownRender';
import './viewers.css';

export const MARKDOWN_READ_MS = 2_000;

export { renderMarkdown } from './markdownRender';

// The HTML of the text's pieces: the first before the frame is drawn, each other one
// after the next frame. Until its piece is rendered again, a piece of the
// text before keeps its place, so a re-read does not pull the page up under the user.
function usePieces(content: string | null): string[] {
  const [pieces, setPieces] = useState<string[]>([]);
  useLayoutEffect(() => {
    if (content === null) {
      setPieces([]);
      return;
    }
    const parts = markdownPieces(content);
    const env = { ...referenceEnv(content), fileLinks: true };
    let index = 0;
    let part = parts.next();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame: number | undefined;
    // The next piece once a frame has been drawn; the second one a frame later still, so
    // the first frame, the file's start, is drawn and seen before any more work.
    const later = (frames: number) => {
      frame = requestAnimationFrame(() => (frames > 1 ? later(frames - 1) : (timer = setTimeout(step, 0))));
    };
    const step = () => {
      const at = index++;
      const html = renderMarkdown(part.value as string, env);
      part = parts.next();
      const last = part.done === true;
      setPieces((old) => {
        const next = old.slice();
        next[at] = html;
        if (last) next.length = at + 1;
        return next;
      });
      if (!last) later(at === 0 ? 2 : 1);
    };
    step();
    return () => {
      if (frame !== undefined) cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [content]);
  return pieces;
}

export default function MarkdownViewer({ sessionId, path }: { sessionId: string; path: string }) {
  const [content, setContent] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let gone = false;
    // Another file: nothing of the one before stays on screen.
    setContent(null);
    setError(null);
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
  const pieces = usePieces(content);
  const store = () => sessionStore.getState();
  // A link to another Markdown file beside this one opens it here.
  const followFileLink = (e: React.MouseEvent | React.KeyboardEvent) => {
    const target = (e.target as Element).closest?.('[data-md-file]')?.getAttribute('data-md-file');
    if (!target || ('key' in e && e.key !== 'Enter')) return;
    e.preventDefault();
    store().setMarkdownPath(sessionId, resolveRelative(path, target));
  };
  return (
    <div ref={box} className="md-viewer">
      <div className="md-viewer-header">
        <span className="md-viewer-title" title={path}>
          📄 {baseName(path)}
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
        <div className="md-viewer-body" onClick={followFileLink} onKeyDown={followFileLink}>
          {pieces.map((html, i) => (
            // The renderer escapes every raw HTML tag of the file.
            <div key={i} className="md-piece" dangerouslySetInnerHTML={{ __html: html }} />
          ))}
        </div>
      )}
    </div>
  );
}
