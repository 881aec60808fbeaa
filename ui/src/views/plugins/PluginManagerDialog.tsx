// The plugin library: installs and removes the built-in plugins, creates a plugin of
// the user's own (which its claude session then builds), and carries plugins of the
// user's to and from ".korvane.json" files.

import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { Button } from '../common/Button';
import { showAlert, showConfirm } from '../common/dialogs';
import { Modal } from '../common/Modal';
import { launchSession } from '../launcher/launch';
import { builtinPlugins, findPlugin, isBuiltinPlugin, type PluginDefinition } from './catalogue';
import {
  createCustomPlugin,
  exportPlugin,
  importCustomPlugin,
  installLibraryPlugin,
  isInstalled,
  pluginLibrary,
  refreshLibrary,
  uninstallLibraryPlugin,
} from './library';
import { PluginPicture } from './PluginIcon';
import './plugins.css';

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const fail = (what: string, error: unknown) => void showAlert(`${what}\n\n${errorText(error)}`);

// Built-in plugins with a workspace in table order, then the user's, sorted by id.
export function libraryRows(installed: Set<string>): PluginDefinition[] {
  const builtins = builtinPlugins().filter((d) => d.workspaceId);
  const own = [...installed].filter((id) => !isBuiltinPlugin(id)).sort();
  return [...builtins, ...own.map((id) => findPlugin(id))];
}

function Row({ d, installed }: { d: PluginDefinition; installed: Set<string> }) {
  const [busy, setBusy] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const own = !isBuiltinPlugin(d.id);
  const present = isInstalled(d.id, installed);
  const run = async (action: () => Promise<void>, failure: string) => {
    setBusy(true);
    try {
      await action();
    } catch (error) {
      fail(failure, error);
    } finally {
      setBusy(false);
    }
  };
  const uninstall = async () => {
    const ok = await showConfirm(`${d.label} をアンインストールしますか？\n(${d.workspaceId} の workspace 内データ — settings.json / reports/ — も全て削除されます)`);
    if (ok) await run(() => uninstallLibraryPlugin(d.id), 'アンインストールに失敗しました');
  };
  const doExport = (withData: boolean) => {
    setChoosing(false);
    exportPlugin(d.id, withData).then(
      (skipped) => skipped?.length && void showAlert(`エクスポートしました。次のファイル・フォルダは含めていません:\n\n${skipped.join('\n')}`),
      (error) => fail('エクスポートに失敗しました', error),
    );
  };
  return (
    <li className="plm-item" data-plugin={d.id}>
      <span className="plm-icon">
        <PluginPicture icon={d.icon} iconUrl={d.iconUrl} size={28} />
      </span>
      <span className="plm-text">
        <span className="plm-label">{d.label}</span>
        <span className="plm-desc">{d.description}</span>
      </span>
      <span className="plm-actions">
        {choosing ? (
          <>
            <Button size="sm" className="plm-export-plain" title="CLAUDE.md / meta.json / HTML 等の定義のみ (共有向き)" onClick={() => doExport(false)}>
              定義のみ
            </Button>
            <Button size="sm" className="plm-export-data" title="記憶・会話履歴・取得データも含める (バックアップ向き)" onClick={() => doExport(true)}>
              データ込み
            </Button>
            <Button size="sm" variant="ghost" title="戻る" onClick={() => setChoosing(false)}>
              ×
            </Button>
          </>
        ) : (
          <>
            {own && present && (
              <Button size="sm" className="plm-export" title="このプラグインを .korvane.json に書き出す" onClick={() => setChoosing(true)}>
                エクスポート
              </Button>
            )}
            {present ? (
              <Button size="sm" variant="danger" className="plm-uninstall" title={`${d.label} を削除`} disabled={busy} onClick={() => void uninstall()}>
                {busy ? '...' : 'アンインストール'}
              </Button>
            ) : (
              <Button
                size="sm"
                variant="primary"
                className="plm-install"
                title={`${d.label} をインストール`}
                disabled={busy}
                onClick={() => void run(() => installLibraryPlugin(d.id), 'インストールに失敗しました')}
              >
                {busy ? '...' : 'インストール'}
              </Button>
            )}
          </>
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
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (open) void refreshLibrary();
  }, [open]);
  useEffect(() => {
    if (creating) nameField.current?.focus();
  }, [creating]);

  const create = async () => {
    const trimmed = name.trim();
    if (trimmed === '' || busyCreate) return;
    setBusyCreate(true);
    try {
      const slug = await createCustomPlugin(trimmed);
      onClose();
      void launchSession({ plugin: slug });
    } catch (error) {
      fail('プラグイン作成に失敗しました', error);
    } finally {
      setBusyCreate(false);
      setCreating(false);
      setName('');
    }
  };

  const doImport = async () => {
    setImporting(true);
    try {
      const result = await importCustomPlugin();
      if (result) {
        onClose();
        void launchSession({ plugin: result.slug });
      }
    } catch (error) {
      fail('インポートに失敗しました', error);
    } finally {
      setImporting(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      label="プラグイン管理"
      className="plugin-manager"
      title={
        <div className="plm-head">
          <span>プラグイン</span>
          <span className="plm-tools">
            <Button size="sm" className="plm-import" title=".korvane.json から自作プラグインを取り込む" disabled={importing} onClick={() => void doImport()}>
              {importing ? '取り込み中…' : '⤓ インポート'}
            </Button>
            <Button size="sm" variant="primary" className="plm-create-toggle" title="Claude に作らせる新しいプラグイン" active={creating} onClick={() => setCreating(!creating)}>
              ＋ 新規プラグインを作成
            </Button>
            <Button size="sm" variant="ghost" className="plm-close" title="閉じる" onClick={onClose}>
              ✕
            </Button>
          </span>
        </div>
      }
    >
      {creating && (
        <form
          className="plm-create"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <input
            ref={nameField}
            className="input plm-name"
            value={name}
            placeholder="新しいプラグインの名前 (例: 天気ダッシュボード)"
            aria-label="新しいプラグインの名前"
            onChange={(e) => setName(e.target.value)}
          />
          <Button type="submit" size="sm" variant="primary" title="作成してセッションを開く" disabled={busyCreate || name.trim() === ''}>
            {busyCreate ? '作成中…' : '作成して開く'}
          </Button>
          <Button size="sm" title="作成をやめる" onClick={() => setCreating(false)}>
            キャンセル
          </Button>
        </form>
      )}
      <p className="plm-note">
        Davrik が公開しているプラグイン一覧。Install すると<code> ~/korvane/plugins/&lt;id&gt;/</code> に workspace が作られ、 新規セッションメニューから起動できるようになります。
      </p>
      <ul className="plm-list">
        {libraryRows(installed).map((d) => (
          <Row key={d.id} d={d} installed={installed} />
        ))}
      </ul>
      {loading && <p className="plm-loading">読み込み中…</p>}
    </Modal>
  );
}
