// A change of the agent policy that the agents' instruction files carry: stored first,
// then written into the files; when the files cannot be written the old value is put
// back (and into the files), so the setting never claims what the agents were not told.

export const SAVE_FAILED = '設定を保存できませんでした。';
export const SYNC_FAILED = '指示ファイル (CLAUDE.md / AGENTS.md) の更新に失敗しました。';

// Answers the error to show, or null when the change holds.
export async function applyPolicyChange<T>(store: (value: T) => boolean, next: T, old: T, sync: () => Promise<boolean>): Promise<string | null> {
  if (!store(next)) return SAVE_FAILED;
  if (await sync().catch(() => false)) return null;
  store(old);
  await sync().catch(() => false);
  return SYNC_FAILED;
}

// "即時" at 0, else seconds with one decimal.
export const followDelayText = (ms: number) => (ms <= 0 ? '即時' : `${(ms / 1000).toFixed(1)} 秒`);
