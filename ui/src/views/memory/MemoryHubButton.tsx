// The memory hub: the top-bar button and its dialog of the notes that agents keep for
// every project, with the librarian to ask, the people graph, the auto-save rules and
// the user's own tabs.

import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import {
  memoryAsk,
  memoryHubBuild,
  memoryHubRead,
  memoryHubScan,
  memoryHubTabDelete,
  memoryHubTabRead,
  memoryHubTabWrite,
  memoryRulesApply,
  memoryRulesRead,
  memoryRulesStatus,
  memoryRulesWrite,
} from '../../bridge/commands/records';
import type { HubSummary, MemoryEntry, MemoryProject } from '../../bridge/types';
import { agentForTask } from '../../lib/agentChoice';
import { trackUiAction } from '../../stores/analytics';
import { sessionStore } from '../../stores/sessionStore';
import { Button, IconButton } from '../common/Button';
import { Icon } from '../common/Icon';
import { useOverlay } from '../common/Modal';
import { closeSession, cwdHistory, launchSession } from '../launcher/launch';
import { FRAME_LOADER_URL, LOADER_MESSAGE_TYPE } from '../plugins/protocol';
import { renderMarkdown } from '../viewers/MarkdownViewer';
import {
  answerRefs,
  defaultTabPage,
  designRequest,
  filterGroups,
  folderCandidates,
  folderLabel,
  guessFolder,
  newTabId,
  nodeRadius,
  peopleGraph,
  readCustomTabs,
  stripFrontMatter,
  tabDocument,
  typeColour,
  writeCustomTabs,
  type CustomTab,
  type FolderCandidate,
} from './memoryRules';
import './memory.css';

type ViewKey = 'ask' | 'list' | 'people' | 'files' | 'rules' | `tab:${string}`;
const FIXED_VIEWS: [ViewKey, string][] = [
  ['ask', 'きく'],
  ['list', 'リスト'],
  ['people', '人間関係'],
  ['files', 'ファイル'],
  ['rules', 'ルール'],
];

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
// Keys typed into the dialog's fields stay there: the window's shortcuts never see them.
const keepKeys = (e: React.KeyboardEvent) => e.stopPropagation();

export default function MemoryHubButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <IconButton
        className="tb-memory"
        icon="memory"
        title="記憶ハブ — プロジェクト横断の記憶を見る"
        label="記憶ハブ"
        active={open}
        onClick={() => {
          trackUiAction('memory', 'click');
          setOpen(true);
        }}
      />
      {open && <MemoryHubDialog onClose={() => setOpen(false)} />}
    </>
  );
}

interface Opened {
  entry: MemoryEntry;
  text: string | null;
}

export function MemoryHubDialog({ onClose }: { onClose: () => void }) {
  const [summary, setSummary] = useState<HubSummary | null>(null);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [opened, setOpened] = useState<Opened | null>(null);
  const [view, setView] = useState<ViewKey>('list');
  const [tabs, setTabs] = useState<CustomTab[]>(readCustomTabs);
  const [building, setBuilding] = useState(false);
  const [built, setBuilt] = useState(false);
  const searchBox = useRef<HTMLInputElement>(null);
  const openedRef = useRef(opened);
  openedRef.current = opened;

  useOverlay(true, () => (openedRef.current ? setOpened(null) : onClose()));

  const scan = () =>
    memoryHubScan().then(
      (s) => setSummary(s),
      () => setSummary(null),
    );
  useEffect(() => {
    searchBox.current?.focus();
    scan().finally(() => setLoading(false));
  }, []);

  const groups = useMemo(() => filterGroups(summary, search), [summary, search]);

  const openEntry = (entry: MemoryEntry) => {
    setOpened({ entry, text: null });
    memoryHubRead(entry.path).then(
      (text) => setOpened((o) => (o?.entry === entry ? { entry, text } : o)),
      (e) => setOpened((o) => (o?.entry === entry ? { entry, text: errorText(e) } : o)),
    );
  };

  const saveTabs = (next: CustomTab[]) => {
    setTabs(next);
    writeCustomTabs(next);
  };
  const addTab = () => {
    const tab = { id: newTabId(), name: `タブ ${tabs.length + 1}` };
    saveTabs([...tabs, tab]);
    setView(`tab:${tab.id}`);
    trackUiAction('memory', 'click');
  };

  const build = async () => {
    setBuilding(true);
    try {
      await memoryHubBuild();
      await scan();
      setBuilding(false);
      setBuilt(true);
      setTimeout(() => setBuilt(false), 2_600);
    } catch {
      setBuilding(false);
    }
  };

  const shared = summary?.global.entries.length ?? 0;
  const currentTab = view.startsWith('tab:') ? tabs.find((t) => `tab:${t.id}` === view) : undefined;

  return createPortal(
    <div className="modal-overlay mh-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="mh-dialog" role="dialog" aria-modal="true" aria-label="記憶ハブ">
        <div className="mh-head">
          <div className="mh-title">
            <Icon name="memory" size={18} />
            <strong>記憶ハブ</strong>
            {summary && (
              <span className="mh-count">
                {summary.total} 件 · 共有 {shared} · プロジェクト {summary.project_count}
              </span>
            )}
          </div>
          <div className="mh-views" role="tablist">
            {FIXED_VIEWS.map(([key, label]) => (
              <button key={key} role="tab" className={`mh-view-tab${view === key ? ' active' : ''}`} aria-selected={view === key} onClick={() => setView(key)}>
                {label}
              </button>
            ))}
            {tabs.map((t) => (
              <button
                key={t.id}
                role="tab"
                className={`mh-view-tab custom${view === `tab:${t.id}` ? ' active' : ''}`}
                aria-selected={view === `tab:${t.id}`}
                onClick={() => setView(`tab:${t.id}`)}
              >
                {t.name || '無題'}
              </button>
            ))}
            <IconButton className="mh-add-tab" icon="plus" size="sm" title="自作タブを追加" onClick={addTab} />
          </div>
          <input
            ref={searchBox}
            className="input mh-search"
            placeholder="記憶を検索…"
            value={search}
            spellCheck={false}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={keepKeys}
          />
          <Button className="mh-build" size="sm" disabled={building} title="全記憶を分析して HUB.md (横断レジストリ) を生成/更新" onClick={build}>
            {building ? '生成中…' : built ? '生成しました ✓' : 'HUB.md を生成'}
          </Button>
          <IconButton className="mh-close" icon="close" title="閉じる (Esc)" onClick={onClose} />
        </div>
        <div className="mh-body">
          {currentTab ? (
            <CustomTabView
              key={currentTab.id}
              tab={currentTab}
              summary={summary}
              onRename={(name) => saveTabs(tabs.map((t) => (t.id === currentTab.id ? { ...t, name } : t)))}
              onDelete={() => {
                saveTabs(tabs.filter((t) => t.id !== currentTab.id));
                memoryHubTabDelete(currentTab.id).catch(() => {});
                setView('list');
              }}
            />
          ) : (
            <>
              <div className="mh-main">
                {view === 'ask' && <AskView groups={groups} summary={summary} onOpen={openEntry} />}
                {(view === 'list' || view === 'files') && (
                  <EntryList groups={groups} loading={loading} searching={search.trim() !== ''} opened={opened?.entry ?? null} onOpen={openEntry} />
                )}
                {view === 'people' && <PeopleView groups={groups} loading={loading} opened={opened?.entry ?? null} onOpen={openEntry} />}
                {view === 'rules' && <RulesView />}
              </div>
              <DetailPane opened={opened} raw={view === 'files'} />
            </>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}

function TypeDot({ type }: { type: string }) {
  return <span className="mh-dot" style={{ background: typeColour(type) }} title={type} />;
}

function EntryList({
  groups,
  loading,
  searching,
  opened,
  onOpen,
}: {
  groups: MemoryProject[];
  loading: boolean;
  searching: boolean;
  opened: MemoryEntry | null;
  onOpen: (e: MemoryEntry) => void;
}) {
  if (loading) return <p className="mh-empty">記憶を分析しています…</p>;
  if (groups.length === 0) return <p className="mh-empty">{searching ? '一致する記憶がありません' : '記憶がまだありません'}</p>;
  return (
    <div className="mh-list">
      {groups.map((g) => (
        <section key={g.key} className="mh-group">
          <div className="mh-group-head">
            {g.key === 'global' && <Icon name="globe" size={14} />}
            <strong>{g.label}</strong>
            <span className="mh-group-count">{g.entries.length}</span>
            <span className="mh-group-path" title={g.path}>
              {g.path}
            </span>
          </div>
          {g.entries.map((e) => (
            <button key={e.path} className={`mh-entry${opened?.path === e.path ? ' active' : ''}`} onClick={() => onOpen(e)}>
              <TypeDot type={e.type_} />
              <span className="mh-entry-text">
                <span className="mh-entry-name">
                  {e.name}
                  {e.tag && <span className="mh-chip">{e.tag}</span>}
                </span>
                <span className="mh-entry-desc">{e.description}</span>
              </span>
              {e.links.length > 0 && (
                <span className="mh-links" title={`${e.links.length} 件と関連`}>
                  <Icon name="link" size={12} />
                  {e.links.length}
                </span>
              )}
            </button>
          ))}
        </section>
      ))}
    </div>
  );
}

function DetailPane({ opened, raw }: { opened: Opened | null; raw: boolean }) {
  if (!opened) return <aside className="mh-detail mh-detail-empty">記憶を選ぶと中身がここに出ます</aside>;
  const { entry, text } = opened;
  return (
    <aside className="mh-detail">
      <div className="mh-detail-head">
        <span className="mh-type" style={{ color: typeColour(entry.type_) }}>
          {entry.type_}
        </span>
        <strong className="mh-detail-name">{entry.name}</strong>
        {entry.tag && <span className="mh-chip">{entry.tag}</span>}
      </div>
      {entry.description && <p className="mh-detail-desc">{entry.description}</p>}
      {entry.links.length > 0 && <p className="mh-detail-links">関連: {entry.links.map((l) => `[[${l}]]`).join('  ')}</p>}
      <pre className="mh-content">{text === null ? '' : raw ? text : stripFrontMatter(text)}</pre>
      <div className="mh-detail-path">{entry.path}</div>
    </aside>
  );
}

function PeopleView({ groups, loading, opened, onOpen }: { groups: MemoryProject[]; loading: boolean; opened: MemoryEntry | null; onOpen: (e: MemoryEntry) => void }) {
  const graph = useMemo(() => peopleGraph(groups), [groups]);
  if (loading) return <p className="mh-empty">記憶を分析しています…</p>;
  if (graph.nodes.length === 0)
    return <p className="mh-empty">人物の記憶 (type: person) がまだありません。人を覚えると、ここに人間関係が育ちます。</p>;
  const { box } = graph;
  return (
    // Never drawn larger than life: a graph of a few people stays at reading size.
    <div className="mh-graph-wrap">
      <svg className="mh-graph" viewBox={`${box.x} ${box.y} ${box.w} ${box.h}`} preserveAspectRatio="xMidYMid meet" style={{ maxWidth: box.w, maxHeight: box.h }}>
        {graph.edges.map((e, i) => (
          <line key={i} className="mh-edge" x1={graph.nodes[e.from].x} y1={graph.nodes[e.from].y} x2={graph.nodes[e.to].x} y2={graph.nodes[e.to].y} />
        ))}
        {graph.nodes.map((n) => {
          const r = nodeRadius(n.degree);
          return (
            <g
              key={n.entry.path}
              className={`mh-node${opened?.path === n.entry.path ? ' active' : ''}`}
              transform={`translate(${n.x} ${n.y})`}
              onClick={() => onOpen(n.entry)}
            >
              <circle r={r} fill={typeColour(n.entry.type_)} />
              <text x={r + 4} y={3.5}>
                {n.entry.name}
              </text>
            </g>
          );
        })}
      </svg>
    </div>
  );
}

// ---- the librarian ----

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

function AskView({ groups, summary, onOpen }: { groups: MemoryProject[]; summary: HubSummary | null; onOpen: (e: MemoryEntry) => void }) {
  const [messages, setMessages] = useState<LibrarianMessage[]>([]);
  const [input, setInput] = useState('');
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

function RulesView() {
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

function CustomTabView({ tab, summary, onRename, onDelete }: { tab: CustomTab; summary: HubSummary | null; onRename: (name: string) => void; onDelete: () => void }) {
  const [page, setPage] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const [request, setRequest] = useState('');
  const [working, setWorking] = useState(false);
  const [message, setMessage] = useState('');
  const conversation = useRef<string | null>(null);
  // The page runs in the plugin pages' loader document, under its own policy (inline
  // script, no network, no frames) rather than the window's, which would block the
  // page's scripts; sandboxed without our origin, it has no way to the window's commands.
  const frame = useRef<HTMLIFrameElement>(null);
  const doc = useMemo(() => (page === null ? null : tabDocument(summary, page)), [summary, page]);
  const offer = () => {
    if (doc !== null) frame.current?.contentWindow?.postMessage({ type: LOADER_MESSAGE_TYPE, html: doc }, '*');
  };
  // New notes reach a shown page by loading it again with them.
  const shownSummary = useRef(summary);
  useEffect(() => {
    if (shownSummary.current === summary) return;
    shownSummary.current = summary;
    setGeneration((g) => g + 1);
  }, [summary]);

  const read = async (fallback: boolean) => {
    let text = '';
    try {
      text = await memoryHubTabRead(tab.id);
    } catch {
      text = '';
    }
    if (text.trim()) {
      setPage(text);
    } else if (fallback) {
      const initial = defaultTabPage(tab.name);
      setPage(initial);
      memoryHubTabWrite(tab.id, initial).catch(() => {});
    }
    setGeneration((g) => g + 1);
  };
  useEffect(() => {
    void read(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once per tab (keyed by id)
  }, []);

  const design = async () => {
    const text = request.trim();
    if (!text || working) return;
    setWorking(true);
    setMessage('');
    try {
      const path = String(await memoryHubTabWrite(tab.id, page ?? defaultTabPage(tab.name)));
      const answer = await memoryAsk(designRequest(path, text), conversation.current);
      if (answer.session_id) conversation.current = answer.session_id;
      if (answer.is_error) setMessage(answer.answer || '生成に失敗しました');
      setRequest('');
      await read(false);
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="mh-tab">
      <div className="mh-tab-bar">
        <input className="input" aria-label="タブ名" spellCheck={false} value={tab.name} onChange={(e) => onRename(e.target.value)} onKeyDown={keepKeys} />
        <Button size="sm" icon="refresh" onClick={() => void read(false)}>
          再読み込み
        </Button>
        <Button size="sm" variant="danger" title="このタブを削除" onClick={onDelete}>
          削除
        </Button>
      </div>
      {page === null ? (
        <div className="mh-tab-frame" />
      ) : (
        <iframe key={generation} ref={frame} className="mh-tab-frame" title="自作タブ" sandbox="allow-scripts" src={FRAME_LOADER_URL} onLoad={offer} />
      )}
      <div className="mh-tab-request">
        <input
          className="input"
          placeholder="このタブのデザインを依頼（例: 記憶の種類を円グラフで、プロジェクト別に一覧…）"
          value={request}
          disabled={working}
          onChange={(e) => setRequest(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) void design();
          }}
        />
        <Button variant="primary" disabled={working || !request.trim()} onClick={() => void design()}>
          {working ? '作成中…' : '依頼'}
        </Button>
      </div>
      {message && <div className="mh-error">{message}</div>}
    </div>
  );
}
