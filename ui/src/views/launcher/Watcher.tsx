// The watcher: the user picks sessions in the rail or the tiles, and a parent agent is
// started to watch them on the user's behalf.

import { useState } from 'react';
import { useStore } from 'zustand';
import { groupCount } from '../../lib/pickerRules';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { AgentChoiceDialog } from './AgentChoiceDialog';
import { groupIntoTeam } from './launch';
import './picker.css';

export function TeamGroupingButton() {
  const grouping = useStore(sessionStore, (s) => s.grouping);
  const hasTopLevel = useStore(sessionStore, (s) => s.sessions.some((r) => !r.parentId));
  if (!hasTopLevel) return null;
  return (
    <Button
      className={`tb-group${grouping ? ' active' : ''}`}
      variant="ghost"
      active={grouping}
      title={grouping ? '見張りをやめる' : 'セッションを選んで、あなたの代わりにそれを見張る親エージェントを作る'}
      onClick={() => {
        const s = sessionStore.getState();
        const started = !s.grouping;
        if (started) s.startGrouping();
        else s.endGrouping();
        trackUiAction('group', 'click', { started, sessions_open: s.sessions.length });
      }}
    >
      <img src="/korvane.svg" alt="見張り" width={16} height={16} />
    </Button>
  );
}

export default function GroupingBar() {
  const grouping = useStore(sessionStore, (s) => s.grouping);
  const count = useStore(sessionStore, (s) => groupCount(s.groupSelection, s.sessions));
  const [choosing, setChoosing] = useState(false);
  if (!grouping) return null;
  return (
    <>
      <div className="grouping-bar" role="status">
        <span>{count === 0 ? '見張ってもらうセッションをクリックして選択' : `${count} 個を見張る親を作ります`}</span>
        <Button size="sm" onClick={() => sessionStore.getState().endGrouping()}>
          キャンセル
        </Button>
        <Button size="sm" variant="primary" disabled={count === 0} onClick={() => setChoosing(true)}>
          決定
        </Button>
      </div>
      <AgentChoiceDialog
        open={choosing && count > 0}
        title="どちらのエージェントに見張らせますか？"
        subtitle={`${count} 個のセッションを見張ります`}
        confirmHint="Enter で作成"
        onClose={() => setChoosing(false)}
        onPick={(kind) => void groupIntoTeam(kind)}
      />
    </>
  );
}
