// The plugin's memory log, editable: what the agent reads at every fetch and answer.

import { useEffect, useRef, useState } from 'react';
import { isMissingFileError } from '../../lib/instructionBlock';
import { alertFailure } from '../alert/alert';
import { Button } from '../common/Button';
import { every } from '../common/poll';
import { readWorkspaceText, writeWorkspaceText } from './files';

export const MEMORY_POLL_MS = 3000;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The log as it is on disk: its text, an empty text for a log not written yet, or the
// error of one that exists but cannot be read (that one must never be saved over).
async function readMemory(workspace: string): Promise<{ text: string; error: string | null }> {
  try {
    return { text: await readWorkspaceText(workspace, 'memory.md'), error: null };
  } catch (error) {
    if (isMissingFileError(error)) return { text: '', error: null };
    return { text: '', error: errorText(error) };
  }
}

export function MemoryTab({ workspace }: { workspace: string }) {
  const [text, setText] = useState('');
  // Until the first read answers nothing can be typed or saved.
  const [loaded, setLoaded] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const edited = useRef(false);
  useEffect(() => {
    let alive = true;
    const read = () =>
      readMemory(workspace).then((got) => {
        if (!alive) return;
        setReadError(got.error);
        setLoaded(true);
        if (got.error === null && !edited.current) setText(got.text);
      });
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
  const save = async () => {
    // The log may have become unreadable since the last poll: it is checked again, so
    // that a file this tab could not show is never replaced by what was typed.
    const now = await readMemory(workspace);
    if (now.error !== null) {
      setReadError(now.error);
      alertFailure('記憶ファイルを読めないため、保存しませんでした（ファイルはそのままです）。', `memory.md: ${now.error}`);
      return;
    }
    try {
      await writeWorkspaceText(workspace, 'memory.md', text);
    } catch (error) {
      alertFailure('記憶を保存できませんでした。', error);
      return;
    }
    edited.current = false;
    setSaved(true);
  };
  const readOnly = !loaded || readError !== null;
  return (
    <div className="plugin-memory">
      <h3>記憶 — Claude が取得・応答時に参照します。自由に編集できます。</h3>
      {readError !== null && (
        <div className="plugin-read-error" role="alert">
          <p>記憶ファイルを読み込めないため、読み取り専用で開いています。変更は保存されません。</p>
          <pre>memory.md: {readError}</pre>
        </div>
      )}
      <textarea
        className="input plugin-memory-text"
        // Unsaved typing stays in sight so that it can be copied; the log itself is not shown.
        value={readError !== null && !edited.current ? '' : text}
        readOnly={readOnly}
        placeholder={
          readError !== null ? '' : '例: 〇〇からのメールは常に対応必要にする / △△は要約だけでよい …（AIチャットでの依頼や操作も自動で追記されます）'
        }
        onChange={(e) => {
          edited.current = true;
          setText(e.target.value);
        }}
      />
      <div className="plugin-memory-foot">
        <Button size="sm" variant="primary" disabled={readOnly} onClick={() => void save()}>
          保存
        </Button>
        {saved && <span className="plugin-saved">✓ 保存しました</span>}
      </div>
    </div>
  );
}
