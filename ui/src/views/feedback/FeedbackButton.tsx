import { useEffect, useRef, useState } from 'react';
import { getVersion } from '../../bridge/shell';
import { feedbackConfigured, sendFeedback, trackEvent } from '../../stores/analytics';

// The header's feedback pop-up. Disabled while no survey service is configured.
export function FeedbackButton() {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const configured = feedbackConfigured();

  useEffect(() => {
    if (!open) return;
    area.current?.focus();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    const onPress = (e: MouseEvent) => {
      if (!wrap.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onPress);
    };
  }, [open]);

  const send = async () => {
    if (sending || text.trim() === '') return;
    setSending(true);
    setError('');
    try {
      const version = await getVersion().catch(() => 'unknown');
      await sendFeedback(text, version);
      trackEvent('feedback_sent', { text_length: text.trim().length });
      setText('');
      setDone(true);
      setTimeout(() => {
        setDone(false);
        setOpen(false);
      }, 1600);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="feedback-wrap" ref={wrap}>
      <button
        className="keyboard-btn"
        title={configured ? '意見・要望を送る' : '意見・要望を送る (送信先が設定されていません)'}
        disabled={!configured}
        onClick={() => setOpen((o) => !o)}
      >
        意見・要望を送る
      </button>
      {open && (
        <div className="feedback-pop" role="dialog" aria-label="意見・要望を送る">
          <div className="feedback-head">
            <strong>意見・要望</strong> <span>気づいたことを何でも</span>
          </div>
          {done ? (
            <p className="feedback-done">送りました。ありがとうございます！</p>
          ) : (
            <>
              <textarea
                ref={area}
                className="feedback-ta"
                maxLength={2000}
                placeholder="例: セッションが増えるとどれを見ればいいか分からない"
                value={text}
                onChange={(e) => setText(e.target.value)}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) void send();
                }}
              />
              {error && <p className="feedback-err">{error}</p>}
              <div className="feedback-foot">
                <span className="feedback-note">ターミナルの内容は送られません</span>
                <button className="feedback-send" disabled={sending || text.trim() === ''} onClick={() => void send()}>
                  {sending ? '送信中…' : '送る (⌘⏎)'}
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
