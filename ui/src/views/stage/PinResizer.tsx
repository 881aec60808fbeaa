import { sessionStore } from '../../stores/sessionStore';

// The handle between the pin column and the main card; dragging sets the column width.
export function PinResizer({ left, height, onDrag }: { left: number; height: number; onDrag: (on: boolean) => void }) {
  const onPointerDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const stored = sessionStore.getState().pinColWidth;
    const start = stored > 0 ? stored : left;
    const x0 = e.clientX;
    document.body.classList.add('resizing');
    document.body.style.cursor = 'col-resize';
    onDrag(true);
    const move = (ev: PointerEvent) => sessionStore.getState().setPinColWidth(start + ev.clientX - x0);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      document.body.classList.remove('resizing');
      document.body.style.cursor = '';
      onDrag(false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <div
      className="pin-resizer"
      title="ドラッグでピン留めの幅を変更"
      style={{ left, top: 0, width: 8, height }}
      onPointerDown={onPointerDown}
    />
  );
}
