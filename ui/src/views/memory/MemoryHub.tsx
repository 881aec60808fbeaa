// The memory hub: the notes that agents keep for every project, with the librarian to
// ask, the people graph, the auto-save rules and the user's own tabs.

import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import {
  memoryHubBuild,
  memoryHubRead,
  memoryHubScan,
  memoryHubTabDelete,
} from '../../bridge/commands/records';
import type { HubSummary, MemoryEntry, MemoryProject } from '../../bridge/types';
import { trackUiAction } from '../../stores/analytics';
import { Button, IconButton } from '../common/Button';
import { Icon } from '../common/Icon';
import { useOverlay } from '../common/Modal';
import {
  filterGroups,
  newTabId,
  nodeRadius,
  peopleGraph,
  readCustomTabs,
  stripFrontMatter,
  typeColour,
  writeCustomTabs,
  type CustomTab,
} from './memoryRules';
import { errorText, keepKeys } from './hubParts';
import { AskView } from './AskView';
import { CustomTabView } from './CustomTabView';
import { RulesView } from './RulesView';
import './memory.css';

type ViewKey = 'ask' | 'list' | 'people' | 'files' | 'rules' | `tab:${string}`;
const FIXED_VIEWS: [ViewKey, string][] = [
  ['ask', 'きく'],
  ['list', 'リスト'],
  ['people', '人間関係'],
  ['files', 'ファイル'],
  ['rules', 'ルール'],
];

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
  const box = useRef<HTMLDivElement>(null);
  const currentTab = view.startsWith('tab:') ? tabs.find((t) => `tab:${t.id}` === view) : undefined;
  // Escape closes the open entry first, else the hub; a user's tab shows no entry.
  const escape = useRef(onClose);
  escape.current = () => (opened && !currentTab ? setOpened(null) : onClose());

  useOverlay(true, () => escape.current(), { box, initialFocus: () => searchBox.current });

  const scan = () =>
    memoryHubScan().then(
      (s) => setSummary(s),
      () => setSummary(null),
    );
  useEffect(() => {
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

  return createPortal(
    <div className="modal-overlay mh-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="mh-dialog" role="dialog" aria-modal="true" aria-label="記憶ハブ" tabIndex={-1}>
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
              onEscape={() => escape.current()}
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
