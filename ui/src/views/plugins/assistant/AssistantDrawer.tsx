// The assistant's drawer on a plugin page: the current thread with its subject, the
// history of earlier threads, and the composer that continues the thread.

import { alertFailure } from '../../alert/alert';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { Button, IconButton } from '../../common/Button';
import { Icon } from '../../common/Icon';
import { usePluginUi, useWindowEvent } from '../hooks';
import { OPEN_ASSISTANT_EVENT, PREFILL_EVENT, restoreArchivedThread, sendToAssistant, startNewThread } from './assistant';
import { ChatTextArea } from './ChatTextArea';
import { composerDraftKey, useDraft } from './drafts';
import { linkTrail, prefillDraft, threadTitle, waitingForAnswer, type ArchivedThread, type ThreadLink } from './threads';
import { useThread, workspaceOf } from './useThread';
import './assistant.css';

const FADE_PX = 2;

const localDateTime = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString('ja-JP', { year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });
};

export function AssistantDrawer({ session }: { session: SessionRecord }) {
  const workspace = workspaceOf(session.cwd);
  const { messages, index } = useThread(workspace);
  const [open, setOpen] = usePluginUi(session.id, 'assistantOpen', false);
  const [historyShown, setHistoryShown] = useState(false);
  const [draft, setDraft] = useDraft(composerDraftKey(session.id));
  const composer = useRef<HTMLTextAreaElement>(null);
  const caretToEnd = useRef(false);

  useWindowEvent(OPEN_ASSISTANT_EVENT, () => setOpen(true));
  useWindowEvent<{ text?: unknown } | null>(PREFILL_EVENT, (detail) => {
    const text = typeof detail?.text === 'string' ? detail.text : '';
    if (text.trim() === '') return;
    setDraft(prefillDraft(text));
    setHistoryShown(false);
    caretToEnd.current = true;
  });
  useEffect(() => {
    if (!caretToEnd.current || !composer.current) return;
    caretToEnd.current = false;
    const el = composer.current;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  });

  if (!open) return null;
  const archive = index.archive;
  const hasHistory = archive.length > 0;
  const showHistory = historyShown && hasHistory;
  const title = threadTitle(index);

  const newChat = () => {
    startNewThread(workspace).catch((error) => alertFailure('新しいチャットを始められませんでした。', error));
    setHistoryShown(false);
    setDraft('');
    composer.current?.focus();
  };
  const send = () => {
    const text = draft.trim();
    if (text === '') return;
    setDraft('');
    sendToAssistant(session, text).catch((error) => {
      setDraft(text);
      alertFailure('送信できませんでした。', error);
    });
  };
  const restore = (thread: ArchivedThread) => {
    setHistoryShown(false);
    restoreArchivedThread(workspace, thread.id).catch((error) => alertFailure('スレッドを復元できませんでした。', error));
  };

  return (
    <aside className="assistant-drawer" aria-label="アシスタント">
      <div className="assistant-head">
        <button
          type="button"
          className="assistant-title"
          title={hasHistory ? '履歴を切り替える' : title}
          onClick={() => hasHistory && setHistoryShown(!historyShown)}
        >
          <Icon name="clock" size={14} />
          <span className="assistant-title-text">{title}</span>
          {hasHistory && <span aria-hidden>▾</span>}
        </button>
        <Button size="sm" title="今の会話を履歴に残して新規チャット" onClick={newChat}>
          ＋ 新規
        </Button>
        <IconButton icon="close" size="sm" title="閉じる" onClick={() => setOpen(false)} />
      </div>
      {showHistory ? (
        <div className="assistant-history">
          <div className="assistant-history-head">
            <span>履歴 ({archive.length})</span>
            <IconButton icon="close" size="sm" title="履歴を閉じる" onClick={() => setHistoryShown(false)} />
          </div>
          {archive.map((thread) => (
            <button key={thread.id} type="button" className="assistant-history-item" title={thread.title} onClick={() => restore(thread)}>
              <span className="assistant-history-title">{thread.title}</span>
              {thread.link && <span className="assistant-history-link">📌 {thread.link.label}</span>}
              <span className="assistant-history-meta">
                {thread.messages.length}件 · {localDateTime(thread.at)}
              </span>
            </button>
          ))}
        </div>
      ) : (
        <>
          {index.active.link && <LinkBar link={index.active.link} />}
          <MessageList messages={messages} open={open} />
          <div className="assistant-composer">
            <ChatTextArea
              ref={composer}
              value={draft}
              onChange={setDraft}
              onSend={send}
              placeholder="続けて頼む… (Enter送信 / Shift+Enter改行)"
              maxHeight={200}
            />
            <Button size="sm" variant="primary" disabled={draft.trim() === ''} onClick={send}>
              送信
            </Button>
          </div>
        </>
      )}
    </aside>
  );
}

function LinkBar({ link }: { link: ThreadLink }) {
  const trail = linkTrail(link);
  const open = () => {
    if (link.kind === 'tab') window.dispatchEvent(new CustomEvent('korvane:open-tab', { detail: { tabId: link.itemId } }));
    else window.dispatchEvent(new CustomEvent('korvane:open-detail', { detail: { itemId: link.itemId } }));
  };
  return (
    <button type="button" className="assistant-link" title="紐づく詳細を開く" onClick={open}>
      {trail && <span className="assistant-link-trail">{trail}</span>}
      <span className="assistant-link-label">{link.label}</span>
      {link.status && (
        <span className="status-pill" style={link.statusColor ? { background: link.statusColor, color: '#fff' } : undefined}>
          {link.status}
        </span>
      )}
      {link.title && link.title !== link.label && <span className="assistant-link-title">{link.title}</span>}
      {link.summary && <span className="assistant-link-summary">{link.summary}</span>}
      <span className="assistant-link-open">開く ›</span>
    </button>
  );
}

function MessageList({ messages, open }: { messages: { role: string; text: string }[]; open: boolean }) {
  const list = useRef<HTMLDivElement>(null);
  const [fade, setFade] = useState({ top: false, bottom: false });
  const measure = () => {
    const el = list.current;
    if (!el) return;
    setFade({ top: el.scrollTop > FADE_PX, bottom: el.scrollHeight - el.clientHeight - el.scrollTop > FADE_PX });
  };
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    measure();
  }, [messages.length, open]);
  return (
    <div className={`assistant-messages${fade.top ? ' fade-top' : ''}${fade.bottom ? ' fade-bottom' : ''}`}>
      <div className="assistant-messages-scroll" ref={list} onScroll={measure}>
        {messages.map((m, i) => (
          <div key={i} className={`assistant-bubble role-${m.role}`}>
            {m.text}
          </div>
        ))}
        {waitingForAnswer(messages as never) && (
          <div className="assistant-bubble role-pending">
            <span className="plugin-spinner" aria-hidden />
            応答を待っています…
          </div>
        )}
      </div>
    </div>
  );
}
