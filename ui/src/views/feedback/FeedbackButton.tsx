import { useEffect, useRef, useState } from 'react';
import { getVersion } from '../../bridge/shell';
import { keyLabel } from '../../lib/keyLabel';
import { feedbackConfigured, sendFeedback, trackEvent } from '../../stores/analytics';
import { Button } from '../common/Button';
import { useOverlay } from '../common/Modal';
import './feedback.css';

// The header's feedback pop-up. Hidden while no survey service is configured: a
// button that could only fail is not offered.
export function FeedbackButton() {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const [done, setDone] = useState(false);
  const wrap = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const configured = feedbackConfigured();

  useOverlay(open, () => setOpen(false));
  useEffect(() => {
    if (!open) return;
    area.current?.focus();
    const onPress = (e: MouseEvent) => {
      if (!wrap.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', onPress);
    return () => window.removeEventListener('mousedown', onPress);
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

  if (!configured) return null;
  return (
    <div className="feedback-wrap" ref={wrap}>
      <Button className="keyboard-btn" variant="ghost" size="sm" icon="feedback" title="意見・要望を送る" active={open} onClick={() => setOpen((o) => !o)}>
        意見・要望を送る
      </Button>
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
                className="feedback-ta input"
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
                <Button className="feedback-send" variant="primary" size="sm" disabled={sending || text.trim() === ''} onClick={() => void send()}>
                  {sending ? '送信中…' : keyLabel('送る (⌘⏎)')}
                </Button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
