// "UI モード": the session's agent run headless beside its terminal, the conversation
// drawn by us from the program's stream-json lines. The transcript lives as long as the
// view; a run keeps going when the view goes, and the next one resumes its conversation.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { agentuiSend, agentuiStart, agentuiStop } from '../../bridge/commands/sessions';
import { onEvent } from '../../bridge/events';
import { isConversationId } from '../../lib/launchArgs';
import { readKey, writeKey } from '../../lib/storage';
import { sessionStore } from '../../stores/sessionStore';
import { Button, IconButton } from '../common/Button';
import { applyStreamLine, doneText, emptyTranscript, type AgentUiItem } from './transcript';
import './agentui.css';

export const conversationKey = (sessionId: string) => `korvane.agentUi.session.${sessionId}`;
export const runIdOf = (sessionId: string) => `ui:${sessionId}`;

// The conversation the session's last run had, when what is stored is one: anything
// else in local storage (an option such as "--dangerously-skip-permissions") starts a
// new conversation instead of reaching the program's arguments.
function storedConversation(sessionId: string): string | null {
  const id = readKey(conversationKey(sessionId));
  return id !== null && isConversationId('claude', id) ? id : null;
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function Item({ item }: { item: AgentUiItem }) {
  switch (item.kind) {
    case 'say':
      return <div className={`agent-say ${item.role}`}>{item.text}</div>;
    case 'tool':
      return (
        <div className="agent-tool">
          <span className="agent-tool-name">{item.name}</span> <code>{item.input}</code>
        </div>
      );
    case 'tool-result':
      return <div className={`agent-result${item.isError ? ' err' : ''}`}>{item.text}</div>;
    case 'denied':
      return (
        <div className="agent-denied">
          {item.name} を止めました — {item.reason}
        </div>
      );
    case 'done':
      return <div className="agent-done">{doneText(item)}</div>;
    case 'note':
      return <div className="agent-note">{item.text}</div>;
  }
}

export default function AgentUiView({ sessionId }: { sessionId: string }) {
  const cwd = useStore(sessionStore, (s) => s.sessions.find((r) => r.id === sessionId)?.cwd ?? '');
  const runId = runIdOf(sessionId);
  const [t, setT] = useState(emptyTranscript);
  const [draft, setDraft] = useState('');
  const [started, setStarted] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const startedRef = useRef(false);
  const log = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const offs = [
      onEvent('agentui://line', (p) => {
        if (p?.id === runId && typeof p.line === 'string') setT((old) => applyStreamLine(old, p.line));
      }),
      onEvent('agentui://exit', (p) => {
        if (p?.id !== runId) return;
        startedRef.current = false;
        setStarted(false);
        setT((old) => ({ ...old, busy: false }));
      }),
    ];
    return () => {
      for (const off of offs) off.then((f) => f(), () => {});
    };
  }, [runId]);

  useEffect(() => {
    if (t.sessionId) writeKey(conversationKey(sessionId), t.sessionId);
  }, [t.sessionId, sessionId]);

  useLayoutEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [t.items.length, t.streaming]);

  const send = async () => {
    const text = draft.trim();
    if (text === '') return;
    setDraft('');
    setT((old) => ({ ...old, items: [...old.items, { kind: 'say', role: 'user', text }], busy: true }));
    try {
      if (!startedRef.current) {
        setError(null);
        await agentuiStart({ id: runId, cwd, prompt: text, resume: storedConversation(sessionId) });
        startedRef.current = true;
        setStarted(true);
      } else {
        await agentuiSend(runId, text);
      }
    } catch (e) {
      setError(messageOf(e));
      // Nothing runs for this text: the dot must not say otherwise.
      setT((old) => ({ ...old, busy: false }));
    }
  };
  const stop = () => {
    startedRef.current = false;
    setStarted(false);
    void agentuiStop(runId);
  };

  return (
    <div className="agent-ui">
      <div className="agent-ui-head">
        <span className={`agent-ui-dot${t.busy ? ' busy' : ''}`} />
        <span className="agent-ui-title">UI モード</span>
        {t.toolCount > 0 && <span className="agent-ui-tools">ツール {t.toolCount}</span>}
        {t.sessionId && (
          <span className="agent-ui-conv" title={t.sessionId}>
            {t.sessionId.slice(0, 8)}
          </span>
        )}
        <span className="agent-ui-spacer" />
        {started && <IconButton className="agent-ui-stop" icon="ban" size="sm" title="止める" onClick={stop} />}
      </div>
      <div ref={log} className="agent-ui-log">
        {t.items.length === 0 && error === null && <div className="agent-ui-empty">端末ではなく korvane が描く画面です。下に指示を書くと始まります。</div>}
        {error !== null && <div className="agent-ui-error">{error}</div>}
        {t.items.map((item, i) => (
          <Item key={i} item={item} />
        ))}
        {t.streaming !== '' && <div className="agent-say assistant streaming">{t.streaming}</div>}
      </div>
      <div className="agent-ui-input">
        <textarea
          rows={2}
          value={draft}
          placeholder="指示を書く (Ctrl+Enter で送信)"
          onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <Button variant="primary" size="sm" disabled={draft.trim() === ''} onClick={() => void send()}>
          送信
        </Button>
      </div>
    </div>
  );
}
