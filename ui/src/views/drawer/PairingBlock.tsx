// The link and QR code with which the phone application connects to the phone bridge,
// one button per address this computer can be reached at.

import { useCallback, useEffect, useState } from 'react';
import { mobilePairing } from '../../bridge/commands/phone';
import type { MobilePairing } from '../../bridge/types';
import { Button } from '../common/Button';
import { firstHostIndex, pairingLink } from './pairing';
import { QrCode } from './QrCode';

export const LOOPBACK_ONLY = 'このコンピューターの中だけ';

export function PairingBlock({ loadAtOnce = false }: { loadAtOnce?: boolean }) {
  const [pairing, setPairing] = useState<MobilePairing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [hostIndex, setHostIndex] = useState(0);
  const [loading, setLoading] = useState(false);
  const [tokenShown, setTokenShown] = useState(false);

  const load = useCallback(async () => {
    setError(null);
    setLoading(true);
    try {
      const answer = await mobilePairing();
      setPairing(answer);
      setHostIndex(firstHostIndex(answer.hosts));
      setShown(true);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (loadAtOnce) void load();
  }, [loadAtOnce, load]);

  if (!shown || !pairing) {
    return (
      <div className="pairing-block">
        <Button size="sm" disabled={loading} onClick={() => void load()}>
          ペアリング QR を表示
        </Button>
        {error && <p className="settings-error">{error}</p>}
      </div>
    );
  }
  const host = pairing.hosts[hostIndex];
  return (
    <div className="pairing-block shown">
      {pairing.hosts.length > 0 && (
        <div className="choice-row pairing-hosts">
          {pairing.hosts.map((h, i) => (
            <Button key={`${h.label}-${h.addr}`} size="sm" className={i === hostIndex ? 'active' : ''} active={i === hostIndex} title={h.addr} onClick={() => setHostIndex(i)}>
              {h.label}
            </Button>
          ))}
        </div>
      )}
      {host ? (
        <>
          <QrCode className="pairing-qr" text={pairingLink(host, pairing.port, pairing.token)} />
          <code className="pairing-addr">
            {host.addr}:{pairing.port}
          </code>
          {/* The token opens every session to whoever holds it: shown only on request. */}
          <div className="pairing-token">
            <span>token</span>
            <code>{tokenShown ? pairing.token : '•'.repeat(12)}</code>
            <Button size="sm" variant="ghost" onClick={() => setTokenShown(!tokenShown)}>
              {tokenShown ? 'トークンを隠す' : 'トークンを表示'}
            </Button>
          </div>
        </>
      ) : (
        <p className="settings-error">繋げるアドレスが見つかりませんでした。</p>
      )}
      {!pairing.lanAllowed && (
        <p className="pairing-warning">
          いまは「{LOOPBACK_ONLY}」で待ち受けているので、読み取っても実機からは繋がらない。設定 →「スマホ」で許可してから korvane を再起動する。
        </p>
      )}
      <Button
        size="sm"
        variant="ghost"
        onClick={() => {
          setShown(false);
          setTokenShown(false);
        }}
      >
        隠す
      </Button>
    </div>
  );
}
