import { memo, useMemo, useRef } from 'react';
import { IconButton } from '../common/Button';
import { Icon } from '../common/Icon';
import { useStore } from 'zustand';
import type { ActivityStatus } from '../../lib/statusFile';
import { phaseLabel } from '../../lib/statusFile';
import { agentDisplayName } from '../../lib/launchArgs';
import { teamParentOf, type SessionRecord } from '../../lib/sessionList';
import {
  elapsedInStatus,
  formatElapsed,
  overallLevel,
  stallWarnings,
  watchedTargets,
  type SessionTreeNode,
  type StallWarning,
} from '../../lib/sessionTree';
import { draftKey, isMasterFolder, masterScopes, progressPercent, statusLabel } from '../../lib/stage';
import { sessionStore } from '../../stores/sessionStore';
import { useClock, useStatusRecords } from './useStatusRecords';

export const RAIL_CLOCK_MS = 5_000;
export const RAIL_STATUS_MS = 1_500;

export interface RailListProps {
  nodes: SessionTreeNode[];
  mainId: string | null;
  pinnedIds: string[];
  bandIds: Set<string>;
  width: number;
  onPick: (id: string) => void;
  alertsOnly: boolean;
  variant: 'rail' | 'band';
  level: number;
}

interface Group {
  node: SessionTreeNode;
  kids: Group[];
}

// The nesting drawn from the nodes themselves: a node whose parent is listed goes
// inside its parent's group.
function nest(nodes: SessionTreeNode[]): Group[] {
  const listed = new Set(nodes.map((n) => n.session.id));
  const groups = new Map(nodes.map((n) => [n.session.id, { node: n, kids: [] as Group[] }]));
  const roots: Group[] = [];
  for (const n of nodes) {
    const group = groups.get(n.session.id)!;
    if (n.parentId !== null && listed.has(n.parentId)) groups.get(n.parentId)!.kids.push(group);
    else roots.push(group);
  }
  return roots;
}

export function detailText(record: ActivityStatus | null | undefined, status: string): string {
  return record?.blocker || record?.activity || record?.result || statusLabel(status);
}

function waitingItems(record: ActivityStatus | null | undefined): string[] {
  return Array.isArray(record?.waiting) ? record!.waiting!.filter((w) => typeof w === 'string') : [];
}

export function rowTooltip(s: SessionRecord, record: ActivityStatus | null | undefined, warnings: StallWarning[]): string {
  const lines = [s.label, s.cwd];
  if (record?.phase) lines.push(`フェーズ: ${phaseLabel(record.phase)}`);
  lines.push(detailText(record, s.status));
  const waiting = waitingItems(record);
  if (waiting.length > 0) lines.push(`待ち (${waiting.length}件)`, ...waiting.map((w) => `  ・${w}`));
  for (const w of warnings) lines.push(`⚠ ${w.label}: ${w.detail}`);
  return lines.filter((l) => l).join('\n');
}

export function ProgressIndicator({ progress }: { progress: unknown }) {
  const p = progressPercent(progress);
  if (p === null) {
    return (
      <span className="rr-progress none" title="このセッションは進捗を書いていません (0% とは違います)">
        —
      </span>
    );
  }
  return (
    <span className="rr-progress" title={`進捗 ${p}%`}>
      <span className="rr-bar">
        <span className="rr-fill" style={{ width: `${p}%` }} />
      </span>
      {p}%
    </span>
  );
}

export function ScopeNames({ label, scopes }: { label: string; scopes: string[] }) {
  if (scopes.length === 0) return null;
  const more = scopes.length - 2;
  return (
    <span className="scope-names" title={`${label} — 担当: ${scopes.join(' / ')}`}>
      {scopes.slice(0, 2).join(' / ')}
      {more > 0 && ` +${more}`}
    </span>
  );
}

export function RailList(props: RailListProps) {
  const all = useStore(sessionStore, (s) => s.sessions);
  const teamOf = useStore(sessionStore, (s) => s.teamOf);
  const watches = useStore(sessionStore, (s) => s.watches);
  // Only a draft starting or ending redraws the list; the texts are read as it draws.
  useStore(sessionStore, (s) => draftKey(s.drafts));
  const drafts = sessionStore.getState().drafts;
  const statusSince = useStore(sessionStore, (s) => s.statusSince);
  const fontPx = useStore(sessionStore, (s) => s.railFontPx);
  const now = useClock(RAIL_CLOCK_MS);
  const sessions = useMemo(() => props.nodes.map((n) => n.session), [props.nodes]);
  const sight = useRef<HTMLDivElement>(null);
  const records = useStatusRecords(sessions, all, RAIL_STATUS_MS, sight);
  const ids = useMemo(() => new Set(all.filter((s) => !s.parentId).map((s) => s.id)), [all]);
  const watched = useMemo(() => watchedTargets(watches, now), [watches, now]);

  if (props.nodes.length === 0) {
    return (
      <div ref={sight} className={`rail-list variant-${props.variant} empty`} style={{ fontSize: fontPx }}>
        {props.alertsOnly ? '要対応はありません (「絞る」を切ると全部出ます)' : 'ここにセッションの一覧が出ます'}
      </div>
    );
  }

  const row = (s: SessionRecord) => {
    const warnings = stallWarnings({
      session: s,
      parentId: teamParentOf(s.id, teamOf, ids),
      watched: watched.has(s.id),
      draft: drafts[s.id] ?? null,
      statusSince: statusSince[s.id] ?? null,
      now,
    });
    return (
      <RailRow
        session={s}
        record={records[s.id]}
        warnings={warnings}
        scopes={isMasterFolder(s.cwd) ? masterScopes(s, all, teamOf, records[s.id]?.scope) : []}
        isMain={s.id === props.mainId}
        isPinned={props.pinnedIds.includes(s.id)}
        inBand={props.bandIds.has(s.id)}
        variant={props.variant}
        elapsed={elapsedInStatus(statusSince[s.id], now)}
        onPick={props.onPick}
      />
    );
  };
  const draw = (g: Group, level: number) => (
    <div key={g.node.session.id} className={`rl-group g${level % 4}`}>
      {row(g.node.session)}
      {g.kids.length > 0 && <div className="rl-group-kids">{g.kids.map((k) => draw(k, level + 1))}</div>}
    </div>
  );
  return (
    <div ref={sight} className={`rail-list variant-${props.variant}`} style={{ fontSize: fontPx, width: props.width }}>
      {nest(props.nodes).map((g) => draw(g, props.level))}
    </div>
  );
}

interface RailRowProps {
  session: SessionRecord;
  record: ActivityStatus | null | undefined;
  warnings: StallWarning[];
  scopes: string[];
  isMain: boolean;
  isPinned: boolean;
  inBand: boolean;
  variant: 'rail' | 'band';
  elapsed: number | null;
  onPick: (id: string) => void;
}

// A state event changes one session; the other rows keep their drawing.
const sameRow = (a: RailRowProps, b: RailRowProps) =>
  a.session === b.session &&
  a.record === b.record &&
  a.isMain === b.isMain &&
  a.isPinned === b.isPinned &&
  a.inBand === b.inBand &&
  a.variant === b.variant &&
  a.elapsed === b.elapsed &&
  a.onPick === b.onPick &&
  a.scopes.join('\n') === b.scopes.join('\n') &&
  JSON.stringify(a.warnings) === JSON.stringify(b.warnings);

const RailRow = memo(function RailRow({ session: s, record, warnings, scopes, isMain, isPinned, inBand, variant, elapsed, onPick }: RailRowProps) {
  const stay = useStore(sessionStore, (st) => st.stayIds.has(s.id));
  const level = overallLevel(warnings);
  const waiting = waitingItems(record);
  const master = isMasterFolder(s.cwd);
  const classes = ['rail-row', variant === 'band' ? '' : 'is-root', isMain ? 'is-main' : '', level ? `lv-${level}` : '']
    .filter(Boolean)
    .join(' ');
  const store = () => sessionStore.getState();
  const stop = (action: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    action();
  };
  let pinTitle = isPinned ? 'ピン留めを解除' : 'ピン留めする';
  let pinDisabled = false;
  if (isMain) {
    pinDisabled = true;
    pinTitle = 'いま main に出ているセッションはピン留めできません' + (isPinned ? ' (ピン留め中)' : '');
  } else if (inBand) {
    pinDisabled = true;
    pinTitle = '親カードの直下の帯に出ている子は、単独でピン留めできません (親をピン留めしてください)' + (isPinned ? ' — ピン留め中' : '');
  }
  const warningTitle = warnings.map((w) => `${w.label}: ${w.detail}`).join('\n');
  return (
    <div
      className={classes}
      data-session-id={s.id}
      data-status={s.status}
      role="button"
      tabIndex={0}
      title={rowTooltip(s, record, warnings)}
      onClick={() => onPick(s.id)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onPick(s.id);
        }
      }}
    >
      <div className="rr-top">
        <span
          className={`rr-dot st-${s.status}${level ? ` ring-${level}` : ''}`}
          title={`稼働状態: ${statusLabel(s.status)}`}
        />
        {master && (
          <span className="rr-crown" title="マスター (取りまとめ役)">
            <Icon name="crown" size={12} />
          </span>
        )}
        {!(master && scopes.length > 0) && <span className="rr-label">{s.label}</span>}
        <ScopeNames label={s.label} scopes={scopes} />
        {isMain && (
          <span className="rr-main" title="いま main に出ています">
            ◉
          </span>
        )}
        {variant === 'rail' && inBand && !isMain && (
          <span className="rr-inband" title="親カードの直下の帯に出ています">
            ⤷
          </span>
        )}
        {warnings.length > 0 && (
          <span className="rr-warn" title={warningTitle}>
            <Icon name="alert-triangle" size={12} />
          </span>
        )}
        {waiting.length > 0 && (
          <span className="rr-waiting" title={['待ち', ...waiting.map((w) => `・${w}`)].join('\n')}>
            待ち{waiting.length}
          </span>
        )}
        <ProgressIndicator progress={record?.progress} />
        <span className="agent-badge" title={`エージェント: ${agentDisplayName(s.agentKind)}`}>
          {agentDisplayName(s.agentKind)}
        </span>
        <span className="rr-actions">
          <IconButton
            className="rr-pin"
            icon={isPinned ? 'pin-off' : 'pin'}
            size="sm"
            active={isPinned}
            title={pinTitle}
            disabled={pinDisabled}
            onClick={stop(() => (isPinned ? store().unpin(s.id) : store().pin(s.id)))}
          />
          <IconButton
            className="rr-stay"
            icon={stay ? 'stay-off' : 'stay'}
            size="sm"
            active={stay}
            title={stay ? 'ステイを解除 (⌘S)' : 'ステイする (⌘S) — レールに固定し、⌘←→ や自動入れ替えの対象外にする'}
            onClick={stop(() => store().toggleStay(s.id))}
          />
        </span>
      </div>
      <div className="rr-sub">
        {record?.phase && <span className={`rr-phase ph-${record.phase}`}>{phaseLabel(record.phase)}</span>}
        {warnings.length > 0 && (
          <span className={`rr-chip lv-${warnings[0].level}`} title={warningTitle}>
            {warnings[0].label}
          </span>
        )}
        {warnings.length > 1 && <span title={`警告 ${warnings.length} 件`}>+{warnings.length - 1}</span>}
        <span className="rr-detail">{detailText(record, s.status)}</span>
        {elapsed !== null && <span className="rr-elapsed">{formatElapsed(elapsed)}</span>}
      </div>
    </div>
  );
}, sameRow);
