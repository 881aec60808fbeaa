// The one-time memory onboarding: it turns automatic memory keeping on and offers a
// librarian run that writes the first notes from what the user works on now.

import { useEffect, useMemo, useRef, useState } from 'react';
import { memoryGenerateInitial, memoryMarkOnboarded, memoryOnboarded, memoryRulesApply } from '../../bridge/commands/records';
import { onMemoryProgress } from '../../bridge/events';
import type { MemoryProgress } from '../../bridge/types';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { Icon } from '../common/Icon';
import { renderMarkdown } from '../viewers/MarkdownViewer';
import { elapsedText } from './welcomeContent';
import './welcome.css';

type Phase = 'hidden' | 'intro' | 'generating' | 'done';

export default function MemoryOnboarding() {
  const [phase, setPhase] = useState<Phase>('hidden');
  const [progress, setProgress] = useState<MemoryProgress | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [result, setResult] = useState<{ text: string; error: boolean }>({ text: '', error: false });
  const decided = useRef(false);

  useEffect(() => {
    if (decided.current) return;
    decided.current = true;
    memoryOnboarded().then(
      (done) => {
        if (done) return;
        memoryRulesApply(true).catch(() => {});
        setPhase('intro');
      },
      () => {},
    );
  }, []);

  // It covers the page, so the native child views step aside while it shows.
  const shown = phase !== 'hidden';
  useEffect(() => {
    if (!shown) return;
    sessionStore.getState().pushOverlay();
    return () => sessionStore.getState().popOverlay();
  }, [shown]);

  useEffect(() => {
    if (phase !== 'generating') return;
    const started = Date.now();
    const timer = setInterval(() => setElapsed(Date.now() - started), 1_000);
    return () => clearInterval(timer);
  }, [phase]);

  const start = async () => {
    setProgress(null);
    setElapsed(0);
    setPhase('generating');
    const unlisten = await onMemoryProgress((p) => setProgress(p));
    try {
      const answer = await memoryGenerateInitial();
      setResult({
        error: answer.is_error,
        text: answer.is_error ? '初期記憶づくりでエラーが出ました。あとで「きく」から作れます。' : answer.answer,
      });
    } catch (error) {
      setResult({ error: true, text: error instanceof Error ? error.message : String(error) });
    }
    unlisten();
    setPhase('done');
  };

  const finish = () => {
    memoryMarkOnboarded().catch(() => {});
    setPhase('hidden');
  };

  const html = useMemo(() => renderMarkdown(result.text), [result.text]);
  if (phase === 'hidden') return null;
  const step = progress?.phase ?? 0;

  return (
    <div className="mo-overlay">
      <div className="mo-box" role="dialog" aria-modal="true" aria-label="記憶ハブへようこそ">
        {phase === 'intro' && (
          <>
            <Icon name="memory" size={36} className="mo-icon" />
            <h2>記憶ハブへようこそ</h2>
            <p>
              <strong>自動保存をONにしました。</strong>
              これから、どのディレクトリで作業しても、あなたのルールに沿って<strong>毎回指示しなくても記憶が残ります</strong>。
            </p>
            <p>
              最初のステップとして、<strong>今のあなたの状態</strong>（取り組んでいるプロジェクトや現状）から初期の記憶をいくつか作れます。
            </p>
            <div className="mo-actions">
              <Button onClick={finish}>あとで（スキップ）</Button>
              <Button variant="primary" className="mo-start" onClick={() => void start()}>
                今の状態から記憶をつくる
              </Button>
            </div>
          </>
        )}
        {phase === 'generating' && (
          <>
            <h2>初期の記憶をつくっています…</h2>
            <p className="mo-phase">{progress?.phase_label ?? '司書を起動しています'}</p>
            {progress?.detail && <p className="mo-detail">{progress.detail}</p>}
            <div className="mo-steps" role="progressbar" aria-label="初期記憶づくりの進捗" aria-valuemin={0} aria-valuemax={4} aria-valuenow={step}>
              {[1, 2, 3, 4].map((n) => (
                <span key={n} className={`mo-step${step >= n ? ' lit' : ''}`} />
              ))}
            </div>
            <div className="mo-meta">
              <span className="mo-elapsed">{elapsedText(elapsed)}</span>
              <span className="mo-step-count">ステップ {progress?.phase ?? 1}/4</span>
              {progress && progress.created > 0 && <span className="mo-created">記憶を {progress.created} 件作成</span>}
            </div>
            <p className="mo-wait">
              <span className="mo-spinner" aria-hidden="true" />
              30秒〜数分かかります。そのままお待ちください。
            </p>
          </>
        )}
        {phase === 'done' && (
          <>
            <h2>{result.error ? '途中で終了しました' : 'できました'}</h2>
            <div className="mo-result" dangerouslySetInnerHTML={{ __html: html }} />
            <p>ヘッダーの記憶アイコンから記憶ハブを開けます。「きく」で記憶について何でも聞けます。</p>
            <div className="mo-actions">
              <Button variant="primary" className="mo-finish" onClick={finish}>
                はじめる
              </Button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
