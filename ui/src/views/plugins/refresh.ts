// Automatic refresh of plugin data: the interval the user chose per plugin, the time the
// next refresh is due, and the loop that types the refresh prompt into a plugin's
// session once it is due and the agent waits for input. The page never fetches plugin
// data itself; it only asks the agent.

import { pluginIdOfPath } from '../../lib/launchArgs';
import type { SessionRecord } from '../../lib/sessionList';
import { readKey, writeKey } from '../../lib/storage';

export const REFRESH_CHOICES: Array<{ label: string; minutes: number }> = [
  { label: '自動更新オフ', minutes: 0 },
  { label: '5分ごと', minutes: 5 },
  { label: '15分ごと', minutes: 15 },
  { label: '30分ごと', minutes: 30 },
  { label: '60分ごと', minutes: 60 },
  { label: '3時間ごと', minutes: 180 },
  { label: '6時間ごと', minutes: 360 },
  { label: '12時間ごと', minutes: 720 },
  { label: '1日ごと', minutes: 1440 },
];

export const intervalKey = (pluginId: string) => `korvane.plugin.refresh.${pluginId}.v1`;
export const dueKey = (pluginId: string) => `korvane.plugin.nextRefresh.${pluginId}.v1`;
export const REFRESH_INTERVAL_EVENT = 'korvane:refresh-interval';

function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // ignored, as every storage failure
  }
}

const positive = (text: string | null): number | null => {
  if (text === null || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
};

// The chosen interval in ms; 0 is off.
export const readInterval = (pluginId: string) => positive(readKey(intervalKey(pluginId))) ?? 0;
export const readDue = (pluginId: string) => positive(readKey(dueKey(pluginId)));
export const writeDue = (pluginId: string, at: number) => writeKey(dueKey(pluginId), String(at));

// Stores the interval and the first due time, and tells every countdown of the plugin.
export function chooseInterval(pluginId: string, ms: number, now: number = Date.now()): void {
  if (ms > 0) {
    writeKey(intervalKey(pluginId), String(ms));
    writeDue(pluginId, now + ms);
  } else {
    removeKey(intervalKey(pluginId));
    removeKey(dueKey(pluginId));
  }
  window.dispatchEvent(new CustomEvent(REFRESH_INTERVAL_EVENT, { detail: { pluginId, ms } }));
}

export const STOP_LOOP_PROMPT = '自動更新の /loop を実行中なら停止してください（これ以上の定期実行は不要です）。';

export function countdownText(dueAt: number, now: number): string {
  const left = dueAt - now;
  if (left <= 0) return 'まもなく更新';
  if (left < 60_000) return `次回更新まで ${Math.ceil(left / 1000)}秒`;
  return `次回更新まで ${Math.ceil(left / 60_000)}分`;
}

// How long the countdown's label may rest before it reads the clock again.
export const countdownTick = (dueAt: number, now: number) => (dueAt - now <= 90_000 ? 1000 : 15_000);

export const USER_AUTO_REFRESH_PROMPT =
  'CLAUDE.md と ./memory.md に従いデータを取得し直し、state.json (とあれば artifact.html) を更新してください。質問・選択肢は出さないこと。';

export const AUTO_REFRESH_BLOCK = [
  '',
  '【自動更新（定期実行）モード】',
  '・取得中も UI を埋めたままにすること。state.json を loading にせず、今のレポートを残したまま、完成した新しいレポートで state.json を一度に置き換える（空や途中の状態で書かないこと）。',
  '・更新前の内容と比べ、本当の変化（新着・更新・件数や要点の変化）があった時だけ korvane の notify ツール korvane.notify(title, body) でデスクトップ通知を送る。変化がなければ通知しない。',
  '・通知の body には新規/変更が何件かと、重要な 1〜2 件の要点を書く。title にはプラグイン名か対象を書く。',
].join('\n');

export const autoRefreshPrompt = (handlerPrompt: string | undefined) => `${handlerPrompt ?? USER_AUTO_REFRESH_PROMPT}\n${AUTO_REFRESH_BLOCK}`;

export const FIRST_PASS_MS = 1500;
export const PASS_GAP_MS = 3000;
export const PROMPT_QUIET_MS = 20_000;

export interface SchedulerDeps {
  sessions: () => SessionRecord[];
  now: () => number;
  // The built-in handler's refresh prompt of a plugin, if it has one.
  handlerPrompt: (pluginId: string) => Promise<string | undefined>;
  typePrompt: (sessionId: string, text: string) => Promise<void>;
}

// `RefreshScheduler`'s passes. The due time belongs to the plugin, so of several sessions
// of one plugin only the first waiting one gets the prompt; its memory of statuses and
// prompts belongs to each session.
export function createRefreshScheduler(deps: SchedulerDeps) {
  const seen = new Map<string, { status: string | undefined; promptedAt: number | null }>();
  const pass = () => {
    const now = deps.now();
    for (const s of deps.sessions()) {
      if (s.parentId) continue;
      const pluginId = pluginIdOfPath(s.cwd);
      if (pluginId === null) continue;
      const interval = readInterval(pluginId);
      if (interval === 0) {
        seen.delete(s.id);
        continue;
      }
      const memory = seen.get(s.id) ?? { status: undefined, promptedAt: null };
      seen.set(s.id, memory);
      const last = memory.status;
      memory.status = s.status;
      if (last === 'running' && s.status !== 'running') {
        writeDue(pluginId, now + interval);
        memory.promptedAt = null;
        continue;
      }
      if (s.status === 'running') {
        memory.promptedAt = null;
        continue;
      }
      let due = readDue(pluginId);
      if (due === null) {
        due = now + interval;
        writeDue(pluginId, due);
      }
      if (memory.promptedAt !== null && now - memory.promptedAt < PROMPT_QUIET_MS) continue;
      memory.promptedAt = null;
      if (s.status === 'awaiting-input' && now >= due) {
        memory.promptedAt = now;
        writeDue(pluginId, now + interval);
        const id = s.id;
        void deps
          .handlerPrompt(pluginId)
          .catch(() => undefined)
          .then((prompt) => deps.typePrompt(id, autoRefreshPrompt(prompt)))
          .catch(() => {});
      }
    }
  };
  return { pass };
}

// Runs the passes for the life of the page: the first after 1.5 s, each next one 3 s
// after the previous ended. Plain timers, not the poll clock: a refresh is due also
// while the window is hidden.
export function startRefreshScheduler(deps: SchedulerDeps): () => void {
  const scheduler = createRefreshScheduler(deps);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let stopped = false;
  const run = () => {
    try {
      scheduler.pass();
    } catch (error) {
      console.warn('[plugin] refresh pass failed', error);
    }
    if (!stopped) timer = setTimeout(run, PASS_GAP_MS);
  };
  timer = setTimeout(run, FIRST_PASS_MS);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}
