import { useEffect, useState } from 'react';
import { Button } from '../common/Button';
import { homeDir } from '../../bridge/shell';
import { pluginListInstalled } from '../../bridge/commands/workspace';
import { launchSession, startShell } from './launch';
import './launcher.css';

// An agent, a shell, or "plugin:<id>" for a built-in plugin.
type Choice = string;

interface PluginChoice {
  id: string;
  label: string;
}

// The built-in plugins that have a workspace; the catalogue loads apart from the page.
function usePluginChoices(): PluginChoice[] {
  const [choices, setChoices] = useState<PluginChoice[]>([]);
  useEffect(() => {
    let alive = true;
    import('../plugins/catalogue').then(
      (c) => alive && setChoices(c.builtinPlugins().filter((d) => d.workspaceId).map((d) => ({ id: d.id, label: d.label }))),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return choices;
}

// A plugin starts in its own workspace, installed first when it is not yet.
async function startPlugin(id: string): Promise<void> {
  const installed = await pluginListInstalled().catch(() => [] as string[]);
  if (!installed.includes(id)) {
    const { installPlugin } = await import('../plugins/catalogue');
    await installPlugin(id);
  }
  await launchSession({ plugin: id });
}

// The small launcher: a folder, an agent and a start button.
export function Launcher({ onStarted }: { onStarted?: () => void } = {}) {
  const [cwd, setCwd] = useState('');
  const [choice, setChoice] = useState<Choice>('claude');
  const [busy, setBusy] = useState(false);
  const plugins = usePluginChoices();
  const plugin = choice.startsWith('plugin:') ? choice.slice('plugin:'.length) : null;
  useEffect(() => {
    homeDir().then(
      (home) => setCwd((current) => current || home),
      () => {},
    );
  }, []);
  const start = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    try {
      const folder = cwd.trim() || undefined;
      if (plugin) await startPlugin(plugin);
      else if (choice === 'shell') await startShell(folder);
      else await launchSession({ cwd: folder, agentKind: choice === 'codex' ? 'codex' : 'claude' });
      onStarted?.();
    } finally {
      setBusy(false);
    }
  };
  return (
    <form className="launcher" onSubmit={start}>
      <input
        className="launcher-cwd input"
        value={cwd}
        onChange={(e) => setCwd(e.target.value)}
        placeholder="フォルダ"
        title="セッションを起動するフォルダ (空なら選択ダイアログ)"
        disabled={plugin !== null}
      />
      <select className="launcher-agent input" value={choice} onChange={(e) => setChoice(e.target.value)}>
        <option value="claude">Claude</option>
        <option value="codex">Codex</option>
        <option value="shell">シェル</option>
        {plugins.length > 0 && (
          <optgroup label="プラグイン (未インストールなら入れてから起動)">
            {plugins.map((p) => (
              <option key={p.id} value={`plugin:${p.id}`}>
                {p.label}
              </option>
            ))}
          </optgroup>
        )}
      </select>
      <Button className="launcher-start" variant="primary" type="submit" disabled={busy} title="新しいセッションを起動">
        起動
      </Button>
    </form>
  );
}
