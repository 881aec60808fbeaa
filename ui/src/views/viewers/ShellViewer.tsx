// A session's auxiliary shell, docked in its pane. Collapsed it leaves a strip, and its
// terminal stays mounted out of sight so the shell keeps its screen.

import { useStore } from 'zustand';
import { sessionStore } from '../../stores/sessionStore';
import { alertFailure } from '../alert/alert';
import { IconButton } from '../common/Button';
import { Icon } from '../common/Icon';
import { closeSession } from '../launcher/launch';
import { TerminalHost } from '../terminal/TerminalHost';
import { STRIP_PX, useFloatingBounds } from './viewerFrame';
import './viewers.css';

export const SHELL_BOUNDS_KEY = 'korvane.termViewer.bounds.v1';
export const SHELL_BOUNDS_DEFAULT = { right: 16, top: 80, width: 540, height: 360 };
export const SHELL_BOUNDS_MIN = { width: 320, height: 200 };

export const SHELL_LAYOUTS = ['floating', 'split-right', 'split-bottom', 'fullscreen'] as const;
export type ShellLayout = (typeof SHELL_LAYOUTS)[number];
export const SHELL_LAYOUT_NAMES: Record<ShellLayout, string> = {
  floating: 'フローティング',
  'split-right': '右分割',
  'split-bottom': '下分割',
  fullscreen: '全画面',
};

export function nextShellLayout(layout: unknown): ShellLayout {
  const at = SHELL_LAYOUTS.indexOf(layout as ShellLayout);
  return SHELL_LAYOUTS[(at < 0 ? SHELL_LAYOUTS.indexOf('split-right') : at + 1) % SHELL_LAYOUTS.length];
}

const layoutOf = (value: unknown): ShellLayout => (SHELL_LAYOUTS.includes(value as ShellLayout) ? (value as ShellLayout) : 'split-right');

export default function ShellViewer({ shellId, parentId }: { shellId: string | null; parentId: string }) {
  const shell = useStore(sessionStore, (s) => s.sessions.find((r) => r.id === shellId));
  const layout = useStore(sessionStore, (s) => layoutOf(s.terminalViewerLayouts[parentId]));
  const collapsed = useStore(sessionStore, (s) => !!s.viewerCollapsed[`${parentId}:aux`]);
  const [bounds, startMove, startResize] = useFloatingBounds(SHELL_BOUNDS_KEY, SHELL_BOUNDS_DEFAULT, SHELL_BOUNDS_MIN);
  if (!shell) return null;
  const store = () => sessionStore.getState();
  const close = () => closeSession(shell.id).catch((error) => alertFailure('セッションを閉じられませんでした', error));
  const setCollapsed = (flag: boolean) => store().setViewerCollapsed(parentId, 'aux', flag);
  const vertical = layout === 'split-right' || layout === 'fullscreen';
  const floating = layout === 'floating';
  // Collapsed in the floating layout, the strip sits at the remembered position.
  const stripStyle = floating ? { position: 'absolute' as const, right: bounds.right, top: bounds.top, width: bounds.width, height: STRIP_PX } : undefined;
  // The header's own buttons keep the press from starting a drag.
  const own = (e: React.MouseEvent) => e.stopPropagation();
  return (
    <div className={`term-viewer layout-${layout}${collapsed ? ' collapsed' : ''}`}>
      {collapsed ? (
        <div className={`viewer-strip${vertical ? ' vertical' : ''}`} style={stripStyle}>
          <button type="button" className="btn btn-ghost btn-sm viewer-strip-open" title="shell を開く" onClick={() => setCollapsed(false)}>
            <Icon name="chevron-left" size={14} />
            shell
          </button>
          <IconButton icon="close" size="sm" title="閉じる" onClick={close} />
        </div>
      ) : (
        <div className="term-viewer-header" title={floating ? 'ドラッグで移動' : undefined} onMouseDown={floating ? startMove : undefined}>
          <span className="term-viewer-title">
            <Icon name="grid" size={12} />
            shell
            <span className="term-viewer-cwd" title={shell.cwd}>
              {shell.cwd}
            </span>
          </span>
          <IconButton
            className="pane-btn"
            icon="grid"
            size="sm"
            title={`レイアウト: ${SHELL_LAYOUT_NAMES[layout]} (クリックで切替)`}
            onMouseDown={own}
            onClick={() => store().setTerminalViewerLayout(parentId, nextShellLayout(layout))}
          />
          <IconButton className="pane-btn" icon="chevron-right" size="sm" title="畳む (端に残る)" onMouseDown={own} onClick={() => setCollapsed(true)} />
          <IconButton className="pane-btn" icon="close" size="sm" title="閉じる" onMouseDown={own} onClick={close} />
        </div>
      )}
      <div className="term-viewer-body" style={collapsed ? { display: 'none' } : undefined}>
        <TerminalHost sessionId={shell.id} isMain />
      </div>
      {floating && !collapsed && <div className="viewer-resize-handle" title="ドラッグでリサイズ" onMouseDown={startResize} />}
    </div>
  );
}
