import type { ReactNode } from 'react';
import { useStore } from 'zustand';
import type { SessionRecord } from '../../lib/sessionList';
import { teamAccent, teamSummary, type Rect } from '../../lib/stage';
import { sessionStore } from '../../stores/sessionStore';
import { useSpringRect } from './spring';

export type CardRole = 'main' | 'pinned' | 'rail';

interface Props {
  session: SessionRecord;
  rect: Rect;
  role: CardRole;
  animate: boolean;
  teamParent: string | null;
  teamKids: SessionRecord[];
  parentHasKids: boolean;
  onPick: (id: string) => void;
  children: ReactNode;
}

// One session at its place in the stage, moved by the spring.
export function SessionCard({ session, rect, role, animate, teamParent, teamKids, parentHasKids, onPick, children }: Props) {
  const ref = useSpringRect(rect, animate);
  const grouping = useStore(sessionStore, (s) => s.grouping);
  const selected = useStore(sessionStore, (s) => s.groupSelection.has(session.id));
  const isParent = teamKids.length > 0;
  const isChild = !isParent && teamParent !== null && parentHasKids;
  const classes = ['session-card', `role-${role}`, isParent && 'team-parent', isChild && 'team-child', grouping && 'selectable', grouping && !selected && 'dimmed']
    .filter(Boolean)
    .join(' ');
  const accent = isParent ? teamAccent(session.id) : isChild ? teamAccent(teamParent!) : undefined;
  return (
    <div
      ref={ref}
      className={classes}
      data-session-id={session.id}
      style={accent ? ({ '--team-accent': accent } as React.CSSProperties) : undefined}
      onClickCapture={
        grouping
          ? (e) => {
              e.stopPropagation();
              e.preventDefault();
              onPick(session.id);
            }
          : undefined
      }
    >
      {children}
      {isParent && (
        <span className="team-summary" title="このセッションが束ねている子の状況">
          {teamSummary(teamKids)}
        </span>
      )}
      {grouping && (
        <button
          type="button"
          className={`btn btn-sm group-check${selected ? ' on' : ''}`}
          title={selected ? 'クリックで選択を外す' : 'クリックで子に選ぶ'}
        >
          {selected ? '✓' : ''}
        </button>
      )}
    </div>
  );
}
