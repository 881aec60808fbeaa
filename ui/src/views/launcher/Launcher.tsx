import { useEffect, useState } from 'react';
import { Button } from '../common/Button';
import { homeDir } from '../../bridge/shell';
import { launchSession, startShell } from './launch';
import './launcher.css';

type Choice = 'claude' | 'codex' | 'shell';

// The small launcher: a folder, an agent and a start button.
export function Launcher({ onStarted }: { onStarted?: () => void } = {}) {
  const [cwd, setCwd] = useState('');
  const [choice, setChoice] = useState<Choice>('claude');
  const [busy, setBusy] = useState(false);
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
      if (choice === 'shell') await startShell(folder);
      else await launchSession({ cwd: folder, agentKind: choice });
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
      />
      <select className="launcher-agent input" value={choice} onChange={(e) => setChoice(e.target.value as Choice)}>
        <option value="claude">Claude</option>
        <option value="codex">Codex</option>
        <option value="shell">シェル</option>
      </select>
      <Button className="launcher-start" variant="primary" type="submit" disabled={busy} title="新しいセッションを起動">
        起動
      </Button>
    </form>
  );
}
