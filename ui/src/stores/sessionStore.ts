// The one observable store of the open sessions and the window's layout. Views read
// slices and change it only through these operations; it calls no back-end command.

import { createStore } from 'zustand/vanilla';
import { readJson, readKey, writeKey } from '../lib/storage';
import {
  clampInt,
  clampRailFont,
  SLIVER_DEFAULT_HEIGHT,
  SLIVER_DEFAULT_WIDTH,
  teamLinkAllowed,
  teamParentOf,
  type SessionRecord,
} from '../lib/sessionList';
import type { SessionStatus, WatchEntry } from '../bridge/types';
import { awaitingOps, type AwaitingOps } from './awaitingOps';
import { paneOps, type PaneOps } from './paneOps';
import { type Map_, type SessionFields, without, withEntry, withoutItem, withoutMember } from './sessionFields';
import { teamOps, type TeamOps } from './teamOps';

export const KEYS = {
  collapsedPins: 'korvane.collapsedPins.v1',
  termSliverPx: 'korvane.termSliverPx.v1',
  termSliverWPx: 'korvane.termSliverWPx.v1',
  followMode: 'korvane.followMode.v1',
  fileTreeOpen: 'korvane.fileTreeOpen.v1',
  railOpen: 'korvane.railOpen.v1',
  railFontPx: 'korvane.railFontPx.v1',
  fileTreeWidth: 'korvane.fileTreeWidth.v1',
  pinColWidth: 'korvane.pinColWidth.v1',
} as const;

// The per-session maps that `remove` clears; the others outlive the session.
const CLEARED_ON_REMOVE = [
  'lastInputs',
  'statusSince',
  'drafts',
  'chromeWindowIds',
  'chromeTabBindings',
  'markdownPaths',
  'markdownLayouts',
  'terminalViewerLayouts',
  'editorPaths',
  'editorLayouts',
  'cicLayouts',
  'cicHidden',
  'devPreviews',
  'canvasTabs',
  'mainAt',
  'paneTab',
  'dockLayouts',
  'dockCollapsed',
  'dockSplits',
] as const;

const flag = (key: string) => readKey(key) === '1';
const writeFlag = (key: string, on: boolean) => writeKey(key, on ? '1' : '0');
const storedNumber = (key: string): number | null => {
  const text = readKey(key);
  if (text === null || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
};

export function loadLayout() {
  const pins = readJson(KEYS.collapsedPins, []);
  const sliver = (key: string, fallback: number) => {
    const n = storedNumber(key);
    return n !== null && n > 0 ? n : fallback;
  };
  const fileTree = storedNumber(KEYS.fileTreeWidth);
  const pinCol = storedNumber(KEYS.pinColWidth);
  return {
    collapsedPinIds: Array.isArray(pins) ? pins.filter((v): v is string => typeof v === 'string') : [],
    termSliverPx: sliver(KEYS.termSliverPx, SLIVER_DEFAULT_HEIGHT),
    termSliverWPx: sliver(KEYS.termSliverWPx, SLIVER_DEFAULT_WIDTH),
    followMode: flag(KEYS.followMode),
    fileTreeOpen: flag(KEYS.fileTreeOpen),
    railOpen: readKey(KEYS.railOpen) === null ? true : flag(KEYS.railOpen),
    railFontPx: clampRailFont(storedNumber(KEYS.railFontPx)),
    fileTreeWidth: fileTree !== null && fileTree >= 160 ? Math.min(560, fileTree) : 240,
    pinColWidth: pinCol !== null && pinCol >= 260 ? Math.min(900, pinCol) : 0,
  };
}

function initialFields(): SessionFields {
  return {
    sessions: [],
    mainId: null,
    focusedId: null,
    pinnedIds: [],
    skippedIds: new Set(),
    stayIds: new Set(),
    stayOrder: [],
    teamOf: {},
    grouping: false,
    groupSelection: new Set(),
    mainAt: {},
    statusSince: {},
    lastInputs: {},
    drafts: {},
    watches: [],
    paneTab: {},
    dockLayouts: {},
    dockCollapsed: {},
    dockSplits: {},
    markdownPaths: {},
    markdownLayouts: {},
    editorPaths: {},
    editorLayouts: {},
    terminalViewerLayouts: {},
    cicLayouts: {},
    cicHidden: {},
    chromeWindowIds: {},
    chromeTabBindings: {},
    devPreviews: {},
    canvasTabs: {},
    canvasByConv: {},
    viewerCollapsed: {},
    browserCovers: {},
    officeViewerOwnerId: null,
    overlayCount: 0,
    overlayDetected: false,
    viewMode: 'main',
    autoTiled: false,
    railAlertsOnly: false,
    drawerMode: null,
    drawerWidth: 380,
    railWidth: 280,
    pluginTermNonce: {},
    pluginUi: {},
    ...loadLayout(),
  };
}

export interface SessionOps extends PaneOps, AwaitingOps, TeamOps {
  add(record: SessionRecord): void;
  hydrate(records: SessionRecord[]): void;
  remove(id: string): void;
  setStatus(
    id: string,
    status: SessionStatus,
    exitCode: number | null,
    usesCic?: boolean,
    tokens?: string | null,
    contextPct?: number | null,
    cicTabId?: string | null,
    lastCicAtMs?: number | null,
    inputOrigin?: SessionRecord['inputOrigin'],
    approvalTool?: string | null,
  ): void;
  setMain(id: string | null): void;
  pin(id: string): void;
  unpin(id: string): void;
  togglePinCollapsed(id: string): void;
  isPinned(id: string): boolean;
  collapseMain(): void;
  unpinMain(): void;
  swapMainWithPin(id: string): void;
  setFocused(id: string | null): void;

  setViewMode(mode: 'main' | 'tile'): void;
  toggleViewMode(): void;
  setAutoTile(on: boolean): void;
  setFollowMode(on: boolean): void;
  toggleFollowMode(): void;
  setFileTreeOpen(on: boolean): void;
  toggleFileTree(): void;
  setRailOpen(on: boolean): void;
  toggleRail(): void;
  setRailFontPx(px: number): void;
  stepRailFontPx(steps: number): void;
  setRailAlertsOnly(on: boolean): void;
  toggleDrawer(mode?: string): void;
  setDrawerMode(mode: string | null): void;
  setDrawerWidth(px: number): void;
  setFileTreeWidth(px: number): void;
  setPinColWidth(px: number): void;
  pushOverlay(): void;
  popOverlay(): void;
  setOverlayDetected(flag: boolean): void;

  setOfficeViewerOwner(id: string | null): void;
  setWatches(list: WatchEntry[]): void;
}

export type SessionState = SessionFields & SessionOps;

type StateChange = {
  status: SessionStatus;
  exitCode: number | null;
  usesCic?: boolean;
  tokens?: string | null;
  contextPct?: number | null;
  cicTabId?: string | null;
  lastCicAtMs?: number | null;
  inputOrigin?: SessionRecord['inputOrigin'];
  approvalTool?: string | null;
};

// A record with a state change applied; what the change leaves out stays as it was.
function withState(old: SessionRecord, c: StateChange): SessionRecord {
  return {
    ...old,
    status: c.status,
    exitCode: c.exitCode,
    usesCic: old.usesCic || !!c.usesCic,
    cicTabId: c.cicTabId ?? old.cicTabId,
    lastCicAtMs: c.lastCicAtMs ?? old.lastCicAtMs,
    tokens: c.tokens ?? old.tokens,
    contextPct: c.contextPct ?? old.contextPct,
    inputOrigin: c.inputOrigin ?? old.inputOrigin,
    approvalTool: c.approvalTool ?? (c.status === 'awaiting-approval' ? old.approvalTool : null),
  };
}

// Changes of sessions not added yet, in order, by session, the most recently changed
// last; hidden helpers are never added, so only a few sessions and changes are kept.
const EARLY_STATES = 32;

export function createSessionStore() {
  const early = new Map<string, StateChange[]>();
  return createStore<SessionState>()((set, get) => {
    const now = () => Date.now();
    // Writes the collapsed-pin key only when the list really changed.
    const pinsChanged = (before: string[], after: string[]) => {
      if (before !== after) writeKey(KEYS.collapsedPins, JSON.stringify(after));
    };
    const isChild = (r: SessionRecord) => !!r.parentId || !!r.spawnedBy;
    const firstFree = (s: SessionFields, except: string | null) =>
      s.sessions.find((x) => !x.parentId && x.id !== except && !s.pinnedIds.includes(x.id))?.id ?? null;

    return {
      ...initialFields(),

      add(record) {
        for (const change of early.get(record.id) ?? []) record = withState(record, change);
        early.delete(record.id);
        set((s) => {
          const t = now();
          const child = isChild(record);
          let mainAt = s.mainAt;
          if (!child && s.mainId !== null) mainAt = withEntry(mainAt, s.mainId, t);
          return {
            skippedIds: withoutMember(s.skippedIds, record.id),
            mainAt,
            sessions: [...s.sessions, record],
            statusSince: withEntry(s.statusSince, record.id, t),
            ...(child ? {} : { mainId: record.id, focusedId: record.id }),
          };
        });
      },

      hydrate(records) {
        const s = get();
        const known = new Set(s.sessions.map((r) => r.id));
        // The back end lists its sessions in no set order; the page keeps creation order,
        // so the main session after a reload is the oldest one, as before it.
        const fresh = records
          .filter((r) => r.label !== '__chat_helper__' && !known.has(r.id))
          .sort((a, b) => a.createdAt - b.createdAt);
        // Listed sessions take the list's state; what was kept for them is dropped.
        for (const r of records) early.delete(r.id);
        if (fresh.length === 0) return;
        const t = now();
        const sessions = [...s.sessions, ...fresh];
        const statusSince = { ...s.statusSince };
        for (const r of fresh) statusSince[r.id] ??= t;
        const ids = new Set(sessions.map((r) => r.id));
        const teamOf = { ...s.teamOf };
        for (const r of fresh) {
          const parent = r.spawnedBy;
          if (!parent || parent === r.id || !ids.has(parent)) continue;
          if (teamParentOf(r.id, teamOf, ids) !== null) continue;
          if (teamLinkAllowed(r.id, parent, teamOf)) teamOf[r.id] = parent;
        }
        const mainId =
          s.mainId !== null && ids.has(s.mainId) ? s.mainId : (sessions.find((r) => !r.parentId)?.id ?? null);
        set({ sessions, statusSince, teamOf, mainId, focusedId: s.focusedId ?? mainId });
      },

      remove(id) {
        set((s) => {
          const next: Partial<SessionFields> = {
            sessions: s.sessions.filter((r) => r.id !== id),
            pinnedIds: withoutItem(s.pinnedIds, id),
            collapsedPinIds: withoutItem(s.collapsedPinIds, id),
            skippedIds: withoutMember(s.skippedIds, id),
            stayIds: withoutMember(s.stayIds, id),
            stayOrder: withoutItem(s.stayOrder, id),
          };
          for (const field of CLEARED_ON_REMOVE) (next as any)[field] = without(s[field] as Map_<unknown>, id);
          pinsChanged(s.collapsedPinIds, next.collapsedPinIds!);
          const after = { ...s, ...next } as SessionFields;
          if (s.mainId === id) {
            const newMain = firstFree(after, null);
            next.mainId = newMain;
            if (newMain !== null) next.mainAt = without(next.mainAt!, newMain);
          }
          if (s.focusedId === id) {
            const main = s.mainId === id ? next.mainId : s.mainId;
            next.focusedId = main ?? next.pinnedIds![0] ?? null;
          }
          return next;
        });
      },

      setStatus(id, status, exitCode, usesCic, tokens, contextPct, cicTabId, lastCicAtMs, inputOrigin, approvalTool) {
        const state: StateChange = { status, exitCode, usesCic, tokens, contextPct, cicTabId, lastCicAtMs, inputOrigin, approvalTool };
        set((s) => {
          const next: Partial<SessionFields> = {};
          if (status === 'running' || status === 'starting') {
            if (id in s.drafts) next.drafts = without(s.drafts, id);
          }
          const old = s.sessions.find((r) => r.id === id);
          if (!old) {
            // A session's first change can come before the page has added it: kept for
            // its add, or it would show its old status until the next change.
            const kept = early.get(id) ?? [];
            early.delete(id);
            early.set(id, [...kept.slice(-7), state]);
            if (early.size > EARLY_STATES) early.delete(early.keys().next().value!);
            return next;
          }
          if (old.status !== status) next.statusSince = withEntry(s.statusSince, id, now());
          next.sessions = s.sessions.map((r) => (r.id === id ? withState(old, state) : r));
          return next;
        });
      },

      setMain(id) {
        set((s) => {
          if (id === null) return { mainId: null };
          if (id === s.mainId) return {};
          const collapsedPinIds = withoutItem(s.collapsedPinIds, id);
          pinsChanged(s.collapsedPinIds, collapsedPinIds);
          let mainAt = s.mainAt;
          if (s.mainId !== null) mainAt = withEntry(mainAt, s.mainId, now());
          return {
            pinnedIds: withoutItem(s.pinnedIds, id),
            collapsedPinIds,
            skippedIds: withoutMember(s.skippedIds, id),
            mainAt: without(mainAt, id),
            mainId: id,
            focusedId: id,
          };
        });
      },

      pin(id) {
        set((s) => {
          if (s.pinnedIds.includes(id)) return {};
          const pinnedIds = [...s.pinnedIds, id];
          const next: Partial<SessionFields> = { pinnedIds, focusedId: id };
          if (s.mainId === id) next.mainId = firstFree({ ...s, pinnedIds }, id);
          return next;
        });
      },

      unpin(id) {
        set((s) => {
          const collapsedPinIds = withoutItem(s.collapsedPinIds, id);
          pinsChanged(s.collapsedPinIds, collapsedPinIds);
          return { pinnedIds: withoutItem(s.pinnedIds, id), collapsedPinIds };
        });
      },

      togglePinCollapsed(id) {
        set((s) => {
          const collapsedPinIds = s.collapsedPinIds.includes(id)
            ? withoutItem(s.collapsedPinIds, id)
            : [...s.collapsedPinIds, id];
          pinsChanged(s.collapsedPinIds, collapsedPinIds);
          return { collapsedPinIds };
        });
      },
      isPinned: (id) => get().pinnedIds.includes(id),

      collapseMain() {
        set((s) => {
          const old = s.mainId;
          if (old === null) return {};
          const open = s.pinnedIds.find((p) => !s.collapsedPinIds.includes(p));
          let pinnedIds: string[];
          let newMain: string;
          if (open !== undefined) {
            newMain = open;
            pinnedIds = s.pinnedIds.map((p) => (p === open ? old : p));
          } else {
            const free = s.sessions.find((r) => !r.parentId && r.id !== old && !s.pinnedIds.includes(r.id));
            if (!free) return {};
            newMain = free.id;
            pinnedIds = [...s.pinnedIds, old];
          }
          const collapsedPinIds = [...withoutItem(s.collapsedPinIds, old), old];
          pinsChanged(s.collapsedPinIds, collapsedPinIds);
          return { mainId: newMain, focusedId: newMain, pinnedIds, collapsedPinIds };
        });
      },

      unpinMain() {
        set((s) => {
          if (s.mainId === null || s.pinnedIds.length === 0) return {};
          const chosen = s.pinnedIds.find((p) => !s.collapsedPinIds.includes(p)) ?? s.pinnedIds[0];
          const collapsedPinIds = withoutItem(s.collapsedPinIds, chosen);
          pinsChanged(s.collapsedPinIds, collapsedPinIds);
          return { mainId: chosen, focusedId: chosen, pinnedIds: withoutItem(s.pinnedIds, chosen), collapsedPinIds };
        });
      },

      swapMainWithPin(id) {
        set((s) => {
          if (!s.pinnedIds.includes(id) || s.mainId === id) return {};
          const collapsedPinIds = withoutItem(s.collapsedPinIds, id);
          pinsChanged(s.collapsedPinIds, collapsedPinIds);
          const old = s.mainId;
          const pinnedIds = old === null ? withoutItem(s.pinnedIds, id) : s.pinnedIds.map((p) => (p === id ? old : p));
          return { collapsedPinIds, pinnedIds, mainId: id, focusedId: id };
        });
      },

      setFocused: (id) => set((s) => (s.focusedId === id ? {} : { focusedId: id })),

      setViewMode: (mode) => set({ viewMode: mode, autoTiled: false }),
      toggleViewMode: () => set((s) => ({ viewMode: s.viewMode === 'main' ? 'tile' : 'main', autoTiled: false })),
      setAutoTile: (on) => set({ viewMode: on ? 'tile' : 'main', autoTiled: on }),
      setFollowMode(on) {
        writeFlag(KEYS.followMode, on);
        set({ followMode: on });
      },
      toggleFollowMode: () => get().setFollowMode(!get().followMode),
      setFileTreeOpen(on) {
        writeFlag(KEYS.fileTreeOpen, on);
        set({ fileTreeOpen: on });
      },
      toggleFileTree: () => get().setFileTreeOpen(!get().fileTreeOpen),
      setRailOpen(on) {
        writeFlag(KEYS.railOpen, on);
        set({ railOpen: on });
      },
      toggleRail: () => get().setRailOpen(!get().railOpen),
      setRailFontPx(px) {
        const railFontPx = clampRailFont(px);
        writeKey(KEYS.railFontPx, String(railFontPx));
        set({ railFontPx });
      },
      stepRailFontPx(steps) {
        const current = clampRailFont(get().railFontPx);
        const next = clampRailFont(current + steps);
        if (next !== get().railFontPx) get().setRailFontPx(next);
      },
      setRailAlertsOnly: (on) => set({ railAlertsOnly: on }),
      toggleDrawer: (mode = 'shortcuts') => set((s) => ({ drawerMode: s.drawerMode === mode ? null : mode })),
      setDrawerMode: (mode) => set({ drawerMode: mode }),
      setDrawerWidth: (px) => set({ drawerWidth: clampInt(px, 240, 800) }),
      setFileTreeWidth(px) {
        const fileTreeWidth = clampInt(px, 160, 560);
        writeKey(KEYS.fileTreeWidth, String(fileTreeWidth));
        set({ fileTreeWidth });
      },
      setPinColWidth(px) {
        const pinColWidth = clampInt(px, 260, 900);
        writeKey(KEYS.pinColWidth, String(pinColWidth));
        set({ pinColWidth });
      },
      pushOverlay: () => set((s) => ({ overlayCount: s.overlayCount + 1 })),
      setOfficeViewerOwner: (id) => {
        if (get().officeViewerOwnerId !== id) set({ officeViewerOwnerId: id });
      },
      popOverlay: () => set((s) => ({ overlayCount: Math.max(0, s.overlayCount - 1) })),
      setOverlayDetected: (f) => set((s) => (s.overlayDetected === f ? {} : { overlayDetected: f })),
      setWatches: (list) => set({ watches: list }),

      ...paneOps(set),
      ...awaitingOps(set, get),
      ...teamOps(set),
    };
  });
}

export const sessionStore = createSessionStore();
