// The what's-new dialog: once after the program was updated to a version that has an
// entry in the table below, never on the very first start.

import { useEffect, useState } from 'react';
import { pluginListInstalled } from '../../bridge/commands/workspace';
import { getVersion } from '../../bridge/shell';
import { keyLabel } from '../../lib/keyLabel';
import { readKey, writeKey } from '../../lib/storage';
import { Button, IconButton } from '../common/Button';
import { Modal } from '../common/Modal';
import { alertFailure } from '../alert/alert';
import { launchSession } from '../launcher/launch';
import './updater.css';

export const LAST_SEEN_KEY = 'korvane.lastSeenVersion.v1';

interface Feature {
  icon: string;
  title: string;
  desc: string;
  phrases?: string[];
}
interface WhatsNew {
  title: string;
  features?: Feature[];
  lines?: string[];
  plugin?: { id: string; label: string };
}

export const WHATS_NEW: Record<string, WhatsNew> = {
  '0.16.0': {
    title: '3 つの大きな機能が増えました',
    features: [
      {
        icon: '👁',
        title: '画面を見て操作できるようになりました (korvane Vision)',
        desc: 'スクリーンショットと OCR で画面を読み取り、クリックやタイピングまで実行できます。ブラウザや他アプリの GUI 作業も、そのまま任せられます。こんなふうに言ってみてください:',
        phrases: ['korvane Vision を使って、設定ボタンをクリックして', '画面を見て、いま何が出てるか教えて'],
      },
      {
        icon: '⚡',
        title: 'Codex が使えるようになりました',
        desc: 'Claude Code と OpenAI Codex を同じウィンドウで動かせます。⌘N で起動時に選び、⌘⇧D で複製時に切り替え。MCP とディレクトリの許可は korvane が自動で用意します。',
      },
      {
        icon: '👀',
        title: 'あなたの代わりに見張ってくれるようになりました (見張り)',
        desc: 'ヘッダーのロゴから見張ってほしいセッションを選ぶと、それを束ねて見張る親エージェントが生まれます。子が止まったり承認待ちになったのを見つけて、代わりに面倒を見てくれます。Claude と Codex を混ぜたチームも組めます。',
        phrases: ['子たちの様子を見て、終わってたら次の指示を出しておいて', 'codex の子に、このテストを直させて'],
      },
    ],
  },
  '0.14.0': {
    title: '🗒️ ノートプラグインが登場！',
    lines: [
      'リッチテキスト (WYSIWYG) と Markdown、お好みでノートを作成できます。',
      'タブで複数ノートを管理。ダーク/ライト・フォントはタブごとに保存。',
      '右下のチャットや選択範囲から Claude に編集依頼。Markdown 記法一覧 (⌘/) も。',
    ],
    plugin: { id: 'notes', label: 'ノート' },
  },
};

// The entry to show at this start, or null; the current version is stored as last seen
// in every case.
export function whatsNewFor(version: string): WhatsNew | null {
  const seen = readKey(LAST_SEEN_KEY);
  writeKey(LAST_SEEN_KEY, version);
  if (seen === null || seen === version) return null;
  return WHATS_NEW[version] ?? null;
}

export default function WhatsNewDialog() {
  const [shown, setShown] = useState<{ version: string; entry: WhatsNew } | null>(null);
  const [installed, setInstalled] = useState<string[]>([]);
  const [installing, setInstalling] = useState(false);
  useEffect(() => {
    getVersion().then(
      (version) => {
        const entry = whatsNewFor(version);
        if (!entry) return;
        setShown({ version, entry });
        pluginListInstalled().then((ids) => setInstalled(Array.isArray(ids) ? ids : []), () => {});
      },
      () => {},
    );
  }, []);
  const close = () => setShown(null);
  const entry = shown?.entry;
  const plugin = entry?.plugin;
  return (
    <Modal open={shown !== null} onClose={close} label="新機能" className="whats-new-box">
      {shown && entry && (
        <div className="whats-new">
          <div className="upd-header">
            <span className="upd-title">v{shown.version} 新機能</span>
            <IconButton icon="close" size="sm" title="閉じる" onClick={close} />
          </div>
          <h2 className="wn-title">{entry.title}</h2>
          {entry.features && (
            <ul className="wn-features">
              {entry.features.map((f) => (
                <li key={f.title} className="wn-feature">
                  <span className="wn-icon">{f.icon}</span>
                  <div>
                    <div className="wn-feature-title">{f.title}</div>
                    <div className="wn-feature-desc">{keyLabel(f.desc)}</div>
                    {f.phrases?.map((p) => (
                      <div key={p} className="wn-phrase">
                        「{p}」
                      </div>
                    ))}
                  </div>
                </li>
              ))}
            </ul>
          )}
          {entry.lines && (
            <ul className="wn-lines">
              {entry.lines.map((l) => (
                <li key={l}>{keyLabel(l)}</li>
              ))}
            </ul>
          )}
          <div className="wn-actions">
            <Button onClick={close}>あとで</Button>
            {plugin &&
              (installed.includes(plugin.id) ? (
                <Button
                  variant="primary"
                  onClick={() => {
                    close();
                    void launchSession({ plugin: plugin.id });
                  }}
                >
                  {plugin.label}を開く
                </Button>
              ) : (
                <Button
                  variant="primary"
                  disabled={installing}
                  onClick={async () => {
                    setInstalling(true);
                    try {
                      const { installPlugin } = await import('../plugins/catalogue');
                      const ids = await installPlugin(plugin.id);
                      if (ids === null) alertFailure('インストールに失敗しました', `${plugin.id} のワークスペースを作れませんでした`);
                      else setInstalled(ids);
                    } catch (error) {
                      alertFailure('インストールに失敗しました', error);
                    } finally {
                      setInstalling(false);
                    }
                  }}
                >
                  {installing ? 'インストール中…' : `${plugin.label}を追加する`}
                </Button>
              ))}
          </div>
        </div>
      )}
    </Modal>
  );
}
