// The controls around the office's map: the header with the path down to the session
// in focus, the count of each state and the tools, and the zoom bar with the keys'
// guide at the bottom.

import { keyLabel } from '../../lib/keyLabel';
import { Button, IconButton } from '../common/Button';
import { arrowKey, L, OFFICE_STATES, TIERS, type OfficeState } from './officeModel';

interface HeaderProps {
  count: number;
  // The department shown, if any, and the session in focus, if any.
  deptLabel: string | null;
  focusedLabel: string | null;
  counts: Record<OfficeState, number>;
  adding: boolean;
  // Some seat was dragged from its place, so there is a layout to reset.
  moved: boolean;
  showAbsent: boolean;
  mode: 'status' | 'screen';
  onAll: () => void;
  onDept: () => void;
  onAdd: () => void;
  onReset: () => void;
  onShowAbsent: () => void;
  onMode: () => void;
  onDialog: (dialog: 'chars' | 'agents') => void;
  onClose: () => void;
}

export function OfficeHeader({
  count,
  deptLabel,
  focusedLabel,
  counts,
  adding,
  moved,
  showAbsent,
  mode,
  onAll,
  onDept,
  onAdd,
  onReset,
  onShowAbsent,
  onMode,
  onDialog,
  onClose,
}: HeaderProps) {
  const deptShown = deptLabel !== null;
  return (
    <header className="vo-head">
      <div className="vo-title">
        <strong>バーチャルオフィス</strong>
        <span className="vo-count">{count}</span>
      </div>
      <nav className="vo-crumbs" aria-label="階層">
        <button type="button" className="vo-crumb" onClick={onAll}>
          全体
        </button>
        {deptShown && (
          <>
            <span>›</span>
            <button type="button" className="vo-crumb" onClick={onDept}>
              {deptLabel}
            </button>
          </>
        )}
        {focusedLabel !== null && (
          <>
            <span>›</span>
            <span className="vo-crumb-current">{focusedLabel}</span>
          </>
        )}
      </nav>
      <div className="vo-summary">
        {OFFICE_STATES.map((st) => (
          <span key={st.state} className={`vo-sum${counts[st.state] === 0 ? ' is-zero' : ''}`} data-state={st.state}>
            <span className="vo-sum-dot" style={{ background: st.tone }} />
            {st.label} {counts[st.state]}
          </span>
        ))}
      </div>
      <div className="vo-legend" title="階層の色">
        {TIERS.map((t) => (
          <span key={t.tier} className={`vo-legend-item tier-${t.tier}`}>
            {t.label}
          </span>
        ))}
      </div>
      <div className="vo-tools">
        <Button
          size="sm"
          variant="primary"
          className="vo-add"
          title={deptShown ? `${deptLabel} に新しいセッションを追加` : '新しいセッションを追加'}
          disabled={adding}
          onClick={onAdd}
        >
          {adding ? '起動中…' : deptShown ? 'この部署に追加' : 'セッション追加'}
        </Button>
        <Button size="sm" title="ドラッグ配置を保ったまま全体を表示" onClick={onAll}>
          全体表示
        </Button>
        <Button size="sm" className="vo-reset" title="自分で動かした席を捨てて、自動配置に戻す (保存も消える)" disabled={!moved} onClick={onReset}>
          配置リセット
        </Button>
        <Button
          size="sm"
          className="vo-absent-toggle"
          title="過去に閉じたセッションを『不在(空席)』カードとして表示"
          active={showAbsent}
          onClick={onShowAbsent}
        >
          不在も表示
        </Button>
        <Button size="sm" title="PC画面のStatus表示と実際の端末出力を切り替え" onClick={onMode}>
          {mode === 'status' ? '実画面' : 'Status'}
        </Button>
        <Button size="sm" className="vo-chars" title="キャラを追加・管理" onClick={() => onDialog('chars')}>
          キャラ
        </Button>
        <Button size="sm" className="vo-agents" title="タスク種別ごとの担当エージェント (Claude / Codex) を設定" onClick={() => onDialog('agents')}>
          エージェント
        </Button>
        <IconButton icon="close" className="vo-close" title="オフィスを閉じる (Esc)" onClick={onClose} />
      </div>
    </header>
  );
}

interface ZoomProps {
  scale: number;
  guide: boolean;
  focused: boolean;
  onZoom: (factor: number) => void;
  onFit: () => void;
  onHideGuide: () => void;
}

export function ZoomBar({ scale, guide, focused, onZoom, onFit, onHideGuide }: ZoomProps) {
  return (
    <div className="vo-bottom">
      <div className="vo-zoom" role="group" aria-label="ズーム">
        <Button size="sm" title="縮小 (⌘−)" disabled={scale <= L.minScale} onClick={() => onZoom(1 / L.zoomStep)}>
          −
        </Button>
        <Button size="sm" className="vo-zoom-fit" title="画面に合わせる (⌘0)" onClick={onFit}>
          {Math.round(scale * 100)}%
        </Button>
        <Button size="sm" title="拡大 (⌘+)" disabled={scale >= L.maxScale} onClick={() => onZoom(L.zoomStep)}>
          ＋
        </Button>
      </div>
      {guide && (
        <div className="vo-guide" aria-label="オフィスのキーボードショートカット">
          <span>ショートカット</span>
          <kbd>{arrowKey('↑')}</kbd> 上の階層 <kbd>{arrowKey('↓')}</kbd> 下の階層 <kbd>{arrowKey('←')}</kbd>
          <kbd>{arrowKey('→')}</kbd> {focused ? 'セッション切替' : '部署切替'}
          <kbd>{keyLabel('⌘K')}</kbd> 表示切替
          <IconButton icon="close" size="sm" title="ショートカットを隠す (⌘K)" onClick={onHideGuide} />
        </div>
      )}
    </div>
  );
}
