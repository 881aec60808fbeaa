// A desk of the office and the seat of a past session, which a click resumes.

import { memo, useEffect, useReducer, useRef, useState } from 'react';
import { agentDisplayName } from '../../lib/launchArgs';
import type { SessionRecord } from '../../lib/sessionList';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { IconButton } from '../common/Button';
import { closeSession, resumeFromHistory } from '../launcher/launch';
import { ThumbnailStatus } from '../stage/RailThumbnail';
import { CharacterAvatar } from './CharacterAvatar';
import { useCharacters } from './CharacterEditor';
import { characterFor, sessionRole, subscribeSessionRoles } from '../../lib/characters';
import {
  DRAG_PX,
  L,
  previewText,
  relativeAge,
  stateInfo,
  type AbsentRow,
  type OfficeState,
} from './officeModel';
import { type Point } from './officeLayout';

export function useSessionRoles(): number {
  const [n, bump] = useReducer((x: number) => x + 1, 0);
  useEffect(() => subscribeSessionRoles(bump), []);
  return n;
}

interface CardProps {
  s: SessionRecord;
  at: Point;
  state: OfficeState;
  tier: string;
  dept: string;
  request: string | undefined;
  kids: number;
  outside: boolean;
  deptSelected: boolean;
  pinned: boolean;
  mode: 'status' | 'screen';
  onPress: (e: React.PointerEvent, id: string) => void;
  onPin: (id: string) => void;
}

// What a desk of a session shows of it: its role, character and state, drawn again when
// the characters or the roles change.
export function useSeatLook(s: SessionRecord, state: OfficeState) {
  useCharacters();
  useSessionRoles();
  const role = sessionRole(s.id);
  const { character, face } = characterFor({ id: s.id, label: s.label }, role);
  return { role, character, face, info: stateInfo(state) };
}

export const SeatCard = memo(function SeatCard({ s, at, state, tier, dept, request, kids, outside, deptSelected, pinned, mode, onPress, onPin }: CardProps) {
  const { role, character, face, info } = useSeatLook(s, state);
  return (
    <div
      className={`vo-card tier-${tier} state-${state}${outside ? ' is-outside' : ''}`}
      data-session-id={s.id}
      style={{ left: at.x - L.cardW, top: at.y - L.cardH, width: 2 * L.cardW, height: 2 * L.cardH }}
      onPointerDown={(e) => onPress(e, s.id)}
    >
      {request && <div className="vo-last-message">{request}</div>}
      {tier === 'master' && <span className="vo-master-chip">マスター</span>}
      <div className="vo-monitor">
        <span className="vo-lamp" style={{ background: info.tone }} />
        <ThumbnailStatus session={s} mode={mode} />
        {deptSelected && <SeatActions id={s.id} pinned={pinned} onPin={onPin} />}
      </div>
      <div className="vo-nameplate">
        <CharacterAvatar character={character} working={state === 'working'} face={face} size={44} />
        <div className="vo-plate-text">
          <div className="vo-plate-row">
            <strong className="vo-char-name" style={{ color: character.color }}>
              {character.name}
            </strong>
            {kids > 0 && <span className="vo-kids">子{kids}</span>}
            {role && <span className="vo-role-chip">{role}</span>}
          </div>
          <div className="vo-plate-row">
            <span className="vo-label">{s.label}</span>
            <span className="vo-state" style={{ color: info.tone }}>
              {info.label}
            </span>
          </div>
          <div className="vo-plate-row vo-plate-meta">
            <span className="vo-dept">{dept}</span>
            <span className="agent-badge">{agentDisplayName(s.agentKind)}</span>
          </div>
        </div>
      </div>
    </div>
  );
});

export function SeatActions({ id, pinned, onPin }: { id: string; pinned: boolean; onPin: (id: string) => void }) {
  return (
    <span className="vo-monitor-actions">
      {pinned ? (
        <IconButton icon="pin" size="sm" active title="ピン留め解除（通常ビューと共有）" onClick={() => sessionStore.getState().unpin(id)} />
      ) : (
        <IconButton icon="pin" size="sm" title="ピン留めして大きく表示（通常ビューと共有）" onClick={() => onPin(id)} />
      )}
      <IconButton icon="close" size="sm" title="閉じて休憩中へ移動" onClick={() => void closeSession(id)} />
    </span>
  );
}

export function AbsentCard({ row, at, dept }: { row: AbsentRow; at: Point; dept: string }) {
  useCharacters();
  const [busy, setBusy] = useState(false);
  const { character, face } = characterFor({ agentSessionId: row.sessionId }, null);
  const start = useRef<Point | null>(null);
  const resume = async () => {
    if (busy) return;
    setBusy(true);
    trackUiAction('office', 'click');
    try {
      await resumeFromHistory({ cwd: row.cwd, agent: row.agent, sessionId: row.sessionId });
    } finally {
      setBusy(false);
    }
  };
  return (
    <button
      type="button"
      className={`vo-absent${busy ? ' is-busy' : ''}`}
      data-absent-id={row.sessionId}
      style={{ left: at.x - L.absentW, top: at.y - L.absentH, width: 2 * L.absentW, height: 2 * L.absentH }}
      title={`${row.cwd}\nクリックで再開 (resume)`}
      onPointerDown={(e) => {
        e.stopPropagation();
        start.current = { x: e.clientX, y: e.clientY };
      }}
      onClick={(e) => {
        const s = start.current;
        if (s && Math.hypot(e.clientX - s.x, e.clientY - s.y) >= DRAG_PX) return;
        void resume();
      }}
    >
      <span className="vo-absent-head">
        <CharacterAvatar character={character} working={false} face={face} size={26} />
        <span className="vo-absent-tag">不在</span>
        <span className="vo-absent-name">{busy ? '再開中…' : character.name}</span>
      </span>
      <span className="vo-absent-age">{relativeAge(row.updatedMs, Date.now())}</span>
      <span className="vo-absent-preview">{previewText(row.preview)}</span>
      <span className="vo-absent-meta">
        {dept} · {agentDisplayName(row.agent === 'codex' ? 'codex' : 'claude')}
      </span>
    </button>
  );
}

// The last request typed into each shown session: the store's last submitted line at
