// A dialog over a dimmed overlay. A press on the overlay outside the box closes it,
// Escape closes the topmost overlay (see the overlay stack), and while it is open the
// session store's overlay count is raised so native child views step aside.

import { useEffect, useRef, type ReactNode } from 'react';
import { sessionStore } from '../../stores/sessionStore';
import { pushOverlay, type OverlayKeys } from './overlayStack';

// Registers an open overlay with the stack and the store while `open` holds. `keys`
// hears the keys while this overlay is the topmost one, and only then.
export function useOverlay(open: boolean, onClose: () => void, keys?: OverlayKeys): void {
  const close = useRef(onClose);
  close.current = onClose;
  const ownKeys = useRef(keys);
  ownKeys.current = keys;
  useEffect(() => {
    if (!open) return;
    const pop = pushOverlay(
      () => close.current(),
      (e) => ownKeys.current?.(e) ?? false,
    );
    sessionStore.getState().pushOverlay();
    return () => {
      pop();
      sessionStore.getState().popOverlay();
    };
  }, [open]);
}

interface ModalProps {
  open: boolean;
  onClose: () => void;
  label: string;
  title?: ReactNode;
  className?: string;
  overlayClassName?: string;
  children: ReactNode;
  footer?: ReactNode;
  keys?: OverlayKeys;
}

export function Modal({ open, onClose, label, title, className, overlayClassName, children, footer, keys }: ModalProps) {
  useOverlay(open, onClose, keys);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const el = box.current;
    if (el && !el.contains(document.activeElement)) (el.querySelector<HTMLElement>('[autofocus], input, textarea, button') ?? el).focus();
  }, [open]);
  if (!open) return null;
  return (
    <div
      className={`modal-overlay${overlayClassName ? ` ${overlayClassName}` : ''}`}
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div ref={box} className={`modal${className ? ` ${className}` : ''}`} role="dialog" aria-modal="true" aria-label={label} tabIndex={-1}>
        {title !== undefined && <div className="modal-title">{title}</div>}
        <div className="modal-body">{children}</div>
        {footer !== undefined && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}
