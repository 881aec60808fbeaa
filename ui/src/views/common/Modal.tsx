// A dialog over a dimmed overlay. A press on the overlay outside the box closes it,
// Escape closes the topmost overlay, the topmost dialog holds the keyboard (see the
// overlay stack), and while it is open the session store's overlay count is raised so
// native child views step aside.

import { useLayoutEffect, useRef, type ReactNode, type RefObject } from 'react';
import { sessionStore } from '../../stores/sessionStore';
import { pushOverlay, type OverlayKeys } from './overlayStack';

export interface UseOverlayOptions {
  // Hears the keys while this overlay is the topmost one, and only then.
  keys?: OverlayKeys;
  // The dialog's element, which holds the keyboard while it is on top (see the stack).
  box?: RefObject<HTMLElement | null>;
  initialFocus?: () => HTMLElement | null;
  terminalsOwnEscape?: boolean;
  // A page's side panel: it hears Escape typed inside this element, holds no keyboard
  // and hides no native view.
  scope?: () => Element | null;
}

// Registers an open overlay with the stack and the store while `open` holds. It is
// registered as the page is drawn, before any view inside it moves the focus.
export function useOverlay(open: boolean, onClose: () => void, options: UseOverlayOptions = {}): void {
  const close = useRef(onClose);
  close.current = onClose;
  const latest = useRef(options);
  latest.current = options;
  useLayoutEffect(() => {
    if (!open) return;
    const { box, scope, initialFocus, terminalsOwnEscape } = latest.current;
    const pop = pushOverlay(() => close.current(), {
      keys: (e) => latest.current.keys?.(e) ?? false,
      box: box && (() => box.current),
      initialFocus: initialFocus && (() => latest.current.initialFocus?.() ?? null),
      terminalsOwnEscape,
      scope: scope && (() => latest.current.scope?.() ?? null),
    });
    if (scope) return pop;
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
  const box = useRef<HTMLDivElement>(null);
  useOverlay(open, onClose, { keys, box, initialFocus: () => box.current?.querySelector<HTMLElement>('[autofocus], input, textarea, button') ?? null });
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
