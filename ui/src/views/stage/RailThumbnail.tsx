import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { agentDisplayName, pluginIdOfPath } from '../../lib/launchArgs';
import type { SessionRecord } from '../../lib/sessionList';
import { hasStatusContent, phaseLabel, type ActivityStatus } from '../../lib/statusFile';
import { sessionStore } from '../../stores/sessionStore';
import { alertFailure } from '../alert/alert';
import { IconButton } from '../common/Button';
import { Icon } from '../common/Icon';
import { elementInSight, every } from '../common/poll';
import { closeSession } from '../launcher/launch';
import { View, viewBuilt } from '../common/View';
import { StatusBadge } from '../sessions/StatusBadge';
import { ensureTerminal, readScreenTail } from '../terminal/terminalRegistry';
import { useStatusRecords } from './useStatusRecords';

export const THUMBNAIL_STATUS_MS = 900;
const DRAG_START_PX = 5;

export function ProgressRing({ value, blocked = false }: { value: number | null; blocked?: boolean }) {
  const r = 18;
  const length = 2 * Math.PI * r;
  const fraction = value === null ? 0.3 : Math.min(1, Math.max(0, value));
  return (
    <svg className={`progress-ring${blocked ? ' blocked' : ''}`} width={44} height={44} viewBox="0 0 44 44">
      <circle cx={22} cy={22} r={r} className="pr-track" fill="none" strokeWidth={4} />
      <circle
        cx={22}
        cy={22}
        r={r}
        className="pr-value"
        fill="none"
        strokeWidth={4}
        strokeDasharray={`${fraction * length} ${length}`}
        transform="rotate(-90 22 22)"
      />
      {value !== null && (
        <text x={22} y={26} textAnchor="middle" className="pr-text">
          {Math.round(100 * Math.min(1, Math.max(0, value)))}
        </text>
      )}
    </svg>
  );
}

const STOPPED: Record<string, { label: string; icon: string }> = {
  'awaiting-input': { label: '指示待ち', icon: '⏸' },
  error: { label: 'エラーで停止', icon: '⚠' },
  exited: { label: '終了', icon: '■' },
};

export function ThumbnailStatus({ session: s, mode }: { session: SessionRecord; mode: 'status' | 'screen' }) {
  const all = useStore(sessionStore, (st) => st.sessions);
  const sight = useRef<HTMLDivElement>(null);
  const record = useStatusRecords([s], all, THUMBNAIL_STATUS_MS, sight)[s.id] ?? null;
  const [lines, setLines] = useState<string[]>([]);
  useEffect(() => {
    ensureTerminal(s.id);
    let shown = '';
    const read = () => {
      const tail = readScreenTail(s.id, 6).lines;
      if (tail.join('\n') === shown) return;
      shown = tail.join('\n');
      setLines(tail);
    };
    return every(THUMBNAIL_STATUS_MS, read, { now: true, inSight: () => elementInSight(sight.current) });
  }, [s.id]);
  return (
    <div ref={sight} className="ts-box">
      {thumbnailContent(s, mode, record, lines)}
    </div>
  );
}

function thumbnailContent(s: SessionRecord, mode: 'status' | 'screen', record: ActivityStatus | null, lines: string[]): ReactNode {

  if (mode === 'screen') {
    return <pre className="ts-screen">{lines.length > 0 ? lines.join('\n') : '出力待ち…'}</pre>;
  }
  const working = s.status === 'running' || s.status === 'starting';
  if (record && hasStatusContent(record)) {
    if (record.phase === 'done') {
      return (
        <div className="ts-status done">
          <span className="ts-icon">✓</span>
          <span className="ts-task">{record.task}</span>
          <span className="ts-detail">{record.result || record.activity || '完了'}</span>
        </div>
      );
    }
    const stopped =
      s.status === 'awaiting-approval'
        ? { label: s.inputOrigin === 'human' ? '直接指示の承認待ち' : '親へ権限移譲', icon: '❗' }
        : STOPPED[s.status];
    if (!working && stopped) {
      return (
        <div className="ts-status stopped">
          <span className="ts-icon">{stopped.icon}</span>
          <span className="ts-task">{record.task}</span>
          <span className="ts-chip">{stopped.label}</span>
          <span className="ts-detail">{record.activity || '—'}</span>
          {record.blocker && <span className="ts-blocker">🆘 {record.blocker}</span>}
        </div>
      );
    }
    const progress = typeof record.progress === 'number' && Number.isFinite(record.progress) ? record.progress : null;
    return (
      <div className="ts-status working">
        <ProgressRing value={progress} blocked={record.phase === 'blocked'} />
        <span className="ts-task">{record.task}</span>
        {record.phase && <span className="ts-phase">{phaseLabel(record.phase)}</span>}
        <span className="ts-detail">{record.activity || '作業中…'}</span>
        {record.blocker && <span className="ts-blocker">🆘 {record.blocker}</span>}
      </div>
    );
  }
  return (
    <div className="ts-status plain">{lines.at(-1) || (working ? '実行中…' : '出力待ち…')}</div>
  );
}

interface ThumbnailProps {
  session: SessionRecord;
  onClick: () => void;
  bareHeader?: boolean;
  mode?: 'status' | 'screen';
}

export function RailThumbnail({ session: s, onClick, bareHeader = false, mode = 'status' }: ThumbnailProps) {
  const stay = useStore(sessionStore, (st) => st.stayIds.has(s.id));
  const skipped = useStore(sessionStore, (st) => st.skippedIds.has(s.id));
  const pluginId = pluginIdOfPath(s.cwd);
  const [dragging, setDragging] = useState(false);
  const ignoreClick = useRef(false);
  const ref = useRef<HTMLDivElement>(null);

  const onPointerDown = (e: React.PointerEvent) => {
    if (!stay || e.button !== 0 || (e.target as Element).closest('button')) return;
    const startY = e.clientY;
    let floating: HTMLElement | null = null;
    let target: string | null | undefined;
    const move = (ev: PointerEvent) => {
      if (!floating) {
        if (Math.abs(ev.clientY - startY) < DRAG_START_PX || !ref.current) return;
        floating = ref.current.cloneNode(true) as HTMLElement;
        const box = ref.current.getBoundingClientRect();
        Object.assign(floating.style, { position: 'fixed', left: `${box.left}px`, width: `${box.width}px`, zIndex: '9999', pointerEvents: 'none', opacity: '0.85' });
        document.body.appendChild(floating);
        setDragging(true);
      }
      floating.style.top = `${ev.clientY - 20}px`;
      const others = [...document.querySelectorAll<HTMLElement>('.thumb.stay')]
        .filter((el) => el !== ref.current && el.dataset.sessionId)
        .map((el) => {
          const box = el.getBoundingClientRect();
          return { id: el.dataset.sessionId!, middle: box.top + box.height / 2 };
        })
        .sort((a, b) => a.middle - b.middle);
      const next = others.find((o) => o.middle > ev.clientY)?.id ?? null;
      if (next !== target) {
        target = next;
        sessionStore.getState().moveStay(s.id, next);
      }
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (floating) {
        floating.remove();
        ignoreClick.current = true;
        setDragging(false);
      }
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const classes = ['thumb', `status-${s.status}`, skipped && 'skipped', stay && 'stay', dragging && 'dragging']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      ref={ref}
      className={classes}
      data-session-id={s.id}
      onPointerDown={onPointerDown}
      onClick={() => {
        if (ignoreClick.current) {
          ignoreClick.current = false;
          return;
        }
        onClick();
      }}
    >
      <div className={`thumb-header${bareHeader ? ' bare' : ''}`}>
        <StatusBadge status={s.status} size="sm" />
        <span className="agent-badge">{agentDisplayName(s.agentKind)}</span>
        {stay && (
          <span className="thumb-stay" title="ステイ中 (⌘S) — レールに固定・⌘←→/自動入れ替えの対象外。ドラッグで並べ替え">
            <Icon name="stay" size={12} /> ステイ
          </span>
        )}
        {s.usesCic && <span title="Chrome (CIC) を使用中"> CIC</span>}
        {skipped && <span> スキップ済</span>}
        <span className="thumb-label" title={s.cwd}>
          {s.label}
        </span>
        {pluginId && <View name="RefreshCountdown" sessionId={s.id} running={s.status === 'running'} />}
        <IconButton
          className="thumb-kill"
          icon="close"
          size="sm"
          variant="danger"
          title="kill"
          onClick={(e) => {
            e.stopPropagation();
            closeSession(s.id).catch((error) => alertFailure('セッションを閉じられませんでした', error));
          }}
        />
      </div>
      <div className="thumb-body">
        {s.usesCic && viewBuilt('ChromeCapture') ? (
          <View name="ChromeCapture" session={s} />
        ) : pluginId && viewBuilt('PluginView') ? (
          <View name="PluginView" sessionId={s.id} sidebar />
        ) : (
          <ThumbnailStatus session={s} mode={mode} />
        )}
      </div>
    </div>
  );
}
