// The Gmail plugin's mail view: its own list with label chips, bulk actions, the
// detail drawer with the body, the summary and a chat per mail, and the settings bar.
// Mail text is shown as text; only its web addresses become links.

import { useEffect, useMemo, useRef, useState } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { sessionWrite } from '../../../bridge/commands/sessions';
import { Button } from '../../common/Button';
import { showConfirm } from '../../common/dialogs';
import { openAssistant } from '../assistant/assistant';
import { appendPluginMemory } from '../catalogue';
import { usePluginFile } from '../files';
import { typePrompt } from '../typePrompt';
import type { PluginState } from '../types';
import { LinkedText } from '../triage/LinkedText';
import { labelKind, NORMAL_LABEL } from '../triage/rules';
import { FetchSettingsForm } from '../triage/FetchSettingsBar';
import { DrawerChat, SideDrawer } from '../triage/SideDrawer';
import { FilterChips } from '../triage/TriageListView';
import { RequestHint } from '../parts';
import {
  arrivalFilter,
  bodyFetchPrompt,
  bulkPrompt,
  bulkQuestion,
  emptyMailText,
  GMAIL_CHAT_KEY,
  GMAIL_DAYS,
  GMAIL_DRAWER_KEY,
  GMAIL_MAX,
  gmailFetchSettings,
  gmailMails,
  gmailSettingsWith,
  labelMemoryLine,
  loadLabelChoices,
  mailChips,
  mailDateText,
  mailFilterName,
  mailLabel,
  mailQuestionPrompt,
  mailSummaryPrompt,
  matchesMail,
  questionMemoryLine,
  READ_CANDIDATE,
  saveLabelChoices,
  senderOf,
  TRASH_CANDIDATE,
  type GmailMail,
  type LabelChoices,
  type MailFilter,
} from './mailRules';
import { chooseLabel, updateJsonObject } from './workspaceJson';
import '../triage/triage.css';
import './services.css';


type FileMap = Record<string, unknown>;
const asMap = (v: unknown): FileMap => (v && typeof v === 'object' && !Array.isArray(v) ? (v as FileMap) : {});
const listOf = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter((e) => e && typeof e === 'object') : []);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const without = (set: Set<string>, ids: Iterable<string>) => {
  const next = new Set(set);
  for (const id of ids) next.delete(id);
  return next;
};
const logWrite = (error: unknown) => console.warn('[plugin] gmail write failed', error);
const logPrompt = (error: unknown) => console.warn('[plugin] typePrompt failed', error);

export function GmailMailView({ state, session }: { state: PluginState; session: SessionRecord }) {
  const workspace = session.cwd.replace(/\/+$/, '');
  const mails = useMemo(() => gmailMails(state.report), [state.report]);
  const bodies = asMap(usePluginFile(workspace, 'bodies.json'));
  const summaries = asMap(usePluginFile(workspace, 'summaries.json'));
  const chatsValue = usePluginFile(workspace, 'chats.json');
  const chats = asMap(chatsValue);
  const suggestions = asMap(usePluginFile(workspace, 'suggest.json'));
  const [choices, setChoices] = useState<LabelChoices>(() => loadLabelChoices(workspace));
  const [filter, setFilter] = useState<MailFilter>(() => arrivalFilter(mails));
  const [bodyRequests, setBodyRequests] = useState<Set<string>>(new Set());
  const [summaryRequests, setSummaryRequests] = useState<Set<string>>(new Set());
  const [bulk, setBulk] = useState<Set<string>>(new Set());
  const [openId, setOpenId] = useState<string | null>(null);
  const [sending, setSending] = useState(false);

  // A new fetch sets the filter again and ends the bulk marks and body requests.
  const updatedAt = state.updated_at ?? null;
  const seen = useRef(updatedAt);
  useEffect(() => {
    if (seen.current === updatedAt) return;
    seen.current = updatedAt;
    setFilter(arrivalFilter(mails));
    setBulk(new Set());
    setBodyRequests(new Set());
  }, [updatedAt, mails]);

  // A body request ends as soon as the body has arrived.
  useEffect(() => {
    const arrived = [...bodyRequests].filter((id) => Object.hasOwn(bodies, id));
    if (arrived.length > 0) setBodyRequests((s) => without(s, arrived));
  }, [bodies, bodyRequests]);

  // The question is sent until the next read of the chats file.
  useEffect(() => setSending(false), [chatsValue]);

  const bodyOf = (m: GmailMail) => str(bodies[m.id]) || m.body;
  const shown = mails.filter((m) => matchesMail(m, filter, choices));
  const readIds = mails.filter((m) => mailLabel(m, choices) === READ_CANDIDATE).map((m) => m.id);
  const trashIds = mails.filter((m) => mailLabel(m, choices) === TRASH_CANDIDATE).map((m) => m.id);
  const fetchable = shown.filter((m) => bodyOf(m) === '' && !bodyRequests.has(m.id)).map((m) => m.id);

  const fetchBodies = (ids: string[]) => {
    if (ids.length === 0) return;
    setBodyRequests((s) => new Set([...s, ...ids]));
    typePrompt(session.id, bodyFetchPrompt(ids)).catch(logPrompt);
  };

  const toggleLabel = (mail: GmailMail, label: string) => {
    const next = mailLabel(mail, choices) === label ? NORMAL_LABEL : label;
    void chooseLabel(workspace, senderOf(mail.from).address, next, () => {
      setChoices((current) => {
        const chosen = { ...current, [mail.id]: next };
        saveLabelChoices(workspace, chosen);
        return chosen;
      });
      void appendPluginMemory(workspace, labelMemoryLine(mail, next));
    });
  };

  const summarise = (mail: GmailMail) => {
    setOpenId(mail.id);
    const { address } = senderOf(mail.from);
    if (address)
      updateJsonObject(workspace, 'summary_rules.json', (rules) => (rules[address] === true ? null : { ...rules, [address]: true })).catch(logWrite);
    if (Object.hasOwn(summaries, mail.id) || summaryRequests.has(mail.id)) return;
    setSummaryRequests((s) => new Set(s).add(mail.id));
    typePrompt(session.id, mailSummaryPrompt(mail)).catch(logPrompt);
  };

  const removeSummary = async (mail: GmailMail) => {
    const { address } = senderOf(mail.from);
    try {
      if (address)
        await updateJsonObject(workspace, 'summary_rules.json', (rules) => {
          const next = { ...rules };
          delete next[address];
          return next;
        });
      await updateJsonObject(workspace, 'summaries.json', (all) => {
        const next = { ...all };
        delete next[mail.id];
        return next;
      });
    } catch (error) {
      logWrite(error);
    }
    setOpenId(null);
  };

  const runBulk = async () => {
    const prompt = bulkPrompt(readIds, trashIds);
    if (prompt === null) return;
    if (!(await showConfirm(bulkQuestion(readIds.length, trashIds.length)))) return;
    setBulk(new Set([...readIds, ...trashIds]));
    typePrompt(session.id, prompt).catch(logPrompt);
  };

  const stopBulk = () => {
    sessionWrite(session.id, '\u001b\u001b', 'system').catch((error) => console.warn('[plugin] stop failed', error));
    setBulk(new Set());
  };

  const ask = async (mail: GmailMail, question: string) => {
    setSending(true);
    try {
      await updateJsonObject(workspace, 'chats.json', (all) => ({ ...all, [mail.id]: [...listOf(all[mail.id]), { role: 'user', text: question }] }));
    } catch (error) {
      logWrite(error);
      setSending(false);
      return;
    }
    void appendPluginMemory(workspace, questionMemoryLine(mail, question));
    typePrompt(session.id, mailQuestionPrompt(mail, question)).catch(logPrompt);
  };

  const takeSuggestion = (mail: GmailMail, q: string, a: string) => {
    updateJsonObject(workspace, 'chats.json', (all) => ({
      ...all,
      [mail.id]: [...listOf(all[mail.id]), { role: 'user', text: q }, { role: 'assistant', text: a }],
    })).catch(logWrite);
    void appendPluginMemory(workspace, questionMemoryLine(mail, q));
  };

  const chips = mailChips(state.report, mails, choices);
  const openMail = openId ? (mails.find((m) => m.id === openId) ?? null) : null;

  return (
    <div className="triage gmail">
      <FilterChips chips={chips} filter={filter} name={mailFilterName} onFilter={setFilter}>
        <span className="gmail-toolbar">
          {fetchable.length > 0 && (
            <Button size="sm" title="表示中で本文が未取得のメールをまとめて取得" onClick={() => fetchBodies(fetchable)}>
              ⬇ 内容取得 ({fetchable.length})
            </Button>
          )}
          {bulk.size > 0 ? (
            <>
              <span className="gmail-busy">
                <span className="plugin-spinner" aria-hidden />
                対応中… ({bulk.size})
              </span>
              <Button size="sm" title="処理を中断する" onClick={stopBulk}>
                ■ 停止
              </Button>
            </>
          ) : (
            (readIds.length > 0 || trashIds.length > 0) && (
              <Button size="sm" variant="primary" title="既読候補は既読化・削除候補はゴミ箱へ、まとめて実行" onClick={() => void runBulk()}>
                ✓ まとめて対応 (既読 {readIds.length} / 削除 {trashIds.length})
              </Button>
            )
          )}
        </span>
      </FilterChips>
      {shown.length === 0 ? (
        <p className="triage-empty">{emptyMailText(mails.length, filter)}</p>
      ) : (
        <ul className="triage-list">
          {shown.map((mail) => (
            <MailRow
              key={mail.id}
              mail={mail}
              label={mailLabel(mail, choices)}
              filter={filter}
              open={mail.id === openId}
              hasBody={bodyOf(mail) !== ''}
              bodyRequested={bodyRequests.has(mail.id)}
              hasSummary={Object.hasOwn(summaries, mail.id)}
              busy={bulk.has(mail.id)}
              onOpen={() => setOpenId(mail.id)}
              onFilter={setFilter}
              onFetchBody={() => fetchBodies([mail.id])}
              onSummary={() => summarise(mail)}
              onToggle={(label) => toggleLabel(mail, label)}
            />
          ))}
        </ul>
      )}
      <RequestHint />
      <MailDrawer
        key="drawer"
        mail={openMail}
        body={openMail ? bodyOf(openMail) : ''}
        bodyRequested={!!openMail && bodyRequests.has(openMail.id)}
        summary={openMail ? asMap(summaries[openMail.id]) : {}}
        hasSummary={!!openMail && Object.hasOwn(summaries, openMail.id)}
        summaryRequested={!!openMail && summaryRequests.has(openMail.id)}
        chat={openMail ? listOf(chats[openMail.id]) : []}
        suggestions={openMail ? listOf(suggestions[openMail.id]) : []}
        sending={sending}
        onClose={() => setOpenId(null)}
        onFetchBody={() => openMail && fetchBodies([openMail.id])}
        onSummary={() => openMail && summarise(openMail)}
        onRemoveSummary={() => openMail && void removeSummary(openMail)}
        onAsk={(q) => openMail && void ask(openMail, q)}
        onSuggestion={(q, a) => openMail && takeSuggestion(openMail, q, a)}
      />
    </div>
  );
}

interface RowProps {
  mail: GmailMail;
  label: string;
  filter: MailFilter;
  open: boolean;
  hasBody: boolean;
  bodyRequested: boolean;
  hasSummary: boolean;
  busy: boolean;
  onOpen: () => void;
  onFilter: (f: MailFilter) => void;
  onFetchBody: () => void;
  onSummary: () => void;
  onToggle: (label: string) => void;
}

function MailRow({ mail, label, filter, open, hasBody, bodyRequested, hasSummary, busy, onOpen, onFilter, onFetchBody, onSummary, onToggle }: RowProps) {
  const { name } = senderOf(mail.from);
  const date = mailDateText(mail.date);
  return (
    <li className={`triage-row gmail-row${mail.unread ? ' unread' : ' read'}${open ? ' open' : ''}${hasSummary ? ' has-summary' : ''}`} data-mail={mail.id}>
      <div className="triage-row-body" role="button" tabIndex={0} title="クリックで詳細を開く" onClick={onOpen} onKeyDown={(e) => e.key === 'Enter' && onOpen()}>
        <div className="triage-row-top">
          {mail.url ? (
            <a className="gmail-sender" href={mail.url} target="_blank" rel="noopener noreferrer" title="Gmail で開く" onClick={(e) => e.stopPropagation()}>
              {name}
            </a>
          ) : (
            <span className="gmail-sender">{name}</span>
          )}
          <span className="gmail-read-mark">{mail.unread ? '未読' : '既読'}</span>
          {label !== NORMAL_LABEL && (
            <button
              type="button"
              className={`triage-label kind-${labelKind(label)}`}
              title={filter === label ? 'フィルター解除' : `「${label}」で絞り込み`}
              onClick={(e) => {
                e.stopPropagation();
                onFilter(filter === label ? null : (label as MailFilter));
              }}
            >
              {label}
            </button>
          )}
          {hasSummary && (
            <span className="triage-has-summary" title="要約あり">
              ✦ 要約あり
            </span>
          )}
          {date && <span className="triage-date">{date}</span>}
        </div>
        <div className="triage-title" title={mail.subject}>
          {mail.subject || '(件名なし)'}
        </div>
        {mail.snippet && <div className="triage-snippet">{mail.snippet}</div>}
      </div>
      <div className="triage-actions">
        {busy ? (
          <span className="gmail-busy">
            <span className="plugin-spinner" aria-hidden />
            対応中…
          </span>
        ) : (
          <>
            {!hasBody && (
              <Button size="sm" disabled={bodyRequested} title="このメールの本文を取得 (既読候補/削除候補は既定で未取得)" onClick={onFetchBody}>
                {bodyRequested ? '取得中…' : '⬇ 内容'}
              </Button>
            )}
            <Button size="sm" title="要約を表示" onClick={onSummary}>
              {hasSummary ? '✦ 要約' : '要約'}
            </Button>
            {mail.unread && (
              <Button
                size="sm"
                active={label === READ_CANDIDATE}
                title={label === READ_CANDIDATE ? '既読候補から外す' : '既読候補に入れる (まとめて対応で既読化)'}
                onClick={() => onToggle(READ_CANDIDATE)}
              >
                {label === READ_CANDIDATE ? '既読✓' : '既読'}
              </Button>
            )}
            <Button
              size="sm"
              active={label === TRASH_CANDIDATE}
              title={label === TRASH_CANDIDATE ? '削除候補から外す' : '削除候補に入れる (まとめて対応でゴミ箱へ)'}
              onClick={() => onToggle(TRASH_CANDIDATE)}
            >
              {label === TRASH_CANDIDATE ? '削除✓' : '削除'}
            </Button>
          </>
        )}
      </div>
    </li>
  );
}

interface DrawerProps {
  mail: GmailMail | null;
  body: string;
  bodyRequested: boolean;
  summary: FileMap;
  hasSummary: boolean;
  summaryRequested: boolean;
  chat: Record<string, unknown>[];
  suggestions: Record<string, unknown>[];
  sending: boolean;
  onClose: () => void;
  onFetchBody: () => void;
  onSummary: () => void;
  onRemoveSummary: () => void;
  onAsk: (question: string) => void;
  onSuggestion: (q: string, a: string) => void;
}

function MailDrawer(props: DrawerProps) {
  return (
    <SideDrawer item={props.mail} widthKey={GMAIL_DRAWER_KEY} className="triage-drawer gmail-drawer" onClose={props.onClose}>
      {(shown, close) => <MailDrawerBody {...props} mail={shown} onClose={close} key={shown.id} />}
    </SideDrawer>
  );
}

function MailDrawerBody({ mail, body, bodyRequested, summary, hasSummary, summaryRequested, chat, suggestions, sending, onClose, onFetchBody, onSummary, onRemoveSummary, onAsk, onSuggestion }: DrawerProps & { mail: GmailMail }) {
  const [tab, setTab] = useState<'body' | 'summary'>('body');
  const { name } = senderOf(mail.from);
  return (
    <div className="triage-drawer-body">
      <div className="triage-drawer-head">
        <span className="triage-drawer-heading">詳細</span>
        <Button
          size="sm"
          title="アシスタントに新規チャットを開く"
          onClick={() => {
            onClose();
            openAssistant();
          }}
        >
          💬 チャット
        </Button>
        <Button size="sm" title="閉じる" onClick={onClose}>
          ✕
        </Button>
      </div>
      <div className="triage-drawer-subject">
        <div className="triage-drawer-who">
          <span className="triage-primary">{name}</span>
        </div>
        <div className="triage-drawer-title">
          {mail.url ? (
            <a href={mail.url} target="_blank" rel="noopener noreferrer">
              {mail.subject || '(件名なし)'}
            </a>
          ) : (
            mail.subject || '(件名なし)'
          )}
        </div>
        {mailDateText(mail.date) && <div className="triage-date">{mailDateText(mail.date)}</div>}
      </div>
      <div className="triage-tabs" role="tablist">
        {(['body', 'summary'] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} className={`triage-tab${tab === t ? ' on' : ''}`} onClick={() => setTab(t)}>
            {t === 'body' ? '本文' : '要約'}
          </button>
        ))}
      </div>
      <div className="triage-tab-body">
        {tab === 'body' ? (
          body !== '' ? (
            <LinkedText className="gmail-body" text={body} />
          ) : bodyRequested ? (
            <div className="gmail-pending">
              <span className="plugin-spinner" aria-hidden />
              本文を取得しています…
            </div>
          ) : (
            <div className="gmail-missing">
              <p>本文は未取得です（既読候補/削除候補は取得をスキップ）。</p>
              <Button size="sm" onClick={onFetchBody}>
                ⬇ 内容取得
              </Button>
            </div>
          )
        ) : (
          <div className="triage-overview">
            {hasSummary ? (
              <div className="triage-summary">
                <h4>要約</h4>
                <LinkedText text={str(summary.summary)} />
                <Button size="sm" title="この送信者を自動要約から外し、この要約を削除します" onClick={onRemoveSummary}>
                  要約対象から削除
                </Button>
              </div>
            ) : summaryRequested ? (
              <div className="gmail-pending">
                <span className="plugin-spinner" aria-hidden />
                要約を生成しています…
              </div>
            ) : (
              <Button size="sm" onClick={onSummary}>
                ✦ 要約を生成
              </Button>
            )}
            {mail.snippet && (
              <>
                <h4>抜粋</h4>
                <LinkedText text={mail.snippet} />
              </>
            )}
          </div>
        )}
      </div>
      <DrawerChat chat={chat} suggestions={suggestions} sending={sending} heightKey={GMAIL_CHAT_KEY} about="このメール" onAsk={onAsk} onSuggestion={onSuggestion} />
    </div>
  );
}

export function GmailSettingsBar({ session }: { session: SessionRecord }) {
  const workspace = session.cwd.replace(/\/+$/, '');
  const settings = usePluginFile<Record<string, unknown>>(workspace, 'settings.json');
  const current = gmailFetchSettings(settings);
  const save = (days: number, max: number) => updateJsonObject(workspace, 'settings.json', (s) => gmailSettingsWith(s, days, max));
  return <FetchSettingsForm days={current.days} max={current.max} dayChoices={GMAIL_DAYS} maxChoices={GMAIL_MAX} save={save} />;
}
