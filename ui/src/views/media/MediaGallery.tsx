// One gallery of pictures: a bar with the name, the position and the tools, a rail of
// thumbnails and the main picture, fitted whole or to the width with a zoom.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { GalleryItem } from './mediaViewerStore';
import { arrowMove, zoomIn, zoomLabel, zoomOut } from './mediaRules';
import './media.css';

interface GalleryOptions {
  captureKeys?: boolean;
  onClose?: () => void;
  onDelete?: (item: GalleryItem, index: number) => void;
}

type Fit = 'contain' | 'width';

export function MediaGallery({ items, captureKeys, onClose, onDelete }: { items: GalleryItem[] } & GalleryOptions) {
  const shown = items.filter((i) => !!i.src);
  const [index, setIndex] = useState(0);
  const [fit, setFit] = useState<Fit>('contain');
  const [zoom, setZoom] = useState(1);
  const pending = useRef<'top' | 'bottom'>('top');
  const root = useRef<HTMLDivElement>(null);
  const main = useRef<HTMLDivElement>(null);
  const at = Math.min(index, Math.max(0, shown.length - 1));

  useEffect(() => {
    if (index > shown.length - 1 && shown.length > 0) setIndex(shown.length - 1);
  }, [index, shown.length]);
  useEffect(() => {
    if (captureKeys) root.current?.focus();
  }, [captureKeys]);

  const go = (next: number, target: 'top' | 'bottom' = 'top') => {
    if (next < 0 || next >= shown.length || next === at) return;
    pending.current = target;
    setZoom(1);
    setIndex(next);
  };
  const applyScroll = () => {
    const area = main.current;
    if (!area) return;
    area.scrollTop = pending.current === 'bottom' ? area.scrollHeight : 0;
  };
  useLayoutEffect(applyScroll, [at]);

  if (shown.length === 0) return null;
  const item = shown[at];
  const width = fit === 'width';

  const onKey = (e: React.KeyboardEvent) => {
    const area = main.current;
    switch (e.key) {
      case 'Escape':
        onClose?.();
        return;
      case 'ArrowRight':
        go(at + 1);
        break;
      case 'ArrowLeft':
        go(at - 1);
        break;
      case 'ArrowDown':
      case 'ArrowUp': {
        const dir = e.key === 'ArrowDown' ? 1 : -1;
        const move = area ? arrowMove(dir, area) : { item: dir };
        if ('scrollBy' in move) area!.scrollTop += move.scrollBy;
        else go(at + move.item, dir > 0 ? 'top' : 'bottom');
        break;
      }
      case '+':
      case '=':
        if (width) setZoom(zoomIn);
        break;
      case '-':
        if (width) setZoom(zoomOut);
        break;
      case '0':
        setZoom(1);
        break;
      default:
        return;
    }
    e.preventDefault();
  };

  return (
    <div ref={root} className="mv-gallery" tabIndex={-1} onKeyDown={onKey}>
      <div className="mv-bar">
        <span className="mv-title" title={item.name}>
          {item.name}
        </span>
        <span className="mv-count">
          {at + 1} / {shown.length}
        </span>
        <span className="mv-tools">
          <button
            type="button"
            className="mv-btn"
            title="表示モード切替"
            onClick={() => {
              setFit(width ? 'contain' : 'width');
              setZoom(1);
            }}
          >
            {width ? '全体表示' : '横幅に合わせる'}
          </button>
          <button type="button" className="mv-btn" title="縮小" disabled={!width} onClick={() => setZoom(zoomOut)}>
            −
          </button>
          <button type="button" className="mv-btn mv-zoom" title="等倍に戻す" onClick={() => setZoom(1)}>
            {zoomLabel(zoom)}
          </button>
          <button type="button" className="mv-btn" title="拡大" disabled={!width} onClick={() => setZoom(zoomIn)}>
            ＋
          </button>
          {onDelete && (
            <button type="button" className="mv-btn mv-danger" title="この画像/ページを削除" onClick={() => onDelete(item, at)}>
              🗑 削除
            </button>
          )}
          {onClose && (
            <button type="button" className="mv-btn" title="閉じる (Esc)" onClick={onClose}>
              ✕
            </button>
          )}
        </span>
      </div>
      <div className="mv-stage">
        {shown.length > 1 && (
          <div className="mv-rail">
            {shown.map((thumb, i) => (
              <div
                key={`${i}-${thumb.name}`}
                className={`mv-thumb${i === at ? ' sel' : ''}`}
                title={thumb.name}
                onClick={() => go(i, 'top')}
              >
                <img src={thumb.src} alt={thumb.name} draggable={false} />
                <span className="mv-thumb-idx">{i + 1}</span>
                {onDelete && (
                  <button
                    type="button"
                    className="mv-thumb-del"
                    title="削除"
                    onClick={(e) => {
                      e.stopPropagation();
                      onDelete(thumb, i);
                    }}
                  >
                    ✕
                  </button>
                )}
              </div>
            ))}
          </div>
        )}
        <div ref={main} className="mv-main">
          <img
            className={`mv-img fit-${fit}`}
            src={item.src}
            alt={item.name}
            draggable={false}
            style={width ? { width: `${zoom * 100}%` } : undefined}
            onLoad={applyScroll}
          />
        </div>
      </div>
    </div>
  );
}
