// The side drawer's shortcut list: the keys that matter on the current screen with its
// tips, or every shortcut.

import { useState } from 'react';
import { useStore } from 'zustand';
import { keyLabel } from '../../lib/keyLabel';
import { keysOf, MODE_NAMES, rowsFor, screenMode, SHORTCUTS, TIPS, type ShortcutRow } from '../../lib/shortcutList';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import './drawer.css';

function Rows({ rows }: { rows: ShortcutRow[] }) {
  return (
    <ul className="sc-rows">
      {rows.map((r, i) => (
        <li key={i} className="sc-row">
          <span className="sc-keys">
            {keysOf(r).map((k) => (
              <kbd key={k} className="kbd">
                {keyLabel(k)}
              </kbd>
            ))}
          </span>
          <span className="sc-text">{keyLabel(r.text)}</span>
        </li>
      ))}
    </ul>
  );
}

export default function ShortcutDrawer() {
  const mode = useStore(sessionStore, (s) => screenMode(s));
  const [all, setAll] = useState(false);
  if (all) {
    return (
      <div className="shortcut-list">
        <h3 className="sc-head">すべてのショートカット</h3>
        <Rows rows={SHORTCUTS} />
        <Button size="sm" onClick={() => setAll(false)}>
          今の画面で使うキーだけ表示
        </Button>
      </div>
    );
  }
  return (
    <div className="shortcut-list">
      <h3 className="sc-head">{MODE_NAMES[mode]}で使えるキー</h3>
      <Rows rows={rowsFor(mode)} />
      <ul className="sc-tips">
        {TIPS[mode].map((t) => (
          <li key={t}>{keyLabel(t)}</li>
        ))}
      </ul>
      <Button size="sm" onClick={() => setAll(true)}>
        全部のキーを見る
      </Button>
    </div>
  );
}
