// The plugin manager: the built-in plugins and the user's own, installed, uninstalled,
// created, exported to a file and imported from one.

import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { alertFailure } from '../alert/alert';
import { Button } from '../common/Button';
import { showConfirm } from '../common/dialogs';
import { Modal } from '../common/Modal';
import { launchSession } from '../launcher/launch';
import { builtinPlugins, isBuiltinPlugin, userPluginDefinition, type PluginDefinition } from './catalogue';
import { createCustom, importCustom, install, pluginLibrary, refreshPlugins, uninstall } from './libraryStore';
import { exportPlugin } from './pluginFiles';
import { PluginPicture } from './PluginIcon';
import './plugins.css';

const installedOf = (d: PluginDefinition, installed: Set<string>) => !d.workspaceId || installed.has(d.workspaceId);

function PluginRow({ d, installed }: { d: PluginDefinition; installed: boolean }) {
  const [busy, setBusy] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const own = !isBuiltinPlugin(d.id);
  const run = async (action: () => Promise<void>, failure: string) => {
    setBusy(true);
    try {
      await action();
    } catch (error) {
      alertFailure(failure, error);
    } finally {
      setBusy(false);
    }
  };
  const exportWith = (data: boolean) => {
    setChoosing(false);
    void exportPlugin(d.id, data).catch((error) => alertFailure('エクスポートに失敗しました', error));
  };
  return (
    <li className="plm-row" data-plugin={d.id}>
      <PluginPicture icon={d.icon} iconUrl={d.iconUrl} size={22} />
      <span className="plm-text">
        <span className="plm-label">{d.label}</span>
        <span className="plm-desc">{d.description}</span>
      </span>
      <span className="plm-actions">
        {choosing ? (
          <>
            <Button size="sm" title="CLAUDE.md / meta.json / HTML 等の定義のみ (共有向き)" onClick={() => exportWith(false)}>
              定義のみ
            </Button>
            <Button size="sm" title="記憶・会話履歴・取得データも含める (バックアップ向き)" onClick={() => exportWith(true)}>
              データ込み
            </Button>
            <Button size="sm" variant="ghost" title="戻る" onClick={() => setChoosing(false)}>
              ×
            </Button>
          </>
        ) : installed ? (
          <>
            {own && (
              <Button size="sm" className="plm-export" title="このプラグインを .korvane.json に書き出す" onClick={() => setChoosing(true)}>
                エクスポート
              </Button>
            )}
            <Button
              size="sm"
              variant="danger"
              className="plm-uninstall"
              disabled={busy}
              onClick={async () => {
                const ok = await showConfirm(`${d.label} をアンインストールしますか？\n(${d.workspaceId} の workspace 内データ — settings.json / reports/ — も全て削除されます)`);
                if (ok) await run(() => uninstall(d.id), 'アンインストールに失敗しました');
              }}
            >
              {busy ? '...' : 'アンインストール'}
            </Button>
          </>
        ) : (
          <Button size="sm" variant="primary" className="plm-install" disabled={busy} onClick={() => void run(() => install(d.id), 'インストールに失敗しました')}>
            {busy ? '...' : 'インストール'}
          </Button>
        )}
      </span>
    </li>
  );
}

export default function PluginManagerDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const installed = useStore(pluginLibrary, (s) => s.installed);
  const loading = useStore(pluginLibrary, (s) => s.loading);
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const [busyCreate, setBusyCreate] = useState(false);
  const [importing, setImporting] = useState(false);
  useEffect(() => {
    if (open) void refreshPlugins();
  }, [open]);

  const list = [
    ...builtinPlugins().filter((d) => d.workspaceId),
    ...[...installed].filter((id) => !isBuiltinPlugin(id)).sort().map(userPluginDefinition),
  ];
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    setBusyCreate(true);
    try {
      const slug = await createCustom(trimmed);
      onClose();
      void launchSession({ plugin: slug });
    } catch (error) {
      alertFailure('プラグイン作成に失敗しました', error);
    } finally {
      setBusyCreate(false);
      setCreating(false);
      setName('');
    }
  };
  const doImport = async () => {
    setImporting(true);
    try {
      const result = await importCustom();
      if (result) {
        onClose();
        void launchSession({ plugin: result.slug });
      }
    } catch (error) {
      alertFailure('インポートに失敗しました', error);
    } finally {
      setImporting(false);
    }
  };

  return (
    <Modal open={open} onClose={onClose} label="プラグイン管理" overlayClassName="plugin-lib-overlay" className="plugin-manager">
      <div className="plm-header">
        <span className="plm-title">プラグイン</span>
        <Button size="sm" className="plm-import" title=".korvane.json から自作プラグインを取り込む" disabled={importing} onClick={() => void doImport()}>
          {importing ? '取り込み中…' : '⤓ インポート'}
        </Button>
        <Button size="sm" className="plm-create" title="Claude に作らせる新しいプラグイン" active={creating} onClick={() => setCreating(!creating)}>
          ＋ 新規プラグインを作成
        </Button>
        <Button size="sm" variant="ghost" title="閉じる" onClick={onClose}>
          ✕
        </Button>
      </div>
      {creating && (
        <form
          className="plm-create-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <input className="input" autoFocus value={name} placeholder="新しいプラグインの名前 (例: 天気ダッシュボード)" onChange={(e) => setName(e.target.value)} />
          <Button type="submit" size="sm" variant="primary" disabled={busyCreate || name.trim() === ''}>
            {busyCreate ? '作成中…' : '作成して開く'}
          </Button>
          <Button size="sm" onClick={() => setCreating(false)}>
            キャンセル
          </Button>
        </form>
      )}
      <p className="plm-note">
        Davrik が公開しているプラグイン一覧。Install すると <code>~/korvane/plugins/&lt;id&gt;/</code> に workspace が作られ、
        新規セッションメニューから起動できるようになります。
      </p>
      <ul className="plm-list">
        {list.map((d) => (
          <PluginRow key={d.id} d={d} installed={installedOf(d, installed)} />
        ))}
      </ul>
      {loading && <p className="plm-loading">読み込み中…</p>}
    </Modal>
  );
}
