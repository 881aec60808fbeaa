// The task board: its compact card, the task list as a triage list, the token form of
// the connection view and the refresh prompt.

import { useMemo, useState, type FormEvent } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { Button } from '../../common/Button';
import { PluginSidebarCard, timeOfDay } from '../parts';
import { typePrompt } from '../typePrompt';
import type { PluginState } from '../types';
import { TriageListView } from '../triage/TriageListView';
import type { TriageConfig } from '../triage/rules';
import { clickUpTasks, taskCompact, taskItem } from './rules';
import '../connector/connector.css';

const env = import.meta.env;
// The service's settings page is a setting of the build.
export const taskServiceSettingsPage = `${((env.VITE_KORVANE_CLICKUP_APP_URL as string | undefined) ?? 'https://app.clickup.com').replace(/\/+$/, '')}/settings/apps`;

export const TASK_CONFIG: TriageConfig = {
  what: 'タスク',
  labels: ['対応候補', '要約候補', '掘り起こし'],
  commentsFile: 'comments.json',
  showUnread: true,
};

export const TASK_REFRESH_PROMPT = [
  'CLAUDE.md の『3. データ取得』の手順を最初から最後まで実行してください（一部だけの更新はしないこと）。',
  'まず ./settings.json・./label_rules.json・./summary_rules.json・./memory.md（ユーザーの好み。ラベル付けと判断に反映）を読み直し、settings.range_days（直近何日）と settings.max（最大件数）に従うこと。',
  'メンションはタスクの最終更新ではなく、自分がメンションされたコメントの日時（mention_at）が range_days 以内かで選び、そのコメントから最新まで最大10件のコメントを読むこと。担当タスクは updated で判断すること。',
  '各タスクを get_task(detail_level=detailed) で補完し、description（本文 約500文字）と fields（値のあるカスタムフィールドを name/value のリストで。ドロップダウン・ラベル・ユーザー・住所は表示名に解決、空は除外、最大10件）を埋めること。',
  'get_task_comments を読んで label（対応候補・要約候補・掘り起こし・通常。label_rules.json の記録を優先）と last_comment（1行）を決め、コメントはアバター付きで最大10件を ./comments.json に保存（メンションは自分がメンションされたコメントを必ず含める）し、各タスクの avatar は担当者（いなければ最後のコメント者）の profilePicture にすること。',
  '各タスクに1行の reason（担当か、いつ・誰に・どんな文脈でメンションされたか。グループメンションならそう明記）を付け、グループメンションだけで自分への具体的な依頼が無いものは label を 通常 にし、source（担当・メンション・両方）と parent（親タスク名）を設定すること。',
  'summary_rules.json の対象は summaries.json に要約を追加すること。',
  '各タスクについてユーザーが聞きそうな質問3つと短い回答（2〜3行）を ./suggest.json に {"<id>":[{"q":"質問","a":"回答"}]} の形で用意すること（既にあり変化の無いものは省略）。',
  '最後に CLAUDE.md のスキーマどおり state.json を更新すること。',
].join('');

export function ClickUpSidebar({ state }: { state: PluginState | null }) {
  const tasks = clickUpTasks(state?.report) ?? [];
  const card = taskCompact(tasks);
  const updated = timeOfDay(state?.updated_at);
  return (
    <PluginSidebarCard
      icon="✓"
      iconUrl="/plugin-icons/clickup.svg"
      title="ClickUp"
      stat={card.stat}
      notice={card.notice}
      footer={updated ? `更新 ${updated}` : undefined}
    />
  );
}

export function ClickUpTasks({ state, session }: { state: PluginState; session: SessionRecord }) {
  const tasks = useMemo(() => clickUpTasks(state.report), [state.report]);
  const items = useMemo(() => (tasks ?? []).map(taskItem), [tasks]);
  if (!tasks) return null;
  return <TriageListView session={session} items={items} config={TASK_CONFIG} updatedAt={state.updated_at ?? null} />;
}

export const taskConnectPrompt = (fields: { api_key: string; team_id: string; list_filter: string }) =>
  `ClickUp 接続情報を受け取りました。CLAUDE.md に従い settings.json に保存 → ClickUp MCP 登録 (フォールバック B) → タスクを取得して state.json を更新してください。データ: ${JSON.stringify({
    api_key: fields.api_key.trim(),
    team_id: fields.team_id.trim(),
    list_filter: fields.list_filter.trim(),
  })}`;

export function ClickUpTokenForm({ session }: { session: SessionRecord }) {
  const [token, setToken] = useState('');
  const [team, setTeam] = useState('');
  const [list, setList] = useState('');
  const [sent, setSent] = useState(false);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (sent || token.trim() === '' || team.trim() === '') return;
    setSent(true);
    typePrompt(session.id, taskConnectPrompt({ api_key: token, team_id: team, list_filter: list })).catch((error) =>
      console.warn('[plugin] typePrompt failed', error),
    );
  };
  return (
    <form className="setup-form" onSubmit={submit}>
      <label>
        Personal API Token
        <input className="input" type="password" required autoFocus autoComplete="off" placeholder="pk_xxxxxxxxxxxxxxxxxxxxxxxx" value={token} onChange={(e) => setToken(e.target.value)} />
        <a href={taskServiceSettingsPage} target="_blank" rel="noopener noreferrer">
          ClickUp 設定 → Apps で発行 →
        </a>
      </label>
      <label>
        Team (Workspace) ID
        <input className="input" required placeholder="9001234567" value={team} onChange={(e) => setTeam(e.target.value)} />
      </label>
      <label>
        リスト名で絞り込み (任意)
        <input className="input" placeholder="Sprint 12" value={list} onChange={(e) => setList(e.target.value)} />
      </label>
      <Button type="submit" variant="primary" disabled={sent}>
        {sent ? '送信中…' : '接続してタスク取得 →'}
      </Button>
    </form>
  );
}
