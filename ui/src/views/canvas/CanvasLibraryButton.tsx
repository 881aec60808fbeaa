// The canvas list: the top bar's "✦" button and its dialog of every canvas the agents
// delivered, as live thumbnails to filter, open large, open beside the main session, or
// select (Shift or Ctrl click, or a marquee) and delete.

import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useStore } from 'zustand';
import { canvasDelete, canvasList } from '../../bridge/commands/workspace';
import { convertFileSrc } from '../../bridge/shell';
import type { CanvasMeta } from '../../bridge/types';
import { currentPlatform } from '../../lib/platform';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { Button, IconButton } from '../common/Button';
import { useOverlay } from '../common/Modal';
import { canvasTime, deletionSummary, filterCanvases, marqueeSelection, rectOf, toggled, type Rect } from './canvasRules';
import './canvas.css';

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isMac = () => currentPlatform() === 'mac';
// Shift, or the platform's selection modifier: Command on macOS, Ctrl elsewhere.
export const selectsOne = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }) => e.shiftKey || (isMac() ? e.metaKey : e.ctrlKey);

export default function CanvasLibraryButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button
        className="tb-canvas"
        variant="ghost"
        size="sm"
        title="キャンバス一覧 — これまでに出した調査結果を開き直す"
        aria-label="キャンバス一覧"
        active={open}
        onClick={() => {
          trackUiAction('canvas-library', 'click');
          setOpen(true);
        }}
      >
        ✦
      </Button>
      {open && <CanvasLibraryDialog onClose={() => setOpen(false)} />}
    </>
  );
}

interface Marquee {
  start: { x: number; y: number };
  end: { x: number; y: number };
  adding: boolean;
  base: string[];
}

export function CanvasLibraryDialog({ onClose }: { onClose: () => void }) {
  const [list, setList] = useState<CanvasMeta[] | null>(null);
  const [error, setError] = useState('');
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<string[]>([]);
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [marquee, setMarquee] = useState<Marquee | null>(null);
  const [preview, setPreview] = useState<CanvasMeta | null>(null);
  const mainId = useStore(sessionStore, (s) => s.mainId);
  const grid = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);

  const state = useRef({ preview, confirming, selected });
  state.current = { preview, confirming, selected };
  // Escape undoes one thing at a time: the preview, the confirmation, the selection,
  // then the dialog.
  useOverlay(true, () => {
    const s = state.current;
    if (s.preview) setPreview(null);
    else if (s.confirming && s.selected.length > 0) setConfirming(false);
    else if (s.selected.length > 0) setSelected([]);
    else onClose();
  }, { box: dialog });

  const load = () =>
    canvasList().then(
      (items) => {
        setList(items);
        setError('');
      },
      (e) => {
        setList([]);
        setError(errorText(e));
      },
    );
  useEffect(() => {
    void load();
  }, []);

  const shown = useMemo(() => filterCanvases(list ?? [], search), [list, search]);

  const askDelete = (id: string) => {
    setSelected([id]);
    setConfirming(true);
  };

  const runDelete = async () => {
    setDeleting(true);
    try {
      for (const id of selected) await canvasDelete(id);
    } catch (e) {
      console.warn('[canvas] delete failed', e);
    }
    if (preview && selected.includes(preview.id)) setPreview(null);
    setSelected([]);
    setConfirming(false);
    await load();
    setDeleting(false);
  };

  const openInSession = (c: CanvasMeta) => {
    if (!mainId) return;
    setPreview(null);
    sessionStore.getState().openCanvasTab(mainId, { id: c.id, title: c.title, url: convertFileSrc(c.file) });
    onClose();
  };

  const contentPoint = (e: { clientX: number; clientY: number }) => {
    const g = grid.current!;
    const r = g.getBoundingClientRect();
    return { x: e.clientX - r.left + g.scrollLeft, y: e.clientY - r.top + g.scrollTop };
  };
  const cardBoxes = () => {
    const g = grid.current!;
    const r = g.getBoundingClientRect();
    return [...g.querySelectorAll<HTMLElement>('.cv-card')].map((el) => {
      const b = el.getBoundingClientRect();
      const left = b.left - r.left + g.scrollLeft;
      const top = b.top - r.top + g.scrollTop;
      return { id: el.dataset.id!, box: { left, top, right: left + b.width, bottom: top + b.height } as Rect };
    });
  };

  const onGridDown = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('.cv-card')) return;
    e.preventDefault();
    const adding = selectsOne(e);
    const p = contentPoint(e);
    const base = adding ? selected : [];
    setConfirming(false);
    if (!adding) setSelected([]);
    const current: Marquee = { start: p, end: p, adding, base };
    setMarquee(current);
    const move = (ev: MouseEvent) => {
      current.end = contentPoint(ev);
      setMarquee({ ...current });
      setSelected(marqueeSelection(current.base, current.adding, rectOf(current.start, current.end), cardBoxes()));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      setMarquee(null);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const onCardClick = (e: React.MouseEvent, c: CanvasMeta) => {
    if (selectsOne(e) || selected.length > 0) setSelected((s) => toggled(s, c.id));
    else setPreview(c);
  };

  const summary = deletionSummary(list ?? [], selected);
  const box = marquee && rectOf(marquee.start, marquee.end);

  return createPortal(
    <div className="modal-overlay cv-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialog} className="cv-dialog" role="dialog" aria-modal="true" aria-label="キャンバス一覧" tabIndex={-1}>
        <div className="cv-head">
          <strong className="cv-title">
            ✦ キャンバス{list !== null && <span className="cv-count">{list.length} 枚</span>}
          </strong>
          {selected.length > 0 ? (
            <div className="cv-selection-bar">
              <span>{selected.length} 枚を選択</span>
              <Button size="sm" variant="danger" onClick={() => setConfirming(true)}>
                削除
              </Button>
              <Button size="sm" onClick={() => setSelected([])}>
                選択を解除
              </Button>
            </div>
          ) : (
            <input
              className="input cv-search"
              placeholder="タイトル / セッションで絞り込み"
              spellCheck={false}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => e.stopPropagation()}
              autoFocus
            />
          )}
          <IconButton className="cv-close" icon="close" title="閉じる" onClick={onClose} />
        </div>
        <div className="cv-grid-wrap">
          <div className="cv-grid" ref={grid} onMouseDown={onGridDown}>
            {list === null ? (
              <p className="cv-empty">読み込み中…</p>
            ) : error ? (
              <p className="cv-empty cv-error">{error}</p>
            ) : shown.length === 0 ? (
              <p className="cv-empty">まだ 1 枚もありません。調査結果を頼むと、ここに溜まっていきます。</p>
            ) : (
              shown.map((c) => (
                <CanvasCard key={c.id} canvas={c} root={grid} selected={selected.includes(c.id)} onClick={(e) => onCardClick(e, c)} onDelete={() => askDelete(c.id)} />
              ))
            )}
            {box && (
              <div className="cv-marquee" style={{ left: box.left, top: box.top, width: box.right - box.left, height: box.bottom - box.top }} />
            )}
          </div>
          {preview && (
            <div className="cv-preview">
              <div className="cv-preview-head">
                <strong>{preview.title}</strong>
                {preview.session_label && <span className="cv-session">{preview.session_label}</span>}
                <span className="cv-time">{canvasTime(preview.updated_at)}</span>
                <Button
                  size="sm"
                  variant="primary"
                  className="cv-open-session"
                  disabled={!mainId}
                  title={mainId ? 'セッションのタブとして開く (作業しながら横に置ける)' : 'セッションがありません'}
                  onClick={() => openInSession(preview)}
                >
                  セッションで開く
                </Button>
                <Button size="sm" variant="danger" onClick={() => askDelete(preview.id)}>
                  削除
                </Button>
                <IconButton icon="close" title="閉じる (Esc)" onClick={() => setPreview(null)} />
              </div>
              <iframe className="cv-preview-frame" title={preview.title} src={convertFileSrc(preview.file)} sandbox="allow-scripts allow-same-origin" />
            </div>
          )}
        </div>
        <div className="cv-foot">クリックで大きく開く · 余白をドラッグで範囲選択 · {isMac() ? '⇧/⌘' : 'Shift/Ctrl'} クリックで 1 枚ずつ</div>
        {confirming && selected.length > 0 && (
          <div className="cv-confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !deleting && setConfirming(false)}>
            <div className="cv-confirm" role="alertdialog" aria-label="キャンバスの削除">
              <strong>{selected.length} 枚のキャンバスを削除しますか？</strong>
              <ul>
                {summary.titles.map((t, i) => (
                  <li key={i}>{t}</li>
                ))}
              </ul>
              {summary.more > 0 && <p>ほか {summary.more} 枚</p>}
              <p className="cv-note">元に戻せません (保管庫のファイルごと消えます)。</p>
              <div className="cv-confirm-actions">
                <Button disabled={deleting} onClick={() => setConfirming(false)}>
                  やめる
                </Button>
                <Button variant="danger" disabled={deleting} onClick={() => void runDelete()}>
                  {deleting ? '削除中…' : '削除する'}
                </Button>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}

function CanvasCard({
  canvas,
  root,
  selected,
  onClick,
  onDelete,
}: {
  canvas: CanvasMeta;
  root: React.RefObject<HTMLDivElement | null>;
  selected: boolean;
  onClick: (e: React.MouseEvent) => void;
  onDelete: () => void;
}) {
  const card = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  // A live frame only while the card is within 300 px of the grid's visible area.
  useEffect(() => {
    const el = card.current;
    if (!el || typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver((entries) => setNear(entries.some((e) => e.isIntersecting)), { root: root.current, rootMargin: '300px' });
    observer.observe(el);
    return () => observer.disconnect();
  }, [root]);
  return (
    <div ref={card} className={`cv-card${selected ? ' selected' : ''}`} data-id={canvas.id} title={`${canvas.title} — クリックで大きく開く`} onClick={onClick}>
      <div className="cv-thumb">
        {near && <iframe className="cv-thumb-frame" src={convertFileSrc(canvas.file)} sandbox="" scrolling="no" tabIndex={-1} title={canvas.title} />}
      </div>
      <div className="cv-card-title">{canvas.title}</div>
      <div className="cv-card-meta">
        {canvas.session_label && <span className="cv-session">{canvas.session_label}</span>}
        <span className="cv-time">{canvasTime(canvas.updated_at)}</span>
      </div>
      <button
        className="cv-card-delete"
        title="このキャンバスを削除"
        aria-label="このキャンバスを削除"
        onClick={(e) => {
          e.stopPropagation();
          onDelete();
        }}
      >
        ×
      </button>
      {selected && <span className="cv-check">✓</span>}
    </div>
  );
}
