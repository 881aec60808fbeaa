// The office up close: a department's tiles, one session in focus with the rest in a
// rail, and a pinned session shown large.

import { useEffect, useState } from 'react';
import { agentDisplayName } from '../../lib/launchArgs';
import type { SessionRecord } from '../../lib/sessionList';
import { sessionStore } from '../../stores/sessionStore';
import { Button, IconButton } from '../common/Button';
import { every } from '../common/poll';
import { SessionPane } from '../pane/SessionPane';
import { ThumbnailStatus } from '../stage/RailThumbnail';
import { useSpringRect } from '../stage/spring';
import { ensureTerminal, readScreenTail } from '../terminal/terminalRegistry';
import { CharacterAvatar } from './CharacterAvatar';
import { useCharacters } from './CharacterEditor';
import { characterFor, ROLES, sessionRole, setSessionRole } from '../../lib/characters';
import { arrowKey, stateInfo, tileGrid, type OfficeState, type PixelRect } from './officeModel';
import { SeatActions, useSeatLook, useSessionRoles } from './SeatCards';

// A card of the focus view, moved by the spring between the large place and the rail.
export function FocusSeat({ rect, children }: { rect: PixelRect; children: React.ReactNode }) {
  const ref = useSpringRect(rect, true);
  return (
    <div ref={ref} className="vo-focus-seat">
      {children}
    </div>
  );
}

export function FocusCard({ s, state, request, onBack }: { s: SessionRecord; state: OfficeState; request?: string; onBack: () => void }) {
  const { role, character, face, info } = useSeatLook(s, state);
  return (
    <section className="vo-focus" data-session-id={s.id}>
      <div className="vo-focus-head">
        <Button size="sm" title={`部署に戻る (${arrowKey('↑')})`} onClick={onBack}>
          戻る
        </Button>
        <CharacterAvatar character={character} working={state === 'working'} face={face} size={28} />
        <strong style={{ color: character.color }}>{character.name}</strong>
        <span className="vo-label">{s.label}</span>
        <span className="vo-state" style={{ color: info.tone }}>
          {info.label}
        </span>
        <label className="vo-role">
          ロール
          <select className="input" value={role ?? ''} onChange={(e) => setSessionRole(s.id, e.target.value || null)}>
            <option value="">なし</option>
            {ROLES.map((r) => (
              <option key={r} value={r}>
                {r}
              </option>
            ))}
          </select>
        </label>
        {request && <span className="vo-focus-request">{request}</span>}
      </div>
      <div className="vo-focus-body">
        <SessionPane session={s} variant="main" office />
      </div>
    </section>
  );
}

export function RailSeat({ s, state, mode, onClick }: { s: SessionRecord; state: OfficeState; mode: 'status' | 'screen'; onClick: () => void }) {
  useCharacters();
  const { character, face } = characterFor({ id: s.id, label: s.label });
  const info = stateInfo(state);
  return (
    <button type="button" className="vo-rail-seat" data-session-id={s.id} title={`${s.label}を大きく表示`} onClick={onClick}>
      <ThumbnailStatus session={s} mode={mode} />
      <span className="vo-rail-plate">
        <CharacterAvatar character={character} working={state === 'working'} face={face} size={22} />
        <span style={{ color: character.color }}>{character.name}</span>
        <span className="vo-label">{s.label}</span>
        <span style={{ color: info.tone }}>{info.label}</span>
      </span>
    </button>
  );
}

export function TileTail({ id, lines }: { id: string; lines: number }) {
  const [tail, setTail] = useState<string[]>([]);
  useEffect(() => {
    ensureTerminal(id);
    let shown = '';
    return every(
      1500,
      () => {
        const next = readScreenTail(id, lines).lines;
        if (next.join('\n') === shown) return;
        shown = next.join('\n');
        setTail(next);
      },
      { now: true },
    );
  }, [id, lines]);
  return <pre className="vo-tile-tail">{tail.join('\n')}</pre>;
}

interface TilesProps {
  label: string;
  sessions: SessionRecord[];
  states: Record<string, OfficeState>;
  requests: Record<string, string>;
  pinnedIds: string[];
  several: boolean;
  onStep: (step: number) => void;
  onOpen: (id: string) => void;
  onPin: (id: string) => void;
}

// A department up close: its sessions as tiles, those that need the user first.
export function DepartmentTiles({ label, sessions, states, requests, pinnedIds, several, onStep, onOpen, onPin }: TilesProps) {
  useCharacters();
  useSessionRoles();
  const grid = tileGrid(sessions.length);
  return (
    <div className={`vo-tiles density-${grid.density}`}>
      <div className="vo-tiles-head">
        {several && <IconButton icon="chevron-left" size="sm" title={`前の部署 (${arrowKey('←')})`} onClick={() => onStep(-1)} />}
        <strong>{label}</strong>
        <span>{sessions.length}セッション</span>
        {several && <IconButton icon="chevron-right" size="sm" title={`次の部署 (${arrowKey('→')})`} onClick={() => onStep(1)} />}
        <span className="vo-tiles-hint">
          タイルを押すとそのセッションを開きます（<kbd>{arrowKey('↓')}</kbd>）
        </span>
      </div>
      {sessions.length === 0 ? (
        <p className="vo-empty">この部署に動いているセッションはありません</p>
      ) : (
        <div className="vo-tiles-grid" style={{ gridTemplateColumns: `repeat(${grid.cols}, minmax(0, 1fr))` }}>
          {sessions.map((s) => {
            const { character, face } = characterFor({ id: s.id, label: s.label }, sessionRole(s.id));
            const info = stateInfo(states[s.id]);
            const open = (e: React.SyntheticEvent) => {
              if ((e.target as Element).closest('button')) return;
              onOpen(s.id);
            };
            return (
              <div
                key={s.id}
                className="vo-tile"
                data-session-id={s.id}
                role="button"
                tabIndex={0}
                onClick={open}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    open(e);
                  }
                }}
              >
                <div className="vo-tile-head">
                  <span className="vo-state" style={{ color: info.tone }}>
                    {info.label}
                  </span>
                  <SeatActions id={s.id} pinned={pinnedIds.includes(s.id)} onPin={onPin} />
                </div>
                <div className="vo-nameplate">
                  <CharacterAvatar character={character} working={states[s.id] === 'working'} face={face} size={32} />
                  <strong style={{ color: character.color }}>{character.name}</strong>
                  <span className="vo-label">{s.label}</span>
                  <span className="agent-badge">{agentDisplayName(s.agentKind)}</span>
                  <span className="vo-dept">{label}</span>
                </div>
                <div className="vo-tile-request">{requests[s.id] || '（直近の依頼は未取得）'}</div>
                <TileTail id={s.id} lines={grid.lines} />
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export function PinnedPane({ s, state }: { s: SessionRecord; state: OfficeState }) {
  useCharacters();
  useSessionRoles();
  const { character, face } = characterFor({ id: s.id, label: s.label }, sessionRole(s.id));
  const info = stateInfo(state);
  return (
    <section className="vo-ws-main" data-session-id={s.id}>
      <div className="vo-focus-head">
        <CharacterAvatar character={character} working={state === 'working'} face={face} size={28} />
        <strong style={{ color: character.color }}>{character.name}</strong>
        <span className="vo-label">{s.label}</span>
        <span className="vo-state" style={{ color: info.tone }}>
          {info.label}
        </span>
        <Button size="sm" title="ピン留めを外して部署の一覧に戻る" onClick={() => sessionStore.getState().unpin(s.id)}>
          ピン留め解除
        </Button>
      </div>
      <div className="vo-focus-body">
        <SessionPane session={s} variant="main" office />
      </div>
    </section>
  );
}

