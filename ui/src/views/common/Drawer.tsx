// A panel that slides in from the window's right edge over a dimmed page.

import type { ReactNode } from 'react';
import { IconButton } from './Button';
import { useOverlay } from './Modal';

interface DrawerProps {
  open: boolean;
  onClose: () => void;
  label: string;
  title: ReactNode;
  className?: string;
  children: ReactNode;
}

export function Drawer({ open, onClose, label, title, className, children }: DrawerProps) {
  useOverlay(open, onClose);
  if (!open) return null;
  return (
    <div className="drawer-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <aside className={`drawer${className ? ` ${className}` : ''}`} role="dialog" aria-label={label}>
        <div className="drawer-head">
          <div className="drawer-title">{title}</div>
          <IconButton icon="close" title="閉じる" size="sm" onClick={onClose} />
        </div>
        <div className="drawer-body">{children}</div>
      </aside>
    </div>
  );
}
