// The detail drawer of a service list's item: the comments, the reason it is listed,
// the overview with its summary, and a small chat about the item.

import { useEffect, useRef, useState } from 'react';
import { alertFailure } from '../../alert/alert';
import type { SessionRecord } from '../../../lib/sessionList';
import { Button, IconButton } from '../../common/Button';
import { askAboutItem, openAssistant, recordLocalAnswer } from '../assistant/assistant';
import { Avatar, LinkedText } from './LinkedText';
import { DrawerChat, SideDrawer } from './SideDrawer';
import { SourceBadge } from './TriageRow';
import {
  CHAT_HEIGHT_KEY,
  commentRows,
  detailTabs,
  DRAWER_WIDTH_KEY,
  itemDateText,
  itemLink,
  shownTab,
  timeText,
  dayText,
  type DetailTab,
  type TriageComment,
  type TriageConfig,
  type TriageItem,
} from './rules';

const str = (v: unknown) => (typeof v === 'string' ? v : '');

interface DrawerProps {
  session: SessionRecord;
  item: TriageItem | null;
  config: TriageConfig;
  read: boolean;
  summary: Record<string, unknown> | null;
  hasSummary: boolean;
  pending: boolean;
  chat: Record<string, unknown>[];
  suggestions: Record<string, unknown>[];
  comments: TriageComment[];
  onClose: () => void;
  onToggleRead: () => void;
  onSummary: () => void;
  onRemoveSummary: () => void;
}

const TAB_NAMES: Record<DetailTab, string> = { comments: 'コメント', why: 'なぜ', overview: '概要' };

export function DetailDrawer(props: DrawerProps) {
  return (
    <SideDrawer item={props.item} widthKey={DRAWER_WIDTH_KEY} className="triage-drawer" onClose={props.onClose}>
      {(shown, close) => <DrawerBody {...props} item={shown} onClose={close} key={shown.id} />}
    </SideDrawer>
  );
}

function DrawerBody({
  session,
  item,
  config,
  read,
  summary,
  hasSummary,
  pending,
  chat,
  suggestions,
  comments,
  onClose,
  onToggleRead,
  onSummary,
  onRemoveSummary,
}: DrawerProps & { item: TriageItem }) {
  const [chosen, setChosen] = useState<DetailTab>('comments');
  const tabs = detailTabs(item, comments.length);
  const tab = shownTab(chosen, tabs);
  const subject = item.title || item.primary;
  const date = itemDateText(item.date);
  return (
    <div className="triage-drawer-body">
      <div className="triage-drawer-head">
        <span className="triage-drawer-heading">詳細</span>
        <Button
          size="sm"
          variant="ghost"
          title="アシスタントに新規チャットを開く"
          onClick={() => {
            onClose();
            openAssistant();
          }}
        >
          💬 チャット
        </Button>
        {config.showUnread && (
          <Button size="sm" variant="ghost" title={read ? '未読に戻す' : '既読にする'} onClick={onToggleRead}>
            {read ? '既読✓' : '既読にする'}
          </Button>
        )}
        {item.primaryUrl && /^https?:\/\//.test(item.primaryUrl) && (
          <a className="btn btn-ghost btn-sm" href={item.primaryUrl} target="_blank" rel="noopener noreferrer" title="サービスで開く">
            開く ↗
          </a>
        )}
        <IconButton icon="close" size="sm" title="閉じる" onClick={onClose} />
      </div>
      <div className="triage-drawer-subject">
        {item.parentName && <div className="triage-parent">{item.parentName} ＞</div>}
        <div className="triage-drawer-who">
          <Avatar src={item.avatar} name={item.primary} size={22} />
          <span className="triage-primary">{item.primary}</span>
        </div>
        <div className="triage-drawer-title">
          {item.primaryUrl && /^https?:\/\//.test(item.primaryUrl) ? (
            <a href={item.primaryUrl} target="_blank" rel="noopener noreferrer">
              {subject}
            </a>
          ) : (
            item.title
          )}
        </div>
        {date && <div className="triage-date">{date}</div>}
      </div>
      <div className="triage-tabs" role="tablist">
        {tabs.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={t === tab} className={`triage-tab${t === tab ? ' on' : ''}`} onClick={() => setChosen(t)}>
            {t === 'comments' ? `コメント (${comments.length})` : TAB_NAMES[t]}
          </button>
        ))}
      </div>
      <div className="triage-tab-body">
        {tab === 'why' && (
          <div className="triage-why">
            <SourceBadge source={item.source} />
            <LinkedText text={item.reason ?? ''} />
          </div>
        )}
        {tab === 'comments' && <CommentList comments={comments} />}
        {tab === 'overview' && (
          <div className="triage-overview">
            <h4>要約</h4>
            {hasSummary ? (
              <div className="triage-summary">
                <LinkedText text={str(summary?.summary)} />
                <Button size="sm" variant="ghost" title="自動要約から外し、この要約を削除します" onClick={onRemoveSummary}>
                  要約対象から削除
                </Button>
              </div>
            ) : pending ? (
              <div className="plugin-waiting">
                <span className="plugin-spinner" aria-hidden />
                要約を生成しています…
              </div>
            ) : (
              <Button size="sm" onClick={onSummary}>
                ✦ 要約を生成
              </Button>
            )}
            {item.description && (
              <>
                <h4>内容</h4>
                <LinkedText className="triage-description" text={item.description} />
              </>
            )}
            {item.fields && item.fields.length > 0 && (
              <>
                <h4>フィールド</h4>
                <dl className="triage-fields">
                  {item.fields.map((f, i) => (
                    <div key={i}>
                      <dt>{f.name}</dt>
                      <dd>
                        <LinkedText text={f.value} />
                      </dd>
                    </div>
                  ))}
                </dl>
              </>
            )}
          </div>
        )}
      </div>
      <ItemChat session={session} item={item} chat={chat} suggestions={suggestions} />
    </div>
  );
}

function CommentList({ comments }: { comments: TriageComment[] }) {
  const target = useRef<HTMLDivElement>(null);
  useEffect(() => {
    target.current?.scrollIntoView?.({ block: 'center' });
  }, []);
  return (
    <div className="triage-comments">
      {commentRows(comments).map(({ comment, divider, grouped }, i) => (
        <div key={i}>
          {divider && <div className="triage-day">{divider}</div>}
          <div ref={comment.target ? target : undefined} className={`triage-comment${grouped ? ' grouped' : ''}${comment.me ? ' me' : ''}${comment.target ? ' target' : ''}`}>
            {!grouped && (
              <div className="triage-comment-author">
                <Avatar src={comment.avatar} name={comment.me ? '自分' : comment.author} size={20} />
                <span>{comment.me ? '自分' : comment.author || '?'}</span>
                {comment.target && <span className="triage-target">これ</span>}
              </div>
            )}
            <LinkedText className="triage-comment-text" text={str(comment.text)} />
            <span className="triage-comment-time" title={dayText(comment.at)}>
              {timeText(comment.at)}
            </span>
          </div>
        </div>
      ))}
    </div>
  );
}

function ItemChat({ session, item, chat, suggestions }: { session: SessionRecord; item: TriageItem; chat: Record<string, unknown>[]; suggestions: Record<string, unknown>[] }) {
  const [sending, setSending] = useState(false);
  const chatText = JSON.stringify(chat);
  const seenChat = useRef(chatText);
  // A successful read of the chat file ends the sending mark.
  useEffect(() => {
    if (chatText !== seenChat.current) setSending(false);
    seenChat.current = chatText;
  }, [chatText]);
  const ask = (text: string) => {
    setSending(true);
    askAboutItem(session, text, itemLink(item))
      .catch((error) => alertFailure('送信できませんでした。', error))
      .finally(() => setSending(false));
  };
  const answer = (q: string, a: string) => void recordLocalAnswer(session, q, a, itemLink(item)).catch((error) => alertFailure('送信できませんでした。', error));
  return <DrawerChat chat={chat} suggestions={suggestions} sending={sending} heightKey={CHAT_HEIGHT_KEY} about="これ" onAsk={ask} onSuggestion={answer} />;
}
