// The plugin's memory log, editable: what the agent reads at every fetch and answer.

import { useEffect, useRef, useState } from 'react';
import { Button } from '../common/Button';
import { every } from '../common/poll';
import { readWorkspaceText, writeWorkspaceText } from './files';

export const MEMORY_POLL_MS = 3000;

export function MemoryTab({ workspace }: { workspace: string }) {
  const [text, setText] = useState('');
  const [saved, setSaved] = useState(false);
  const edited = useRef(false);
  useEffect(() => {
    let alive = true;
    const read = () =>
      readWorkspaceText(workspace, 'memory.md').then(
        (t) => alive && !edited.current && setText(t),
        () => {},
      );
    const stop = every(MEMORY_POLL_MS, () => void read(), { now: true });
    return () => {
      alive = false;
      stop();
    };
  }, [workspace]);
  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), 2000);
    return () => clearTimeout(timer);
  }, [saved]);
  const save = () =>
    writeWorkspaceText(workspace, 'memory.md', text).then(
      () => {
        edited.current = false;
        setSaved(true);
      },
      (error) => console.warn('[plugin] memory save failed', error),
    );
  return (
    <div className="plugin-memory">
      <h3>記憶 — Claude が取得・応答時に参照します。自由に編集できます。</h3>
      <textarea
        className="input plugin-memory-text"
        value={text}
        placeholder="例: 〇〇からのメールは常に対応必要にする / △△は要約だけでよい …（AIチャットでの依頼や操作も自動で追記されます）"
        onChange={(e) => {
          edited.current = true;
          setText(e.target.value);
        }}
      />
      <div className="plugin-memory-foot">
        <Button size="sm" variant="primary" onClick={() => void save()}>
          保存
        </Button>
        {saved && <span className="plugin-saved">✓ 保存しました</span>}
      </div>
    </div>
  );
}
