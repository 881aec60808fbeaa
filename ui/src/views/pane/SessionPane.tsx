import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { sessionWrite } from '../../bridge/commands/sessions';
import { pluginIdOfPath } from '../../lib/launchArgs';
import {
  activeTabKey,
  chromePreviewActive,
  contextClass,
  dockRect,
  dockTabs,
  LAYOUT_LABELS,
  newTabKey,
  sameRect,
  splitClamp,
  viewersShown,
  type DockRect,
  type DockTab,
} from '../../lib/paneDock';
import type { SessionRecord } from '../../lib/sessionList';
import { isMasterFolder, masterScopes } from '../../lib/stage';
import { readKey, writeKey } from '../../lib/storage';
import { sessionStore } from '../../stores/sessionStore';
import { alertFailure } from '../alert/alert';
import { closeSession, restartSession } from '../launcher/launch';
import { StatusBadge } from '../sessions/StatusBadge';
import { watchStatus } from '../sessions/statusHub';
import { IconButton } from '../common/Button';
import { showPrompt } from '../common/dialogs';
import { Icon } from '../common/Icon';
import { Tabs } from '../common/Tabs';
import { View, viewBuilt, type ViewName } from '../common/View';
import { ScopeNames } from '../stage/RailList';
import { aloneInFolder } from '../stage/useStatusRecords';
import { focusTerminal } from '../terminal/terminalRegistry';
import { TerminalHost } from '../terminal/TerminalHost';
import './pane.css';

export const DOCK_REMEASURE_MS = 260;
const SCOPE_READ_MS = 1_500;
const DEV_URL_KEY = 'korvane.devPreview.lastUrl.';

export async function toggleDevPreview(id: string): Promise<void> {
  const store = sessionStore.getState();
  if (store.devPreviews[id]) {
    store.setDevPreview(id, null);
    return;
  }
  const url = readKey(DEV_URL_KEY + id) ?? (await showPrompt('Dev preview URL', 'http://localhost:3000'));
  if (!url) return;
  writeKey(DEV_URL_KEY + id, url);
  store.setDevPreview(id, { url, layout: 'split-right' });
}

const fail = (action: string) => (error: unknown) => alertFailure(action, error);

interface Props {
  session: SessionRecord;
  variant: 'main' | 'pinned';
  tile?: boolean;
  office?: boolean;
}

// Scope names of a master session: from its team, else from its status record.
function useScopes(s: SessionRecord): string[] {
  const all = useStore(sessionStore, (st) => st.sessions);
  const teamOf = useStore(sessionStore, (st) => st.teamOf);
  const master = isMasterFolder(s.cwd);
  const fromTeam = master ? masterScopes(s, all, teamOf) : [];
  const [scope, setScope] = useState<unknown>(undefined);
  const needsRecord = master && fromTeam.length === 0;
  const alone = aloneInFolder(s, all);
  useEffect(() => {
    if (!needsRecord) return;
    return watchStatus(SCOPE_READ_MS, { id: s.id, cwd: s.cwd, shared: alone }, (r) => setScope(r?.scope));
  }, [needsRecord, s.id, s.cwd, alone]);
  return fromTeam.length > 0 ? fromTeam : master ? masterScopes(s, [], {}, scope) : [];
}

// Drawn again only when its own session or role changes.
export const SessionPane = memo(function SessionPane({ session: s, variant, tile = false, office = false }: Props) {
  const id = s.id;
  const focused = useStore(sessionStore, (st) => st.focusedId === id);
  const mainId = useStore(sessionStore, (st) => st.mainId);
  const ownerId = useStore(sessionStore, (st) => st.officeViewerOwnerId);
  const pinnedIds = useStore(sessionStore, (st) => st.pinnedIds);
  const lastInput = useStore(sessionStore, (st) => st.lastInputs[id] ?? '');
  const devPreview = useStore(sessionStore, (st) => st.devPreviews[id]);
  const canvasTabs = useStore(sessionStore, (st) => st.canvasTabs[id]);
  const markdownPath = useStore(sessionStore, (st) => st.markdownPaths[id]);
  const editorPath = useStore(sessionStore, (st) => st.editorPaths[id]);
  const cicHidden = useStore(sessionStore, (st) => !!st.cicHidden[id]);
  const chosenTab = useStore(sessionStore, (st) => st.paneTab[id]);
  const layout = useStore(sessionStore, (st) => st.dockLayouts[id] ?? 'split-right');
  const collapsed = useStore(sessionStore, (st) => !!st.dockCollapsed[id]);
  const split = useStore(sessionStore, (st) => st.dockSplits[id]);
  const sliverW = useStore(sessionStore, (st) => st.termSliverWPx);
  const auxId = useStore(sessionStore, (st) => st.sessions.find((r) => r.parentId === id)?.id ?? null);
  const pluginId = pluginIdOfPath(s.cwd);
  const pluginViewMode = useStore(sessionStore, (st) => st.pluginUi[id]?.viewMode);
  const termNonce = useStore(sessionStore, (st) => (pluginId ? (st.pluginTermNonce[pluginId] ?? 0) : 0));
  const scopes = useScopes(s);
  const [agentUiOpen, setAgentUiOpen] = useState(false);
  const seenNonce = useRef(termNonce);
  useEffect(() => {
    if (termNonce !== seenNonce.current) {
      seenNonce.current = termNonce;
      sessionStore.getState().setPluginUi(id, { viewMode: 'term' });
    }
  }, [termNonce, id]);

  const shown = viewersShown({ office, ownerId, id, mainId });
  const pluginMode = pluginViewMode === 'term' || pluginViewMode === 'ui' ? pluginViewMode : pluginId ? 'ui' : 'term';
  const tabs = dockTabs({
    viewersShown: shown,
    plugin: pluginId !== null,
    pluginMode,
    devPreview,
    canvasTabs: canvasTabs ?? [],
    markdownPath,
    editorPath,
    auxId,
    agentUiOpen,
    cicActive: chromePreviewActive(s, Date.now(), cicHidden),
  }).filter((t) => viewBuilt(VIEWER_OF[t.kind]));
  const active = activeTabKey(tabs, chosenTab, devPreview?.canvasId);
  const keyText = tabs.map((t) => t.key).join('\n');
  const previousKeys = useRef<string[] | null>(null);
  const shownCanvasKey = devPreview?.canvasId ? `canvas:${devPreview.canvasId}` : null;
  useEffect(() => {
    const keys = keyText === '' ? [] : keyText.split('\n');
    const fresh = newTabKey(previousKeys.current, keys, shownCanvasKey);
    previousKeys.current = keys;
    if (fresh !== null) sessionStore.getState().setPaneTab(id, fresh);
  }, [keyText, id, shownCanvasKey]);
  const activeTab = tabs.find((t) => t.key === active);
  const activeCanvas = activeTab?.kind === 'canvas' ? (activeTab.canvasId ?? null) : null;
  const shownCanvas = devPreview?.canvasId;
  useEffect(() => {
    if (!activeCanvas || shownCanvas === activeCanvas) return;
    const store = sessionStore.getState();
    const entry = (store.canvasTabs[id] ?? []).find((c) => c.id === activeCanvas);
    if (entry) store.openCanvasTab(id, entry);
  }, [activeCanvas, shownCanvas, id]);

  const store = () => sessionStore.getState();
  const isPinned = pinnedIds.includes(id);
  const waiting = s.status === 'awaiting-input' || s.status === 'awaiting-approval';
  let pinButton: { title: string; active: boolean; act: () => void };
  if (isPinned) pinButton = { title: 'ピン留め解除 (⌘P)', active: true, act: () => store().unpin(id) };
  else if (variant === 'main' && pinnedIds.length > 0)
    pinButton = { title: 'ピン留め解除 — 別のピンがメインに上がります (⌘P)', active: true, act: () => store().unpinMain() };
  else pinButton = { title: 'ピン留め (⌘P)', active: false, act: () => store().pin(id) };

  const classes = ['session-pane', `variant-${variant}`, focused && 'is-focused', s.status === 'running' && 'is-running', tile && 'is-tile']
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={classes}
      data-session-id={id}
      onMouseDownCapture={(e) => {
        if (e.button !== 0) return;
        store().setFocused(id);
        // A docked viewer keeps the focus it takes: its fields, keys and full-screen
        // tabs would lose it to the terminal on every press.
        if (!(e.target instanceof Element && e.target.closest('.dock-body'))) focusTerminal(id);
      }}
    >
      <div className="pane-header">
        <StatusBadge status={s.status} size="md" />
        {s.usesCic && (
          <span className="pane-cic" title="Chrome (CIC) を使用中">
            CIC <Icon name="external" size={12} />
          </span>
        )}
        <span className="pane-title">
          {pluginId && <View name="PluginIcon" pluginId={pluginId} />}
          {!(isMasterFolder(s.cwd) && scopes.length > 0) && <span className="pane-label">{s.label}</span>}
          <ScopeNames label={s.label} scopes={scopes} />
          {!tile && (
            <span className="pane-cwd" title={s.cwd}>
              {s.cwd}
            </span>
          )}
          {!tile && !pluginId && <View name="BranchSwitcher" cwd={s.cwd} />}
          {s.tokens && (
            <span className="pane-tokens" title={`最後に観測された tokens: ${s.tokens}`}>
              {s.tokens} tk
            </span>
          )}
          {s.contextPct !== null && (
            <span className={`pane-ctx ${contextClass(s.contextPct)}`} title={`コンテキスト使用率: ${s.contextPct}%`}>
              {s.contextPct}% ctx
            </span>
          )}
        </span>
        <span className="pane-last-input" title={lastInput}>
          {lastInput ? `▸ ${lastInput}` : ''}
        </span>
        {!office && (
          <span className="pane-actions">
            {variant === 'main' && (
              <IconButton
                className="pa-resume"
                icon="resume"
                title="履歴 — /resume を送信して過去のセッションを選んで再開"
                onClick={() => sessionWrite(id, '/resume\r', 'system').catch(fail('履歴を開けませんでした'))}
              />
            )}
            {variant === 'main' && waiting && <IconButton className="pa-skip" icon="skip" title="スキップ (⌘.)" onClick={() => store().skip()} />}
            <IconButton
              className="pa-pin"
              icon={pinButton.active ? 'pin-off' : 'pin'}
              title={pinButton.title}
              active={pinButton.active}
              onClick={pinButton.act}
            />
            {variant === 'main' && viewBuilt('DevPreview') && (
              <IconButton
                className="pa-dev"
                icon="globe"
                title="Dev プレビュー (Web ページ)"
                active={!!devPreview}
                onClick={() => void toggleDevPreview(id)}
              />
            )}
            {variant === 'main' && viewBuilt('AgentUiView') && (
              <IconButton
                className="pa-agentui"
                icon="sparkle"
                title="UI モード — 端末ではなく korvane が描く画面で動かす (試し)"
                active={agentUiOpen}
                onClick={() => setAgentUiOpen((open) => !open)}
              />
            )}
            {variant === 'main' && (
              <IconButton
                className="pa-restart"
                icon="restart"
                title="このセッションを再起動 (claude --continue で会話継続)"
                onClick={() => restartSession(id).catch(fail('再起動に失敗しました'))}
              />
            )}
            {variant === 'main' && pinnedIds.length > 0 && (
              <IconButton className="pa-collapse" icon="compact" title="畳む (ヘッダー下の一列へ。次のピンがメインに上がります)" onClick={() => store().collapseMain()} />
            )}
            {variant === 'pinned' && (
              <IconButton className="pa-collapse" icon="compact" title="畳む (ヘッダー下の一列へ逃がす。⌥←→ の巡回からも外れる)" onClick={() => store().togglePinCollapsed(id)} />
            )}
            {/* A tile draws its own kill button in this place. */}
            {!tile && (
              <IconButton
                className="pa-kill"
                icon="close"
                variant="danger"
                title="kill"
                onClick={() => closeSession(id).catch(fail('セッションを閉じられませんでした'))}
              />
            )}
          </span>
        )}
      </div>
      <PaneBody
        id={id}
        tabs={shown || agentUiOpen ? tabs : []}
        active={active}
        layout={layout}
        collapsed={collapsed}
        split={split as { w?: number; h?: number } | undefined}
        sliverW={sliverW}
        auxId={auxId}
        tile={tile}
        terminalAway={!office && ownerId === id}
        onCloseAgentUi={() => setAgentUiOpen(false)}
      />
    </div>
  );
});

interface BodyProps {
  id: string;
  tabs: DockTab[];
  active: string | null;
  layout: string;
  collapsed: boolean;
  split: { w?: number; h?: number } | undefined;
  sliverW: number;
  auxId: string | null;
  tile: boolean;
  // The office shows this session's terminal meanwhile; the stage leaves it there.
  terminalAway?: boolean;
  onCloseAgentUi: () => void;
}

function closeTab(id: string, tab: DockTab, auxId: string | null, onCloseAgentUi: () => void): void {
  const store = sessionStore.getState();
  switch (tab.kind) {
    case 'dev':
      store.setDevPreview(id, null);
      break;
    case 'canvas':
      store.closeCanvasTab(id, tab.canvasId!);
      break;
    case 'md':
      store.setMarkdownPath(id, null);
      break;
    case 'editor':
      store.setEditorPath(id, null);
      break;
    case 'aux':
      if (auxId) closeSession(auxId).catch(fail('セッションを閉じられませんでした'));
      break;
    case 'agentui':
      onCloseAgentUi();
      break;
    case 'cic':
      store.closeCicPreview(id);
      break;
  }
}

const VIEWER_OF: Record<DockTab['kind'], ViewName> = {
  plugin: 'PluginView',
  agentui: 'AgentUiView',
  cic: 'ChromePreview',
  md: 'MarkdownViewer',
  dev: 'DevPreview',
  canvas: 'DevPreview',
  aux: 'ShellViewer',
  editor: 'EditorViewer',
};

// The viewer of the active tab, with what each kind needs.
function DockViewer({ id, tab, auxId, rect, tile }: { id: string; tab: DockTab; auxId: string | null; rect: DockRect | null; tile: boolean }) {
  const name = VIEWER_OF[tab.kind];
  const props: Record<string, unknown> = { sessionId: id, docked: true, slotRect: rect };
  if (tab.kind === 'plugin') props.tile = tile;
  if (tab.kind === 'aux') Object.assign(props, { shellId: auxId, parentId: id });
  if (tab.kind === 'md') props.path = sessionStore.getState().markdownPaths[id];
  return (
    <div className={`dock-viewer viewer-${tab.kind}`}>
      <View name={name} {...props} />
    </div>
  );
}

function useDockRect(body: React.RefObject<HTMLDivElement | null>, enabled: boolean, changeKey: string): DockRect | null {
  const [rect, setRect] = useState<DockRect | null>(null);
  useLayoutEffect(() => {
    if (!enabled) {
      setRect(null);
      return;
    }
    const el = body.current;
    if (!el) return;
    // Layout offsets, not the painted box, so a card still moving by its spring does
    // not pass a passing position on.
    const measure = () => {
      let x = 0;
      let y = 0;
      for (let at: HTMLElement | null = el; at; at = at.offsetParent as HTMLElement | null) {
        x += at.offsetLeft;
        y += at.offsetTop;
      }
      const next = dockRect(x, y, el.offsetWidth, el.offsetHeight);
      setRect((old) => (sameRect(old, next) ? old : next));
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    const container = el.closest('.session-pane') as HTMLElement | null;
    for (const target of [el, container, container?.offsetParent as HTMLElement | null]) if (target) observer?.observe(target);
    window.addEventListener('resize', measure);
    const later = setTimeout(measure, DOCK_REMEASURE_MS);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
      clearTimeout(later);
    };
  }, [body, enabled, changeKey]);
  return rect;
}

function PaneBody({ id, tabs, active, layout, collapsed, split, sliverW, auxId, tile, terminalAway = false, onCloseAgentUi }: BodyProps) {
  const body = useRef<HTMLDivElement>(null);
  const dockBody = useRef<HTMLDivElement>(null);
  const hasDock = tabs.length > 0;
  const rect = useDockRect(dockBody, hasDock && !collapsed, `${active}|${layout}|${split?.w}|${split?.h}|${collapsed}`);
  const store = () => sessionStore.getState();

  const terminal = (style: React.CSSProperties = {}) => (
    <div className="pane-terminal" style={style}>
      {!terminalAway && <TerminalHost sessionId={id} isMain />}
    </div>
  );
  if (!hasDock) return <div className="pane-body">{terminal({ flex: 1 })}</div>;

  const activeTab = tabs.find((t) => t.key === active);
  const tabBar = (
    <Tabs
      className="dock-tabs"
      items={tabs.map((t) => ({
        key: t.key,
        label: t.label,
        title: t.title,
        closeTitle: `${t.label} を閉じる`,
        onClose: t.closable ? () => closeTab(id, t, auxId, onCloseAgentUi) : undefined,
      }))}
      active={active}
      onSelect={(key) => store().setPaneTab(id, key)}
      end={
        <>
          <IconButton
            className="dock-layout"
            icon="panel-right"
            size="sm"
            title={`表示エリア: ${LAYOUT_LABELS[layout] ?? layout} (クリックで切替)`}
            onClick={() => store().cycleDockLayout(id)}
          />
          <IconButton
            className="dock-collapse"
            icon={collapsed ? 'chevron-up' : 'chevron-down'}
            size="sm"
            title={collapsed ? '開く' : '畳む (帯で残る)'}
            onClick={() => store().toggleDockCollapsed(id)}
          />
        </>
      }
    />
  );
  if (collapsed) {
    return (
      <div className="pane-body layout-collapsed">
        {terminal({ flex: 1 })}
        <div className="pane-dock collapsed">{tabBar}</div>
      </div>
    );
  }
  const dock = (style: React.CSSProperties) => (
    <div className="pane-dock" style={style}>
      {tabBar}
      <div ref={dockBody} className="dock-body" data-viewer={activeTab ? VIEWER_OF[activeTab.kind] : undefined}>
        {activeTab && <DockViewer id={id} tab={activeTab} auxId={auxId} rect={rect} tile={tile} />}
        {rect && <span hidden className="dock-rect" data-rect={`${rect.x},${rect.y},${rect.width},${rect.height}`} />}
      </div>
    </div>
  );
  const drag = (axis: 'w' | 'h') => (e: React.PointerEvent) => {
    if (e.button !== 0 || !body.current) return;
    e.preventDefault();
    const el = body.current;
    el.classList.add('resizing');
    document.body.style.cursor = axis === 'w' ? 'col-resize' : 'row-resize';
    const move = (ev: PointerEvent) => {
      const box = el.getBoundingClientRect();
      const size = axis === 'w' ? splitClamp(ev.clientX - box.left, box.width) : splitClamp(box.bottom - ev.clientY, box.height);
      store().setDockSplit(id, { [axis]: size });
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      el.classList.remove('resizing');
      document.body.style.cursor = '';
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  let content: React.ReactNode;
  switch (layout) {
    case 'split-bottom':
      content = (
        <>
          {dock({ flex: 1 })}
          <div className="dock-divider horizontal" title="ドラッグで高さを変える" onPointerDown={drag('h')} />
          {terminal(split?.h ? { height: split.h, flex: 'none' } : { height: '38%', flex: 'none' })}
        </>
      );
      break;
    case 'fullscreen':
      content = (
        <>
          {terminal({ display: 'none' })}
          {dock({ flex: 1 })}
        </>
      );
      break;
    case 'floating':
      content = (
        <>
          {terminal({ flex: 1 })}
          {dock({ position: 'absolute', right: '3%', top: '4%', width: '62%', height: '74%' })}
        </>
      );
      break;
    default:
      content = (
        <>
          {terminal({ width: split?.w ?? sliverW, flex: 'none' })}
          <div className="dock-divider vertical" title="ドラッグで幅を変える" onPointerDown={drag('w')} />
          {dock({ flex: 1 })}
        </>
      );
  }
  return (
    <div ref={body} className={`pane-body layout-${layout}`}>
      {content}
    </div>
  );
}
