// The pairing page of the side drawer: the pairing QR at once, and the way to the
// setting that lets a phone reach this computer at all.

import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { PairingBlock } from './PairingBlock';
import './drawer.css';

export default function PairingDrawer() {
  return (
    <div className="settings-panel">
      <section className="settings-section settings-pairing">
        <h3 className="settings-title">ペアリング QR</h3>
        <p className="settings-hint">スマホの korvane-sp で「QR スキャンして接続」から読むと、 host も token も打たずに繋がる。</p>
        <PairingBlock loadAtOnce />
        <p className="settings-hint">
          繋がらない時は
          <Button size="sm" variant="ghost" className="link-button" onClick={() => sessionStore.getState().setDrawerMode('settings')}>
            設定 →「スマホ」
          </Button>
          で接続の許可を確認する。
        </p>
      </section>
    </div>
  );
}
