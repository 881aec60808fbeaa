// Pieces of plugin pages that the plugin views share. Views import them from here, not
// from PluginView, which loads the views' own modules.

import type { ReactNode } from 'react';
import { PluginPicture } from './PluginIcon';

export const timeOfDay = (iso: string | null | undefined): string | null => {
  if (!iso) return null;
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return null;
  return d.toLocaleTimeString('ja-JP', { hour: '2-digit', minute: '2-digit' });
};

export const NOTICE_CHARS = 42;
export const noticeText = (text: string) => Array.from(text).slice(0, NOTICE_CHARS).join('').trimEnd();

export interface SidebarCardProps {
  icon: string;
  iconUrl?: string;
  title: string;
  stat?: { value: ReactNode; unit?: string; tone?: 'dim' | 'ok' | 'warn' | 'alert' };
  notice?: { text: string; tag?: string; tone?: 'alert' | 'info' };
  lines?: Array<{ text: ReactNode; dim?: boolean }>;
  footer?: ReactNode;
  children?: ReactNode;
}

// The compact card of most plugins in the rail's thumbnails.
export function PluginSidebarCard({ icon, iconUrl, title, stat, notice, lines, footer, children }: SidebarCardProps) {
  return (
    <div className="plugin-card">
      <div className="plugin-card-head">
        <PluginPicture icon={icon} iconUrl={iconUrl} />
        <span className="plugin-card-title">{title}</span>
      </div>
      {children}
      {stat && (
        <div className={`plugin-card-stat tone-${stat.tone ?? 'dim'}`}>
          <span className="value">{stat.value}</span>
          {stat.unit && <span className="unit">{stat.unit}</span>}
        </div>
      )}
      {notice && (
        <div className={`plugin-card-notice${notice.tone === 'alert' ? ' alert' : ''}`}>
          {notice.tag && <span className="tag">{notice.tag}</span>}
          {noticeText(notice.text)}
        </div>
      )}
      {lines?.map((l, i) => (
        <div key={i} className={`plugin-card-line${l.dim ? ' dim' : ''}`}>
          {l.text}
        </div>
      ))}
      {footer && <div className="plugin-card-footer">{footer}</div>}
    </div>
  );
}

// Under some plugin lists: what the request field can do.
export function RequestHint() {
  return (
    <p className="plugin-request-hint">
      下の入力欄で自由に頼めます。込み入った見せ方は<b>Artifact タブ</b> で Claude が自由に生成します。
    </p>
  );
}
