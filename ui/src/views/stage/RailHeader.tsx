import type { ReactNode } from 'react';
import { Button } from '../common/Button';
import { Icon } from '../common/Icon';
import { useStore } from 'zustand';
import { RAIL_FONT_MAX, RAIL_FONT_MIN } from '../../lib/sessionList';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';

export function RailAlertHeader({ count, extra }: { count: number; extra?: ReactNode }) {
  const alertsOnly = useStore(sessionStore, (s) => s.railAlertsOnly);
  if (count <= 0 && !alertsOnly && !extra) return null;
  return (
    <div className="rail-alert-header">
      {count > 0 ? (
        <span className="rah-count">
          <Icon name="alert-triangle" size={13} /> 要対応 {count}
        </span>
      ) : alertsOnly ? (
        <span className="rah-count none">要対応なし</span>
      ) : null}
      {extra}
      <Button
        className="rah-filter"
        variant="ghost"
        size="sm"
        active={alertsOnly}
        title="要対応のセッション (とその親) だけに絞る"
        onClick={() => sessionStore.getState().setRailAlertsOnly(!alertsOnly)}
      >
        絞る
      </Button>
    </div>
  );
}

export function RailFontControl() {
  const px = useStore(sessionStore, (s) => s.railFontPx);
  const step = (dir: -1 | 1) => {
    sessionStore.getState().stepRailFontPx(dir);
    trackUiAction('railfont', 'click', { dir, px: sessionStore.getState().railFontPx });
  };
  return (
    <span className="rail-font-control" title={`サイドバーの文字サイズ (${px}px)`}>
      <Button className="rfc-step" variant="ghost" size="sm" title="文字を小さく" aria-label="サイドバーの文字を小さく" disabled={px <= RAIL_FONT_MIN} onClick={() => step(-1)}>
        −
      </Button>
      <span className="rfc-size">{px}</span>
      <Button className="rfc-step" variant="ghost" size="sm" title="文字を大きく" aria-label="サイドバーの文字を大きく" disabled={px >= RAIL_FONT_MAX} onClick={() => step(1)}>
        +
      </Button>
    </span>
  );
}
