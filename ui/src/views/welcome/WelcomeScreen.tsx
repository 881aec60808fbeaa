// The first screen, shown whenever no session exists: what the program is and how to
// begin. Until korvane_mcp is registered with claude it offers only that set-up.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { sessionWrite } from '../../bridge/commands/sessions';
import { mcpAlreadyConfigured, mcpCliPath, mcpServerName } from '../../bridge/commands/toolhost';
import { pluginListInstalled } from '../../bridge/commands/workspace';
import { homeDir } from '../../bridge/shell';
import { pluginUsage, type CwdEntry } from '../../lib/histories';
import { keyLabel } from '../../lib/keyLabel';
import { pluginIdOfPath } from '../../lib/launchArgs';
import { sessionStore } from '../../stores/sessionStore';
import { alertFailure } from '../alert/alert';
import { Button, IconButton } from '../common/Button';
import { cwdHistory, launchSession } from '../launcher/launch';
import { View, viewBuilt } from '../common/View';
import { mcpSetupRequest, RECOMMENDED_SHORTCUTS, RELEASES } from './welcomeContent';
import { createNewFolder } from '../launcher/newFolder';
import { useCatalogue } from '../launcher/useCatalogue';
import './welcome.css';

// Registers korvane_mcp with the user's claude: a session in the home folder is asked
// to do it and to check it.
export async function runMcpSetup(): Promise<void> {
  const path = await mcpCliPath().catch(() => 'korvane-mcp');
  const name = await mcpServerName();
  const home = await homeDir();
  const info = await launchSession({ cwd: home, label: 'korvane setup' });
  if (!info) return;
  const main = sessionStore.getState().mainId;
  if (!main) return;
  await sessionWrite(main, mcpSetupRequest(name, path), 'system');
}

async function createFolderAndLaunch(): Promise<void> {
  const created = await createNewFolder();
  if (created) await launchSession({ cwd: created });
}

const recentFolders = (): CwdEntry[] => cwdHistory.list().filter((e) => pluginIdOfPath(e.cwd) === null);

function useRecentFolders(): CwdEntry[] {
  const [list, setList] = useState(recentFolders);
  useEffect(() => cwdHistory.subscribe(() => setList(recentFolders())), []);
  return list;
}

export function WelcomeScreen() {
  // null while the answer is unknown: the screen shows its normal content meanwhile.
  const [setupNeeded, setSetupNeeded] = useState<boolean | null>(null);
  const [plugins, setPlugins] = useState<string[]>([]);
  const [managerOpen, setManagerOpen] = useState(false);
  const [settingUp, setSettingUp] = useState(false);
  const recent = useRecentFolders();
  const pluginsShown = viewBuilt('PluginManagerDialog');
  const catalogue = useCatalogue();
  // Asked each time the screen appears: the set-up may have been done since.
  useEffect(() => {
    mcpAlreadyConfigured().then(
      (done) => setSetupNeeded(!done),
      () => setSetupNeeded(true),
    );
  }, []);
  // Again when the plugin manager closes, which may have added or removed plugins.
  useEffect(() => {
    if (!pluginsShown || managerOpen) return;
    pluginListInstalled().then(
      (ids) => setPlugins(Array.isArray(ids) ? ids : []),
      () => {},
    );
  }, [pluginsShown, managerOpen]);

  const setup = async () => {
    setSettingUp(true);
    try {
      await runMcpSetup();
    } catch (error) {
      alertFailure('MCP の初期設定に失敗しました', error);
    } finally {
      setSettingUp(false);
    }
  };

  const needed = setupNeeded === true;
  const withHistory = recent.length > 0 && !needed;
  const usage = pluginUsage.read();
  // Installed workspaces that have a definition with one, most recently used first.
  const sortedPlugins = plugins.filter((id) => !catalogue || catalogue.findPlugin(id).workspaceId).sort((a, b) => (usage[b] ?? 0) - (usage[a] ?? 0));

  const side = !needed && (
    <>
      <FadeScroll className="welcome-section welcome-news">
        <h2>What&apos;s New</h2>
        {RELEASES.map((r) => (
          <div key={r.version} className="welcome-release">
            <div className="welcome-release-head">
              <strong>v{r.version}</strong>
              <span>{r.date}</span>
            </div>
            <ul>
              {r.items.map((item, i) => (
                <li key={i}>
                  <span className="welcome-item-title">{item.title}</span>
                  {item.desc && <span className="welcome-item-desc">{item.desc}</span>}
                </li>
              ))}
            </ul>
          </div>
        ))}
      </FadeScroll>
      <section className="welcome-section welcome-shortcuts">
        <h2>おすすめショートカット</h2>
        <dl>
          {RECOMMENDED_SHORTCUTS.map(([keys, text]) => (
            <div key={text} className="welcome-shortcut">
              <dt>
                {keys.map((k) => (
                  <kbd key={k} className="kbd">
                    {keyLabel(k)}
                  </kbd>
                ))}
              </dt>
              <dd>{text}</dd>
            </div>
          ))}
        </dl>
      </section>
    </>
  );

  return (
    <div className={`welcome-screen${withHistory ? ' with-side' : ''}`}>
      <div className="welcome-layout">
        <div className={`welcome-card${withHistory ? ' two-col' : ''}`}>
          <div className="welcome-hero">
            <img src="/wordmark.png?v=4" alt="korvane" height={40} />
            <p className="welcome-tagline">複数の Claude Code セッションを 1 ウィンドウで見張る</p>
          </div>
          {needed ? (
            <div className="welcome-setup">
              <h2>まず korvane MCP を設定しよう</h2>
              <p>セッションの起動やプラグインを使う前に、Claude に korvane MCP を 登録して動作確認します。最初の 1 回だけ。</p>
              <Button variant="primary" className="welcome-setup-button" disabled={settingUp} onClick={() => void setup()}>
                MCP を初期設定して始める
              </Button>
            </div>
          ) : (
            <div className="welcome-columns">
              <div className="welcome-start">
                <Button variant="primary" className="welcome-open" onClick={() => void launchSession({})}>
                  フォルダを選択して起動
                  <kbd className="kbd">{keyLabel('⌘N')}</kbd>
                </Button>
                <Button className="welcome-create" title="新しいフォルダを作ってそこでセッションを開始します" onClick={() => void createFolderAndLaunch()}>
                  新規フォルダを作成して起動
                </Button>
                {pluginsShown && (
                  <div className="welcome-plugins">
                    <div className="welcome-plugins-head">
                      <span>またはプラグインで起動</span>
                      <Button size="sm" variant="ghost" title="プラグインを追加 / 削除" onClick={() => setManagerOpen(true)}>
                        プラグイン管理 →
                      </Button>
                    </div>
                    {sortedPlugins.length === 0 ? (
                      <Button size="sm" onClick={() => setManagerOpen(true)}>
                        プラグインが未インストールです。クリックして追加 →
                      </Button>
                    ) : (
                      <div className="welcome-plugin-list">
                        {sortedPlugins.map((id) => {
                          const d = catalogue?.findPlugin(id);
                          return (
                            <Button key={id} size="sm" title={d?.description} onClick={() => void launchSession({ plugin: id })}>
                              <View name="PluginIcon" pluginId={id} />
                              {d?.label ?? id}
                            </Button>
                          );
                        })}
                      </div>
                    )}
                  </div>
                )}
              </div>
              {withHistory && (
                <FadeScroll className="welcome-section welcome-recent">
                  <h2>最近開いたディレクトリ</h2>
                  {recent.map((e) => (
                    <div key={e.cwd} className="welcome-recent-row">
                      <button className="welcome-recent-open" title={e.cwd} onClick={() => void launchSession({ cwd: e.cwd, label: e.label })}>
                        <strong>{e.label}</strong>
                        <span>{e.cwd}</span>
                      </button>
                      <IconButton icon="close" size="sm" title="履歴から削除" onClick={() => cwdHistory.remove(e.cwd)} />
                    </div>
                  ))}
                </FadeScroll>
              )}
            </div>
          )}
        </div>
        {side && <div className={withHistory ? 'welcome-side' : 'welcome-grid'}>{side}</div>}
      </div>
      {managerOpen && <View name="PluginManagerDialog" open onClose={() => setManagerOpen(false)} />}
    </div>
  );
}

// A scrolling frame that fades at the edge where more content lies beyond.
function FadeScroll({ className, children }: { className: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ top: false, bottom: false });
  const measure = () => {
    const el = box.current;
    if (!el) return;
    const top = el.scrollTop > 2;
    const bottom = el.scrollHeight - el.clientHeight - el.scrollTop > 2;
    setFade((f) => (f.top === top && f.bottom === bottom ? f : { top, bottom }));
  };
  useEffect(() => {
    measure();
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <section ref={box} className={`${className} fade-scroll${fade.top ? ' fade-top' : ''}${fade.bottom ? ' fade-bottom' : ''}`} onScroll={measure}>
      {children}
    </section>
  );
}
