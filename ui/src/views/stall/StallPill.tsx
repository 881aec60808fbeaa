// The stall notifier of the header: checks the sessions at start and every 20 s, sends
// one desktop notification for the sessions that newly got stuck, and shows the pill
// that lists every notified one until it moves again.

import { useEffect, useState } from 'react';
import { sessionStore } from '../../stores/sessionStore';
import { trackEvent, trackUiAction } from '../../stores/analytics';
import { Icon } from '../common/Icon';
import { MESSAGE_SOUND, notifyDesktop } from '../root/notify';
import { rootState } from '../root/rootState';
import { focusTerminal } from '../terminal/terminalRegistry';
import { pillTitle, STALL_TIMING, StallNotifier, type PillEntry } from './stall';
import './stall.css';

function runCheck(notifier: StallNotifier, setPill: (list: PillEntry[]) => void): void {
  const s = sessionStore.getState();
  const outcome = notifier.check(
    {
      sessions: s.sessions,
      teamOf: s.teamOf,
      watches: s.watches,
      drafts: s.drafts,
      statusSince: s.statusSince,
      mainId: s.mainId,
      pinnedIds: s.pinnedIds,
      viewMode: s.viewMode,
      windowFocused: rootState.getState().windowFocused,
    },
    Date.now(),
  );
  if (outcome.notice) {
    const { title, body, count, human, unwatched } = outcome.notice;
    trackEvent('stall_notified', { count, human, unwatched });
    void notifyDesktop(title, body, MESSAGE_SOUND);
  }
  if (outcome.pill) setPill(outcome.pill);
}

export default function StallPill() {
  const [entries, setEntries] = useState<PillEntry[]>([]);
  useEffect(() => {
    const notifier = new StallNotifier();
    runCheck(notifier, setEntries);
    // A plain timer, not the page's poll clock: the clock rests while the page is
    // hidden, which is when a stuck session most needs telling.
    const timer = setInterval(() => runCheck(notifier, setEntries), STALL_TIMING.checkMs);
    return () => clearInterval(timer);
  }, []);
  if (entries.length === 0) return null;
  const first = entries[0];
  const open = () => {
    trackUiAction('stall_pill', 'click');
    const s = sessionStore.getState();
    s.setMain(first.id);
    s.setViewMode('main');
    requestAnimationFrame(() => focusTerminal(first.id));
  };
  return (
    <button
      type="button"
      className={`stall-pill${entries.some((e) => e.kind === 'human') ? ' is-human' : ''}`}
      title={pillTitle(entries)}
      onClick={open}
    >
      <Icon name="alert-triangle" size={13} />
      <span className="stall-label">{first.label}</span>
      {entries.length > 1 && <span className="stall-more">+{entries.length - 1}</span>}
    </button>
  );
}
