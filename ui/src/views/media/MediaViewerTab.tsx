// A plugin page of kind "viewer": the pictures dropped on it, kept in the workspace
// folder media/<tab id>, PDFs as one picture per page.

import { useCallback, useEffect, useRef, useState } from 'react';
import { readPdfPages } from '../../bridge/commands/app';
import {
  pluginDeleteFile,
  readDirFiles,
  readFileDataUrl,
  readImageDataUrl,
  writePluginFileB64,
} from '../../bridge/commands/workspace';
import { pluginIdOfPath } from '../../lib/launchArgs';
import { showConfirm } from '../common/dialogs';
import { Icon } from '../common/Icon';
import { MediaGallery } from './MediaGallery';
import type { GalleryItem } from './mediaViewerStore';
import { baseName, IMAGE_FILE, imageFileName, pdfPageName } from './mediaRules';
import { useFileDropTarget } from './useFileDropTarget';
import { usePaneHeight } from './usePaneHeight';

export const viewerFolder = (cwd: string, tabId: string) => `${cwd}/media/${tabId}`;

// Writes the dropped files into `folder`, numbered after the `existing` files there by
// their position in the drop.
export async function importDropped(folder: string, paths: string[], existing: number): Promise<void> {
  for (const [at, path] of paths.entries()) {
    const seq = existing + at + 1;
    try {
      if (/\.pdf$/i.test(path)) {
        const pages = await readPdfPages(path);
        for (let p = 0; p < pages.length; p++) await writePluginFileB64(`${folder}/${pdfPageName(seq, path, p + 1)}`, pages[p]);
      } else {
        const file = await readFileDataUrl(path);
        await writePluginFileB64(`${folder}/${imageFileName(seq, path, file.mime)}`, file.dataUrl);
      }
    } catch (error) {
      console.error('[viewer] skip', path, error);
    }
  }
}

async function loadItems(folder: string): Promise<GalleryItem[]> {
  const files = ((await readDirFiles(folder)) as string[]).filter((f) => IMAGE_FILE.test(f));
  const items = await Promise.all(
    files.map((f) =>
      readImageDataUrl(f).then(
        (src) => ({ name: baseName(f), src }),
        () => null,
      ),
    ),
  );
  return items.filter((i): i is { name: string; src: string } => i !== null);
}

export function MediaViewerTab({ session, tabId }: { session: { cwd: string }; tabId: string }) {
  const folder = viewerFolder(session.cwd, tabId);
  const [items, setItems] = useState<GalleryItem[]>([]);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const height = usePaneHeight(box);

  const reload = useCallback(() => {
    loadItems(folder).then(setItems, () => setItems([]));
  }, [folder]);
  useEffect(reload, [reload]);

  const importing = useRef(false);
  const drag = useFileDropTarget(box, (paths) => {
    if (importing.current) return;
    importing.current = true;
    setBusy(true);
    (async () => {
      const existing = ((await readDirFiles(folder).catch(() => [])) as string[]).length;
      await importDropped(folder, paths, existing);
    })().finally(() => {
      importing.current = false;
      setBusy(false);
      reload();
    });
  });

  const remove = async (item: GalleryItem) => {
    if (!(await showConfirm(`「${item.name}」を削除しますか？`))) return;
    const pluginId = pluginIdOfPath(session.cwd);
    if (pluginId) await pluginDeleteFile(pluginId, `media/${tabId}/${item.name}`).catch((e) => console.error('[viewer] delete failed', e));
    reload();
  };

  return (
    <div ref={box} className={`media-viewer-tab${drag ? ' drag' : ''}`} style={{ height }}>
      {items.length > 0 ? (
        <MediaGallery items={items} onDelete={(item) => void remove(item)} />
      ) : (
        <div className="mvt-empty">
          <Icon name="picture" size={40} />
          <div className="mvt-empty-t">画像 / PDF をここにドロップ</div>
          <div className="mvt-empty-s">ワークスペースに保存され、再起動後も残ります</div>
        </div>
      )}
      {busy && (
        <div className="mvt-busy">
          <span className="mvt-spinner" />
          取り込み中…
        </div>
      )}
      {drag && items.length > 0 && <div className="mvt-drop">ドロップして追加</div>}
    </div>
  );
}
