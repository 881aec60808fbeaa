// A row of tabs; each may carry a close button. The end slot holds the row's own tools.

import type { ReactNode } from 'react';
import { keyLabel } from '../../lib/keyLabel';
import { Icon } from './Icon';

export interface TabItem {
  key: string;
  label: ReactNode;
  title?: string;
  closeTitle?: string;
  onClose?: () => void;
}

interface TabsProps {
  items: TabItem[];
  active: string | null;
  onSelect: (key: string) => void;
  className?: string;
  end?: ReactNode;
}

export function Tabs({ items, active, onSelect, className, end }: TabsProps) {
  return (
    <div className={`tabs${className ? ` ${className}` : ''}`} role="tablist">
      {items.map((t) => (
        <span
          key={t.key}
          role="tab"
          tabIndex={0}
          aria-selected={t.key === active}
          className={`tab${t.key === active ? ' active' : ''}`}
          data-tab={t.key}
          title={t.title === undefined ? undefined : keyLabel(t.title)}
          onClick={() => onSelect(t.key)}
          onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), onSelect(t.key))}
        >
          <span className="tab-label">{t.label}</span>
          {t.onClose && (
            <button
              type="button"
              className="tab-close"
              title={t.closeTitle}
              aria-label={t.closeTitle}
              onClick={(e) => {
                e.stopPropagation();
                t.onClose!();
              }}
            >
              <Icon name="close" size={12} />
            </button>
          )}
        </span>
      ))}
      {end && <span className="tabs-end">{end}</span>}
    </div>
  );
}
