// The new-session picker: the master workspace, the plugins, the recent folders with
// the agent for this launch, and the session history with a line of each conversation.
// Every start goes through launchSession; the picker only chooses its options.

import { useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { useStore } from 'zustand';
import { historyPreviews } from '../../bridge/commands/records';
import { masterWorkspacePath, pluginListInstalled } from '../../bridge/commands/workspace';
import { formatRelativeTime, sessionHistory, type CwdEntry } from '../../lib/histories';
import { keyLabel } from '../../lib/keyLabel';
import { agentDisplayName, type AgentKind } from '../../lib/launchArgs';
import {
  digitRow,
  GROUP_SESSIONS,
  missingPreviews,
  openPlugins,
  pickerFolders,
  pickerGroups,
  pluginButton,
  previewKey,
  type PluginChoice,
} from '../../lib/pickerRules';
import { sessionStore } from '../../stores/sessionStore';
import { settingsStore } from '../../stores/settingsStore';
import { alertFailure } from '../alert/alert';
import { Button, IconButton } from '../common/Button';
import { Modal } from '../common/Modal';
import type { OverlayKeys } from '../common/overlayStack';
import { View } from '../common/View';
import { useCatalogue, type Catalogue } from './useCatalogue';
import { cwdHistory, launchSession, type LaunchOptions } from './launch';
import { createNewFolder } from './newFolder';
import './picker.css';

interface Preview {
  text: string;
  role: string;
}

// Previews live for the page: each is asked for once, whatever its answer.
const previews = new Map<string, Preview | null>();
export const resetPreviewCache = () => previews.clear();

// The built-in plugins with a workspace, in catalogue order, then the user's own
// installed plugins by id.
export function pickerPlugins(c: Pick<Catalogue, 'builtinPlugins' | 'userPluginDefinition'>, installed: string[]): PluginChoice[] {
  const builtins = c.builtinPlugins().filter((d) => d.workspaceId);
  const own = installed.filter((id) => !builtins.some((d) => d.id === id)).sort().map((id) => c.userPluginDefinition(id));
  return [...builtins, ...own].map((d) => ({ id: d.id, label: d.label, description: d.description }));
}

function usePreviews(groups: ReturnType<typeof pickerGroups>) {
  const [, redraw] = useState(0);
  useEffect(() => {
    const reqs = missingPreviews(groups, previews);
    if (reqs.length === 0) return;
    for (const r of reqs) previews.set(previewKey(r.cwd, r.startedAt), null);
    historyPreviews(reqs).then(
      (answers) => {
        for (const a of answers) if (a.text) previews.set(previewKey(a.cwd, a.startedAt), { text: a.text, role: a.role ?? '' });
        redraw((n) => n + 1);
      },
      () => {},
    );
  }, [groups]);
  return previews;
}

function PickerBody({ close, keys }: { close: () => void; keys: MutableRefObject<OverlayKeys | null> }) {
  const sessions = useStore(sessionStore, (s) => s.sessions);
  const [agent, setAgent] = useState<AgentKind>(() => settingsStore.getState().defaultAgent);
  const [folders, setFolders] = useState<CwdEntry[]>(() => pickerFolders(cwdHistory.list()));
  const groups = useMemo(() => pickerGroups(sessionHistory.groupByFolder(sessionHistory.list())), []);
  const [installed, setInstalled] = useState<string[]>([]);
  const [installing, setInstalling] = useState<Set<string>>(new Set());
  const [importing, setImporting] = useState(false);
  const [newPlugin, setNewPlugin] = useState<string | null>(null);
  const catalogue = useCatalogue();
  const cache = usePreviews(groups);
  const masterRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    masterRef.current?.focus();
    pluginListInstalled().then((ids) => setInstalled(Array.isArray(ids) ? ids : []), (error) => console.warn('[plugin] installed list failed', error));
  }, []);

  const launch = (opts: LaunchOptions) => {
    close();
    void launchSession(opts);
  };
  const openFolder = (e: CwdEntry) => launch({ cwd: e.cwd, label: e.label, agentKind: agent });
  const chooseFolder = () => launch({ agentKind: agent });

  const openMaster = async () => {
    try {
      const cwd = await masterWorkspacePath();
      launch({ cwd, label: 'マスター', agentKind: agent });
    } catch (error) {
      alertFailure('マスターを開けませんでした', error);
    }
  };

  const createFolder = async () => {
    const cwd = await createNewFolder();
    if (cwd) launch({ cwd, agentKind: agent });
  };

  // The keys of the picker, heard while it is the topmost overlay.
  keys.current = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key.toLowerCase() === 'n' || e.code === 'KeyN')) {
      chooseFolder();
      return true;
    }
    if (e.ctrlKey || e.metaKey || e.altKey) return false;
    const target = e.target as HTMLElement | null;
    if (target?.matches?.('input, textarea')) return false;
    const row = digitRow(e.key, folders.length);
    if (row === null) return false;
    openFolder(folders[row]);
    return true;
  };

  const library = () => import('../plugins/library');
  const importOwn = async () => {
    setImporting(true);
    try {
      const result = await (await library()).importCustomPlugin();
      if (result) launch({ plugin: result.slug });
    } catch (error) {
      alertFailure('インポートに失敗しました', error);
    } finally {
      setImporting(false);
    }
  };
  const createOwn = async (name: string) => {
    try {
      const slug = await (await library()).createCustomPlugin(name);
      launch({ plugin: slug });
    } catch (error) {
      alertFailure('プラグイン作成に失敗しました', error);
    }
  };

  const open = openPlugins(sessions);
  const plugins = catalogue ? pickerPlugins(catalogue, installed) : [];
  const install = async (id: string) => {
    if (!catalogue) return;
    setInstalling((set) => new Set(set).add(id));
    try {
      const ids = await catalogue.installPlugin(id);
      if (ids === null) alertFailure('インストールに失敗しました', `${id} のワークスペースを作れませんでした`);
      else setInstalled(ids);
    } finally {
      setInstalling((set) => {
        const next = new Set(set);
        next.delete(id);
        return next;
      });
    }
  };

  return (
    <div className="ns-picker">
      <div className="ns-main">
        <button ref={masterRef} type="button" className="ns-master" onClick={() => void openMaster()}>
          <span>マスターを開く</span>
          <kbd className="ns-hint">Enter</kbd>
        </button>

        {plugins.length > 0 && (
          <section className="ns-section">
            <div className="ns-section-title">
              <span>プラグイン</span>
              <span className="ns-plugin-tools">
                <Button size="sm" className="ns-import" title=".korvane.json から自作プラグインを取り込む" disabled={importing} onClick={() => void importOwn()}>
                  {importing ? '取り込み中…' : '⤓ インポート'}
                </Button>
                <Button size="sm" className="ns-new-plugin" title="Claude に作らせる新しいプラグイン" active={newPlugin !== null} onClick={() => setNewPlugin(newPlugin === null ? '' : null)}>
                  ＋ 新規プラグイン
                </Button>
              </span>
            </div>
            {newPlugin !== null && (
              <form
                className="ns-new-plugin-form"
                onSubmit={(e) => {
                  e.preventDefault();
                  if (newPlugin.trim()) void createOwn(newPlugin.trim());
                }}
              >
                <input className="input" autoFocus value={newPlugin} placeholder="プラグイン名 (例: 天気ダッシュボード)" onChange={(e) => setNewPlugin(e.target.value)} />
                <Button type="submit" size="sm" variant="primary" disabled={newPlugin.trim() === ''}>
                  作成して開く
                </Button>
              </form>
            )}
            <div className="ns-plugins">
              {plugins.map((p) => {
                const b = pluginButton(p, { installing: installing.has(p.id), open: open.has(p.id), installed: installed.includes(p.id) });
                return (
                  <button
                    key={p.id}
                    type="button"
                    className={`ns-plugin is-${b.state}`}
                    data-plugin={p.id}
                    title={b.tooltip}
                    disabled={b.disabled}
                    onClick={() => (b.state === 'missing' ? void install(p.id) : launch({ plugin: p.id }))}
                  >
                    {b.state === 'installing' ? <span className="ns-spinner" aria-hidden /> : <View name="PluginIcon" pluginId={p.id} size={18} />}
                    <span className="ns-plugin-label">{p.label}</span>
                    <span className="ns-badge">{b.badge}</span>
                  </button>
                );
              })}
            </div>
          </section>
        )}

        <section className="ns-section">
          <div className="ns-section-title">
            <span>最近開いたディレクトリ</span>
            <span className="ns-agent-toggle" role="group" aria-label="起動するエージェント">
              {(['claude', 'codex'] as const).map((kind) => (
                <button
                  key={kind}
                  type="button"
                  className={`ns-agent agent-${kind}${agent === kind ? ' on' : ''}`}
                  aria-pressed={agent === kind}
                  title={kind === 'claude' ? 'Claude Code で起動 (状態バッジ・承認待ち検出あり)' : 'Codex CLI で起動 (状態検出は無く、終了まで実行中のまま表示)'}
                  onClick={() => setAgent(kind)}
                >
                  {agentDisplayName(kind)}
                </button>
              ))}
            </span>
          </div>
          {folders.length === 0 ? (
            <p className="ns-empty">履歴はまだありません</p>
          ) : (
            <ul className="ns-folders">
              {folders.map((f, i) => (
                <li key={f.cwd} className="ns-folder-row">
                  <button type="button" className="ns-folder" title={f.cwd} onClick={() => openFolder(f)}>
                    <span className="ns-num">{i < 9 ? i + 1 : ''}</span>
                    <span className="ns-folder-label">{f.label}</span>
                    <span className="ns-folder-path">{f.cwd}</span>
                  </button>
                  <IconButton
                    icon="close"
                    size="sm"
                    className="ns-folder-remove"
                    title="履歴から削除"
                    onClick={() => {
                      cwdHistory.remove(f.cwd);
                      setFolders(pickerFolders(cwdHistory.list()));
                    }}
                  />
                </li>
              ))}
            </ul>
          )}
        </section>

        <div className="ns-actions">
          <button type="button" className="ns-action ns-choose" onClick={chooseFolder}>
            <span>既存フォルダを選択して開く</span>
            <kbd className="ns-hint">{keyLabel('⌘N')}</kbd>
          </button>
          <button type="button" className="ns-action ns-create" onClick={() => void createFolder()}>
            新規フォルダを作成して開く
          </button>
        </div>
      </div>

      <aside className="ns-side">
        <div className="ns-section-title">セッション履歴</div>
        {groups.length === 0 ? (
          <p className="ns-empty">まだ履歴がありません。セッションを開くとここに残ります。</p>
        ) : (
          groups.map((g) => (
            <div key={g.cwd} className="ns-group">
              <button type="button" className="ns-group-head" title={`${g.cwd} を開く`} onClick={() => launch({ cwd: g.cwd, label: g.label, agentKind: agent })}>
                <span className="ns-group-label">{g.label}</span>
                <span className="ns-folder-path">{g.cwd}</span>
                <span className="ns-time">{formatRelativeTime(g.lastAt)}</span>
              </button>
              {g.entries.slice(0, GROUP_SESSIONS).map((e) => {
                const kind: AgentKind = e.agent === 'codex' ? 'codex' : 'claude';
                const preview = cache.get(previewKey(e.cwd, e.startedAt));
                return (
                  <button
                    key={e.id}
                    type="button"
                    className={`ns-history agent-${kind}`}
                    title={preview?.text ?? `${agentDisplayName(kind)} で ${e.cwd} を開く`}
                    onClick={() => launch({ cwd: e.cwd, label: e.label, agentKind: kind })}
                  >
                    <span className="ns-history-head">
                      <span className="ns-agent-name">{agentDisplayName(kind)}</span>
                      <span className="ns-time">{formatRelativeTime(e.startedAt)}</span>
                    </span>
                    {preview && (
                      <span className="ns-preview">
                        <span className="ns-role">{preview.role === 'user' ? 'あなた' : agentDisplayName(kind)}</span>
                        {preview.text}
                      </span>
                    )}
                  </button>
                );
              })}
            </div>
          ))
        )}
      </aside>
    </div>
  );
}

export function NewSessionPicker({ open, onClose }: { open: boolean; onClose: () => void }) {
  const keys = useRef<OverlayKeys | null>(null);
  return (
    <Modal
      open={open}
      onClose={onClose}
      label="新しいセッション"
      overlayClassName="ns-picker-overlay"
      className="picker-box"
      keys={(e) => keys.current?.(e) ?? false}
    >
      {open && <PickerBody close={onClose} keys={keys} />}
    </Modal>
  );
}
