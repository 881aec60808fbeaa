// The rules by which agents keep their notes automatically.

import { useEffect, useState } from 'react';
import {
  memoryRulesApply,
  memoryRulesRead,
  memoryRulesStatus,
  memoryRulesWrite,
} from '../../bridge/commands/records';
import { Button } from '../common/Button';
import { keepKeys } from './hubParts';

export function RulesView() {
  const [loaded, setLoaded] = useState(false);
  const [text, setText] = useState('');
  const [enabled, setEnabled] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    let gone = false;
    (async () => {
      try {
        const content = await memoryRulesRead();
        const on = await memoryRulesStatus();
        if (gone) return;
        setText(content);
        setEnabled(on);
      } catch {
        // an empty text and the switch off
      } finally {
        if (!gone) setLoaded(true);
      }
    })();
    return () => {
      gone = true;
    };
  }, []);
  if (!loaded) return <p className="mh-empty">読み込み中…</p>;
  const toggle = (next: boolean) => {
    setEnabled(next);
    memoryRulesApply(next).then(
      (answer) => setEnabled(answer === true),
      () => setEnabled(!next),
    );
  };
  const save = async () => {
    try {
      await memoryRulesWrite(text);
      setDirty(false);
      setSaved(true);
      setTimeout(() => setSaved(false), 1_800);
    } catch {
      // the button stays enabled for another try
    }
  };
  return (
    <div className="mh-rules">
      <label className="mh-switch">
        <input type="checkbox" role="switch" checked={enabled} onChange={(e) => toggle(e.target.checked)} />
        <span>
          <strong>全セッションで自動保存を有効にする</strong>
          <small>{enabled ? '有効。どのディレクトリで作業しても、下のルールに沿って指示なしで覚えます。' : '無効。今は覚えるよう指示した時だけ保存されます。'}</small>
        </span>
      </label>
      <div className="mh-rules-head">
        <strong>覚え方のルール（RULES.md）</strong>
        {saved && <span className="mh-saved">保存しました ✓</span>}
        <Button size="sm" variant="primary" disabled={!dirty} onClick={() => void save()}>
          保存
        </Button>
      </div>
      <textarea
        className="input mh-rules-text"
        spellCheck={false}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setDirty(true);
        }}
        onKeyDown={keepKeys}
      />
      <p className="mh-note">
        このルールは <code>~/.claude/memory-hub/RULES.md</code>。有効化すると CLAUDE.md に読み込み指示が入ります（マーカーで囲むので、無効化でいつでも外れます）。
      </p>
    </div>
  );
}

// ---- the user's own tabs ----
