// The floating new-session button: a plain start (the folder dialog, the default
// agent), and beside it a menu that starts a session in an installed plugin workspace.

import { useEffect, useRef, useState } from 'react';
import { pluginListInstalled } from '../../bridge/commands/workspace';
import { trackUiAction } from '../../stores/analytics';
import { Button } from '../common/Button';
import { useOverlay } from '../common/Modal';
import { launchSession } from './launch';
import { View, viewBuilt } from '../common/View';
import { useCatalogue } from './useCatalogue';
import './picker.css';

export function NewSessionButton() {
  const [menuOpen, setMenuOpen] = useState(false);
  const [installed, setInstalled] = useState<string[]>([]);
  const [managerOpen, setManagerOpen] = useState(false);
  const group = useRef<HTMLDivElement>(null);
  const catalogue = useCatalogue();
  // The installed workspaces whose definition has one, in the order the back end lists them.
  const plugins = catalogue ? installed.map((id) => catalogue.findPlugin(id)).filter((d) => d.workspaceId) : [];
  const close = () => setMenuOpen(false);
  useOverlay(menuOpen, close);

  useEffect(() => {
    pluginListInstalled().then((ids) => setInstalled(Array.isArray(ids) ? ids : []), (error) => console.warn('[plugin] installed list failed', error));
  }, []);
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (!group.current?.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [menuOpen]);

  const start = (plugin?: string) => {
    close();
    void launchSession(plugin ? { plugin } : {});
  };

  return (
    <div ref={group} className="new-session-group">
      {menuOpen && (
        <div className="new-session-menu" role="menu" aria-label="セッションを開く">
          <div className="nsm-heading">セッションを開く</div>
          <button type="button" role="menuitem" className="nsm-item" onClick={() => start()}>
            <span className="nsm-mark">▢</span>
            <span className="nsm-text">
              <span className="nsm-label">通常</span>
              <span className="nsm-desc">フォルダ選択 → Claude Code 起動</span>
            </span>
          </button>
          {plugins.map((d) => (
            <button key={d.id} type="button" role="menuitem" className="nsm-item" data-plugin={d.id} onClick={() => start(d.id)}>
              <span className="nsm-mark">
                <View name="PluginIcon" pluginId={d.id} size={16} />
              </span>
              <span className="nsm-text">
                <span className="nsm-label">{d.label}</span>
                <span className="nsm-desc">{d.description}</span>
              </span>
            </button>
          ))}
          {viewBuilt('PluginManagerDialog') && (
            <>
              <div className="nsm-separator" role="separator" />
              <button
                type="button"
                role="menuitem"
                className="nsm-item nsm-library"
                onClick={() => {
                  close();
                  setManagerOpen(true);
                }}
              >
                <span className="nsm-mark">＋</span>
                <span className="nsm-text">
                  <span className="nsm-label">プラグインを追加…</span>
                  <span className="nsm-desc">Plugin Library を開く</span>
                </span>
              </button>
            </>
          )}
        </div>
      )}
      {managerOpen && (
        <View
          name="PluginManagerDialog"
          open
          onClose={() => {
            setManagerOpen(false);
            pluginListInstalled().then((ids) => setInstalled(Array.isArray(ids) ? ids : []), () => {});
          }}
        />
      )}
      <Button
        className="new-session-button"
        variant="primary"
        icon="plus"
        title="新規セッション (⌘N)"
        onClick={() => {
          trackUiAction('new', 'click');
          start();
        }}
      >
        新規セッション
      </Button>
      <Button
        className="new-session-menu-toggle"
        variant="primary"
        title="プラグインを選んで新規セッション"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={() => {
          if (!menuOpen) pluginListInstalled().then((ids) => setInstalled(Array.isArray(ids) ? ids : []), () => {});
          setMenuOpen(!menuOpen);
        }}
      >
        ▾
      </Button>
    </div>
  );
}
