// Asking the librarian about the notes, and starting a work session on what it answers.

import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { memoryAsk } from '../../bridge/commands/records';
import type { HubSummary, MemoryEntry, MemoryProject } from '../../bridge/types';
import { agentForTask } from '../../lib/agentChoice';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { closeSession, cwdHistory, launchSession } from '../launcher/launch';
import { renderMarkdown } from '../viewers/MarkdownViewer';
import {
  answerRefs,
  folderCandidates,
  folderLabel,
  guessFolder,
  type FolderCandidate,
} from './memoryRules';
import { errorText } from './hubParts';

interface LibrarianMessage {
  role: 'user' | 'librarian';
  text: string;
  refs?: MemoryEntry[];
  task?: string;
  needsSession?: boolean;
}

const ASK_HINTS = [
  '記憶について、司書に聞けます。',
  '例:「MCPの話、どの記憶にあったっけ？」',
  '「netlifyのサブドメイン方針を教えて」',
  '「◯◯の記憶に△△を追記して」',
  '「◯◯を直して」「〜を作って」等の作業依頼は、既定で作業セッションを起こします (即答できる質問はそのまま答えます)。',
];

// The question being typed outlives the hub: Escape closes the hub from the question
// box too, and the question is there again when the hub opens.
const questionDraft = createStore<{ text: string }>(() => ({ text: '' }));
const setInput = (text: string) => questionDraft.setState({ text });

export function AskView({ groups, summary, onOpen }: { groups: MemoryProject[]; summary: HubSummary | null; onOpen: (e: MemoryEntry) => void }) {
  const [messages, setMessages] = useState<LibrarianMessage[]>([]);
  const input = useStore(questionDraft, (s) => s.text);
  const [busy, setBusy] = useState(false);
  const conversation = useRef<string | null>(null);
  const log = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages, busy]);

  const send = async () => {
    const text = input.trim();
    if (!text || busy) return;
    setMessages((m) => [...m, { role: 'user', text }]);
    setInput('');
    setBusy(true);
    try {
      const answer = await memoryAsk(text, conversation.current);
      if (answer.session_id) conversation.current = answer.session_id;
      const body = answer.is_error ? 'うまく答えられませんでした。もう一度試してください。' : answer.answer || '(空の応答)';
      setMessages((m) => [
        ...m,
        { role: 'librarian', text: body, refs: answerRefs(body, groups), task: text, needsSession: !answer.is_error && answer.needs_session },
      ]);
    } catch (e) {
      setMessages((m) => [...m, { role: 'librarian', text: errorText(e) }]);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="mh-ask">
      <div className="mh-log" ref={log}>
        {messages.length === 0 && (
          <div className="mh-hints">
            {ASK_HINTS.map((h) => (
              <p key={h}>{h}</p>
            ))}
          </div>
        )}
        {messages.map((m, i) =>
          m.role === 'user' ? (
            <div key={i} className="mh-msg user">
              {m.text}
            </div>
          ) : (
            <LibrarianReply key={i} message={m} summary={summary} onOpen={onOpen} />
          ),
        )}
        {busy && <p className="mh-waiting">司書が記憶を調べています…</p>}
      </div>
      <div className="mh-ask-input">
        <textarea
          ref={field}
          className="input"
          rows={2}
          placeholder="記憶について聞く / 依頼する… (Ctrl+Enter で送信)"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <Button variant="primary" disabled={busy || !input.trim()} onClick={() => void send()}>
          {busy ? '…' : '送る'}
        </Button>
      </div>
    </div>
  );
}

const CLAMP = 600;

function LibrarianReply({ message, summary, onOpen }: { message: LibrarianMessage; summary: HubSummary | null; onOpen: (e: MemoryEntry) => void }) {
  const [expanded, setExpanded] = useState(false);
  const long = message.text.length > CLAMP;
  const shown = long && !expanded ? message.text.slice(0, CLAMP) + '…' : message.text;
  const html = useMemo(() => renderMarkdown(shown), [shown]);
  return (
    <div className="mh-msg librarian">
      <div className="mh-md" dangerouslySetInnerHTML={{ __html: html }} />
      {long && (
        <button className="mh-more" onClick={() => setExpanded((x) => !x)}>
          {expanded ? '畳む' : '続きを読む'}
        </button>
      )}
      {message.refs && message.refs.length > 0 && (
        <div className="mh-refs">
          {message.refs.map((r) => (
            <button key={r.path} className="mh-chip mh-ref" title={r.path} onClick={() => onOpen(r)}>
              {r.name}
            </button>
          ))}
        </div>
      )}
      {message.task && <WorkSessionControl task={message.task} needsSession={!!message.needsSession} summary={summary} />}
    </div>
  );
}

type WorkState = { kind: 'idle' } | { kind: 'offer' } | { kind: 'launching' } | { kind: 'started'; id: string; label: string } | { kind: 'cancelled' };

const isMasterFolder = (cwd: string) => cwd.replace(/\/+$/, '').endsWith('/korvane/master');

export function WorkSessionControl({ task, needsSession, summary }: { task: string; needsSession: boolean; summary: HubSummary | null }) {
  const candidates = useMemo<FolderCandidate[]>(
    () => folderCandidates(summary, cwdHistory.list().map((h) => ({ cwd: h.cwd, label: h.label }))),
    [summary],
  );
  const guess = useMemo(() => guessFolder(task, candidates), [task, candidates]);
  const [state, setState] = useState<WorkState>({ kind: 'idle' });
  const [picker, setPicker] = useState(false);
  const [folder, setFolder] = useState(guess ?? '');
  const [error, setError] = useState('');
  const started = useRef(false);

  const launch = async (chosen: string) => {
    const cwd = chosen.trim();
    if (!cwd) {
      setPicker(true);
      return;
    }
    setState({ kind: 'launching' });
    setError('');
    try {
      const label = folderLabel(cwd);
      const info = await launchSession({ cwd, label, agentKind: agentForTask(task), initialPrompt: task });
      if (!info) {
        setState({ kind: 'offer' });
        setError('起動できませんでした。');
        setPicker(true);
        return;
      }
      const store = sessionStore.getState();
      const master = store.sessions.find((s) => isMasterFolder(s.cwd));
      if (master && master.id !== info.id) store.setTeamParent(info.id, master.id);
      setPicker(false);
      setState({ kind: 'started', id: info.id, label });
    } catch (e) {
      setState({ kind: 'offer' });
      setError(errorText(e));
      setPicker(true);
    }
  };

  useEffect(() => {
    if (!needsSession || started.current) return;
    started.current = true;
    if (guess) void launch(guess);
    else {
      setState({ kind: 'offer' });
      setPicker(true);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, with the first guess
  }, []);

  if (state.kind === 'launching') return <div className="mh-work">作業セッションを起動中…</div>;
  if (state.kind === 'cancelled') return <div className="mh-work">セッションを取り消しました。</div>;
  if (state.kind === 'started')
    return (
      <div className="mh-work">
        「{state.label}」で作業セッションを起動しました。最初の指示を送っています。
        <Button
          size="sm"
          onClick={() =>
            closeSession(state.id).then(
              () => setState({ kind: 'cancelled' }),
              (e) => setError(errorText(e)),
            )
          }
        >
          取り消す
        </Button>
      </div>
    );
  if (state.kind === 'idle')
    return (
      <button className="mh-work-link" onClick={() => setState({ kind: 'offer' })}>
        作業セッションにする →
      </button>
    );
  return (
    <div className="mh-work">
      {!picker ? (
        <Button size="sm" variant="primary" onClick={() => void launch(folder || guess || '')}>
          ▶ このタスクでセッションを起動
        </Button>
      ) : (
        <div className="mh-picker">
          <div className="mh-picker-label">どこで作業しますか？ (cwd)</div>
          <div className="mh-picker-choices">
            {candidates.map((c) => (
              <Button key={c.cwd} size="sm" active={folder === c.cwd} title={c.cwd} onClick={() => setFolder(c.cwd)}>
                {c.label}
              </Button>
            ))}
          </div>
          <input
            className="input"
            placeholder="/home/you/dev/project"
            value={folder}
            spellCheck={false}
            onChange={(e) => setFolder(e.target.value)}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) void launch(folder);
            }}
          />
          {error && <div className="mh-error">{error}</div>}
          <div className="mh-picker-actions">
            <Button size="sm" variant="primary" disabled={!folder.trim()} onClick={() => void launch(folder)}>
              起動
            </Button>
            <Button size="sm" onClick={() => setPicker(false)}>
              やめる
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

// ---- the rules ----
