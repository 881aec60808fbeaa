// The compact form of the notes plugin: one note, rendered, in the rail's thumbnail.

import { useEffect, useMemo, useState } from 'react';
import type { SessionRecord } from '../../lib/sessionList';
import { renderMarkdown } from '../viewers/MarkdownViewer';
import { readWorkspaceText, usePluginFile } from './files';
import { usePluginUi } from './hooks';
import { pagesOrDefault } from './pages';
import type { PluginPage } from './types';

// The page named by the session's `sidebarNote`, else the first note, else the first page.
export function previewPage(pages: PluginPage[], chosen: string): PluginPage | undefined {
  return pages.find((p) => p.id === chosen) ?? pages.find((p) => p.type === 'note' || p.type === 'wysiwyg') ?? pages[0];
}

export function NotesPreview({ session }: { session: SessionRecord }) {
  const workspace = session.cwd.replace(/\/+$/, '');
  const pages = pagesOrDefault(usePluginFile<unknown>(workspace, 'pages.json'), true);
  const [chosen] = usePluginUi(session.id, 'sidebarNote', '');
  const page = previewPage(pages, chosen);
  const file = page?.file ?? '';
  const [text, setText] = useState('');
  useEffect(() => {
    let alive = true;
    setText('');
    if (file)
      readWorkspaceText(workspace, file).then(
        (t) => alive && setText(t),
        () => {},
      );
    return () => {
      alive = false;
    };
  }, [workspace, file]);
  // The renderer escapes every raw HTML tag of the note.
  const html = useMemo(() => (text.trim() === '' ? '' : renderMarkdown(text)), [text]);
  return (
    <div className="plugin-card notes-preview">
      <div className="plugin-card-head">
        <span className="plugin-emoji">🗒️</span>
        <span className="plugin-card-title">{page?.label ?? 'ノート'}</span>
      </div>
      {html === '' ? <div className="plugin-card-line dim">(空のノート)</div> : <div className="notes-preview-body md-viewer-body" dangerouslySetInnerHTML={{ __html: html }} />}
    </div>
  );
}
