// The updater dialog: the state of the page's update module, the offered release's
// notes, and the one action that state allows.

import { useEffect, useState } from 'react';
import { noteItems } from '../../lib/releaseNotes';
import { Button, IconButton } from '../common/Button';
import { checkForUpdates, downloadAndInstall, subscribeUpdater, type UpdaterStatus } from './updater';
import './updater.css';

function Body({ s }: { s: UpdaterStatus }) {
  switch (s.status) {
    case 'idle':
      return <p>更新を確認するには下のボタンを押してください。</p>;
    case 'checking':
      return <p>確認中…</p>;
    case 'uptodate':
      return <p>✓ 最新バージョンを使用しています。</p>;
    case 'available': {
      const items = noteItems(s.body);
      return (
        <>
          <p>
            新バージョン <strong>{s.version}</strong> が使えます 🎉
          </p>
          {items.length > 0 ? (
            <ul className="upd-notes">
              {items.map((item, i) => (
                <li key={i}>
                  <div className="upd-note-title">{item.title}</div>
                  {item.desc && <div className="upd-note-desc">{item.desc}</div>}
                </li>
              ))}
            </ul>
          ) : (
            s.body && <pre className="upd-body">{s.body}</pre>
          )}
        </>
      );
    }
    case 'downloading':
      return <p>ダウンロード中 {s.progress === undefined ? '…' : `${Math.round(s.progress * 100)}%`}</p>;
    case 'installing':
      return <p>インストール中。完了後アプリが再起動します…</p>;
    case 'error':
      return <p className="upd-error">エラー: {s.error}</p>;
  }
}

export default function UpdaterDialog({ onClose }: { onClose: () => void }) {
  const [s, setS] = useState<UpdaterStatus>({ status: 'idle' });
  useEffect(() => subscribeUpdater(setS), []);
  return (
    <div className="updater">
      <div className="upd-header">
        <span className="upd-title">アップデート</span>
        <IconButton icon="close" size="sm" title="閉じる" onClick={onClose} />
      </div>
      <div className="upd-content">
        <Body s={s} />
      </div>
      <div className="upd-actions">
        {(s.status === 'idle' || s.status === 'uptodate' || s.status === 'error') && (
          <Button variant="primary" className="upd-check" onClick={() => void checkForUpdates()}>
            更新を確認
          </Button>
        )}
        {s.status === 'available' && (
          <Button variant="primary" className="upd-install" onClick={() => void downloadAndInstall()}>
            ダウンロードして再起動
          </Button>
        )}
      </div>
    </div>
  );
}
