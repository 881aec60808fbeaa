// The list that service plugins share: what the agent fetched, with triage labels the
// user can change, read marks, summaries made on request and a detail drawer with
// comments, the reason for the listing, the overview and a small chat about the item.

import { useEffect, useMemo, useState, type ReactNode } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { appendPluginMemory } from '../catalogue';
import { usePluginFile } from '../files';
import { chooseLabel, updateJsonObject } from '../services/workspaceJson';
import { usePluginUi, useWindowEvent } from '../hooks';
import { typePrompt } from '../typePrompt';
import { DetailDrawer } from './DetailDrawer';
import { TriageRow } from './TriageRow';
import {
  chipsFor,
  effectiveLabel,
  emptyText,
  filterName,
  isRead,
  labelsKey,
  loadMap,
  matchesFilter,
  prunedReadMap,
  readKeyOf,
  ruleKeyOf,
  saveMap,
  sortItems,
  summaryPrompt,
  toggledLabel,
  UNREAD_FILTER,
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
    void chooseLabel(workspace, ruleKeyOf(item), label, () => {
      setLabels((current) => {
        const next = { ...current, [item.id]: label };
        saveMap(labelsKey(workspace), next);
        return next;
      });
      remember(`🏷 「${item.primary}」を ${label} にした`);
    });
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
