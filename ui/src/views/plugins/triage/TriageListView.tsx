// The list that service plugins share: what the agent fetched, with triage labels the
// user can change, read marks, summaries made on request and a detail drawer with
// comments, the reason for the listing, the overview and a small chat about the item.

import { alertFailure } from '../../alert/alert';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { Button, IconButton } from '../../common/Button';
import { Icon } from '../../common/Icon';
import { askAboutItem, openAssistant, recordLocalAnswer } from '../assistant/assistant';
import { appendPluginMemory } from '../catalogue';
import { usePluginFile } from '../files';
import { updateJsonObject } from '../services/workspaceJson';
import { usePluginUi, useWindowEvent } from '../hooks';
import { typePrompt } from '../typePrompt';
import { Avatar, LinkedText } from './LinkedText';
import { DrawerChat, SideDrawer } from './SideDrawer';
import {
  CHAT_HEIGHT_KEY,
  chipsFor,
  commentRows,
  detailTabs,
  DRAWER_WIDTH_KEY,
  effectiveLabel,
  emptyText,
  filterName,
  isRead,
  itemDateText,
  itemLink,
  labelKind,
  labelsKey,
  loadMap,
  matchesFilter,
  NORMAL_LABEL,
  prunedReadMap,
  readKeyOf,
  ruleKeyOf,
  saveMap,
  shownTab,
  sortItems,
  sourceBadge,
  summaryPrompt,
  timeText,
  dayText,
  toggledLabel,
  UNREAD_FILTER,
  withLabelRule,
  type DetailTab,
  type TriageComment,
  type TriageConfig,
  type TriageFilter,
  type TriageItem,
} from './rules';
import './triage.css';

export const OPEN_DETAIL_EVENT = 'korvane:open-detail';

type FileMap = Record<string, unknown>;
const asMap = (v: unknown): FileMap => (v && typeof v === 'object' && !Array.isArray(v) ? (v as FileMap) : {});
const listOf = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : []);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const logWrite = (error: unknown) => console.warn('[plugin] rule write failed', error);
const withoutKey = (map: FileMap, key: string): FileMap | null => {
  if (!Object.hasOwn(map, key)) return null;
  const rest = { ...map };
  delete rest[key];
  return rest;
};

interface Props {
  session: SessionRecord;
  items: TriageItem[];
  config: TriageConfig;
  updatedAt?: string | null;
  mainView?: (openDrawer: (itemId: string) => void) => ReactNode;
}

export function TriageListView({ session, items, config, updatedAt, mainView }: Props) {
  const workspace = session.cwd.replace(/\/+$/, '');
  const summaries = asMap(usePluginFile(workspace, 'summaries.json'));
  const chats = asMap(usePluginFile(workspace, 'chats.json'));
  const suggestions = asMap(usePluginFile(workspace, 'suggest.json'));
  const comments = asMap(usePluginFile(config.commentsFile ? workspace : null, config.commentsFile ?? 'comments.json'));

  const [filter, setFilter] = useState<TriageFilter>(config.showUnread ? UNREAD_FILTER : null);
  const [labels, setLabels] = useState(() => loadMap(labelsKey(workspace)));
  const [read, setRead] = useState(() => loadMap(readKeyOf(workspace)));
  const [pending, setPending] = useState<Set<string>>(new Set());
  const [drawerId, setDrawerId] = usePluginUi<string | null>(session.id, 'drawerItemId', null);

  const sorted = useMemo(() => sortItems(items), [items]);
  const shown = sorted.filter((i) => matchesFilter(i, filter, read, labels));
  const chips = chipsFor(sorted, config, read, labels);

  // A new fetch ends the pending summaries and drops read marks of gone or changed items.
  useEffect(() => {
    setPending(new Set());
    if (items.length === 0) return;
    setRead((current) => {
      const pruned = prunedReadMap(items, current);
      if (!pruned) return current;
      saveMap(readKeyOf(workspace), pruned);
      return pruned;
    });
    // Only the fetch time says the list is new.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [updatedAt, workspace]);

  useWindowEvent<{ itemId?: unknown } | null>(OPEN_DETAIL_EVENT, (detail) => {
    const id = typeof detail?.itemId === 'string' ? detail.itemId : null;
    if (id && items.some((i) => i.id === id)) setDrawerId(id);
  });

  const remember = (text: string) => void appendPluginMemory(workspace, text);

  const toggleRead = (item: TriageItem) => {
    const next = { ...read };
    const wasRead = isRead(item, read);
    if (wasRead) delete next[item.id];
    else next[item.id] = item.date ?? '';
    setRead(next);
    saveMap(readKeyOf(workspace), next);
    remember(`${wasRead ? '未読に戻した' : '既読にした'}: ${item.primary}`);
  };

  const toggleLabel = (item: TriageItem, chosen: string) => {
    const label = toggledLabel(effectiveLabel(item, labels), chosen);
    const next = { ...labels, [item.id]: label };
    setLabels(next);
    saveMap(labelsKey(workspace), next);
    const key = ruleKeyOf(item);
    if (key) updateJsonObject(workspace, 'label_rules.json', (rules) => withLabelRule(rules, key, label)).catch(logWrite);
    remember(`🏷 「${item.primary}」を ${label} にした`);
  };

  const requestSummary = (item: TriageItem) => {
    setDrawerId(item.id);
    const key = ruleKeyOf(item);
    if (key) updateJsonObject(workspace, 'summary_rules.json', (rules) => (Object.hasOwn(rules, key) ? null : { ...rules, [key]: true })).catch(logWrite);
    if (Object.hasOwn(summaries, item.id) || pending.has(item.id)) return;
    setPending((p) => new Set(p).add(item.id));
    typePrompt(session.id, summaryPrompt(item, config.what)).catch((error) => console.warn('[plugin] summary request failed', error));
  };

  const removeSummary = (item: TriageItem) => {
    const key = ruleKeyOf(item);
    if (key) updateJsonObject(workspace, 'summary_rules.json', (rules) => withoutKey(rules, key)).catch(logWrite);
    updateJsonObject(workspace, 'summaries.json', (all) => withoutKey(all, item.id)).catch(logWrite);
    setDrawerId(null);
  };

  const drawerItem = drawerId ? (items.find((i) => i.id === drawerId) ?? null) : null;

  return (
    <div className="triage">
      {mainView ? (
        mainView((id) => setDrawerId(id))
      ) : (
        <>
          <FilterChips chips={chips} filter={filter} name={filterName} onFilter={setFilter} />
          {shown.length === 0 ? (
            <p className="triage-empty">{emptyText(config, items.length, filter)}</p>
          ) : (
            <ul className="triage-list">
              {shown.map((item) => (
                <TriageRow
                  key={item.id}
                  item={item}
                  config={config}
                  label={effectiveLabel(item, labels)}
                  read={isRead(item, read)}
                  open={item.id === drawerId}
                  hasSummary={Object.hasOwn(summaries, item.id)}
                  filter={filter}
                  onOpen={() => setDrawerId(item.id)}
                  onFilter={setFilter}
                  onToggleRead={() => toggleRead(item)}
                  onToggleLabel={(l) => toggleLabel(item, l)}
                  onSummary={() => requestSummary(item)}
                />
              ))}
            </ul>
          )}
        </>
      )}
      <DetailDrawer
        session={session}
        item={drawerItem}
        config={config}
        read={drawerItem ? isRead(drawerItem, read) : false}
        summary={drawerItem ? asMap(summaries[drawerItem.id]) : null}
        hasSummary={drawerItem ? Object.hasOwn(summaries, drawerItem.id) : false}
        pending={drawerItem ? pending.has(drawerItem.id) : false}
        chat={drawerItem ? listOf(chats[drawerItem.id]) : []}
        suggestions={drawerItem ? listOf(suggestions[drawerItem.id]) : []}
        comments={drawerItem && config.commentsFile ? (listOf(comments[drawerItem.id]) as TriageComment[]) : []}
        onClose={() => setDrawerId(null)}
        onToggleRead={() => drawerItem && toggleRead(drawerItem)}
        onSummary={() => drawerItem && requestSummary(drawerItem)}
        onRemoveSummary={() => drawerItem && removeSummary(drawerItem)}
      />
    </div>
  );
}

// The filter chips above a list, and the chip that clears the filter; `children`
// stand at the end of the row.
export function FilterChips<F extends string | null>({
  chips,
  filter,
  name,
  onFilter,
  children,
}: {
  chips: { filter: F; text: string; title: string }[];
  filter: F | null;
  name: (filter: NonNullable<F>) => string;
  onFilter: (filter: F | null) => void;
  children?: ReactNode;
}) {
  return (
    <div className="triage-chips">
      {chips.map((chip) => (
        <button
          key={chip.filter ?? '__all'}
          type="button"
          className={`triage-chip${chip.filter === filter ? ' on' : ''}`}
          title={chip.title}
          onClick={() => onFilter(chip.filter)}
        >
          {chip.text}
        </button>
      ))}
      {filter !== null && (
        <button type="button" className="triage-chip triage-clear" title="フィルターを解除" onClick={() => onFilter(null)}>
          フィルター: {name(filter as NonNullable<F>)} ✕
        </button>
      )}
      {children}
    </div>
  );
}

function SourceBadge({ source }: { source?: string }) {
  const badge = sourceBadge(source);
  if (!badge) return null;
  return (
    <span className={`triage-source source-${badge.kind}`} title={badge.title} aria-label={badge.title}>
      {badge.kind !== 'mention' && <Icon name="person" size={13} />}
      {badge.kind !== 'assigned' && <Icon name="at" size={13} />}
    </span>
  );
}

function LabelBadge({ label, filter, onFilter }: { label: string; filter: TriageFilter; onFilter: (f: TriageFilter) => void }) {
  if (label === NORMAL_LABEL) return null;
  return (
    <button
      type="button"
      className={`triage-label kind-${labelKind(label)}`}
      title={`「${label}」で絞り込み`}
      onClick={(e) => {
        e.stopPropagation();
        onFilter(filter === label ? null : label);
      }}
    >
      {label}
    </button>
  );
}

function StatusPill({ text, color }: { text?: string; color?: string }) {
  if (!text) return null;
  const style = color ? { background: color, borderColor: color, color: '#fff' } : undefined;
  return (
    <span className="status-pill" style={style}>
      {text}
    </span>
  );
}

interface RowProps {
  item: TriageItem;
  config: TriageConfig;
  label: string;
  read: boolean;
  open: boolean;
  hasSummary: boolean;
  filter: TriageFilter;
  onOpen: () => void;
  onFilter: (f: TriageFilter) => void;
  onToggleRead: () => void;
  onToggleLabel: (label: string) => void;
  onSummary: () => void;
}

function TriageRow({ item, config, label, read, open, hasSummary, filter, onOpen, onFilter, onToggleRead, onToggleLabel, onSummary }: RowProps) {
  const chat = config.layout === 'chat';
  const classes = ['triage-row', item.unread && 'unread', config.showUnread && read && 'read', item.dim && 'dim', open && 'open', hasSummary && 'has-summary']
    .filter(Boolean)
    .join(' ');
  const date = itemDateText(item.date);
  const where = [item.listName, item.parentName].filter(Boolean).join(' ＞ ');
  const firstLabel = config.labels[0];
  const stop = (run: () => void) => (e: { stopPropagation: () => void }) => {
    e.stopPropagation();
    run();
  };
  return (
    <li className={classes} data-item-id={item.id}>
      <div className="triage-row-body" role="button" tabIndex={0} title="クリックで詳細を開く" onClick={onOpen} onKeyDown={(e) => e.key === 'Enter' && onOpen()}>
        {(item.listName || item.parentName || date) && (
          <div className="triage-row-top">
            {item.listName && <span className="triage-list-name">{item.listName}</span>}
            {chat && <LabelBadge label={label} filter={filter} onFilter={onFilter} />}
            {item.parentName && <span className="triage-parent">{item.parentName} ＞</span>}
            {date && (
              <span className="triage-date" title={where || undefined}>
                {date}
              </span>
            )}
          </div>
        )}
        {chat ? (
          <div className="triage-chat-row">
            <Avatar src={item.avatar} name={item.primary} size={28} />
            <div>
              <div className="triage-primary">{item.primary}</div>
              {item.title && <div className="triage-title">{item.title}</div>}
              {item.snippet && <div className="triage-snippet">{item.snippet}</div>}
            </div>
          </div>
        ) : (
          <>
            <div className="triage-head-line">
              <SourceBadge source={item.source} />
              <span className="triage-primary">{item.primary}</span>
              <StatusPill text={item.statusLabel} color={item.statusColor} />
              <Avatar src={item.avatar} name={item.assignee} size={18} />
              {item.assignee && <span className="triage-assignee">{item.assignee}</span>}
            </div>
            {(label !== NORMAL_LABEL || hasSummary) && (
              <div className="triage-badges">
                <LabelBadge label={label} filter={filter} onFilter={onFilter} />
                {hasSummary && (
                  <span className="triage-has-summary" title="要約あり">
                    ✦ 要約あり
                  </span>
                )}
              </div>
            )}
            {item.title && <div className="triage-title">{item.title}</div>}
            {item.snippet && <div className="triage-snippet">{item.snippet}</div>}
          </>
        )}
        {item.meta && item.meta.length > 0 && (
          <div className="triage-meta">
            {item.meta.map((m, i) => (
              <span key={i}>{m}</span>
            ))}
          </div>
        )}
      </div>
      <div className="triage-actions">
        <Button size="sm" variant="ghost" title="要約を表示" onClick={stop(onSummary)}>
          {hasSummary ? '✦ 要約' : '要約'}
        </Button>
        {config.showUnread ? (
          <Button size="sm" variant="ghost" title={read ? '未読に戻す' : '既読にする'} onClick={stop(onToggleRead)}>
            {read ? '既読✓' : '既読にする'}
          </Button>
        ) : (
          firstLabel && (
            <Button
              size="sm"
              variant="ghost"
              title={label === firstLabel ? `${firstLabel}を外す` : `${firstLabel}にする`}
              onClick={stop(() => onToggleLabel(firstLabel))}
            >
              {label === firstLabel ? `${firstLabel}✓` : firstLabel}
            </Button>
          )
        )}
      </div>
    </li>
  );
}

interface DrawerProps {
  session: SessionRecord;
  item: TriageItem | null;
  config: TriageConfig;
  read: boolean;
  summary: FileMap | null;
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

function DetailDrawer(props: DrawerProps) {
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
