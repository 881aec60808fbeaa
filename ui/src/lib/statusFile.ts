// The per-session progress file that agents write into `<cwd>/.korvane/`. A restarted
// session or a changed conversation gets a new name, so the contents move along.

export interface ActivityStatus {
  activity?: string | null;
  phase?: string | null;
  progress?: number | null;
  result?: string | null;
  scope?: string | null;
  waiting?: string[] | null;
  updated_at?: string | null;
  task?: string | null;
  blocker?: string | null;
}

export interface FileIo {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
}

export const statusFileName = (id: string) => `status-${id}.json`;
const dirOf = (folder: string) => `${folder.replace(/\/+$/, '')}/.korvane`;

export const PHASE_LABELS: Record<string, string> = {
  planning: '計画中',
  implementing: '実装中',
  testing: '検証中',
  done: '完了',
  blocked: '要対応',
};
export const phaseLabel = (phase: string) => PHASE_LABELS[phase] ?? phase;

async function readObject(io: FileIo, path: string): Promise<ActivityStatus | null> {
  try {
    const value = JSON.parse(await io.read(path));
    return typeof value === 'object' && value !== null ? (value as ActivityStatus) : null;
  } catch {
    return null;
  }
}

export async function readStatusFile(
  io: FileIo,
  folder: string,
  id: string | null,
  allowSharedFallback = true,
): Promise<ActivityStatus | null> {
  if (id) {
    const own = await readObject(io, `${dirOf(folder)}/${statusFileName(id)}`);
    if (own) return own;
  }
  return allowSharedFallback ? readObject(io, `${dirOf(folder)}/status.json`) : null;
}

export function hasStatusContent(s: ActivityStatus | null | undefined): boolean {
  if (!s) return false;
  const filled = (v: unknown) => typeof v === 'string' && v !== '';
  return (
    filled(s.task) ||
    filled(s.activity) ||
    filled(s.result) ||
    filled(s.blocker) ||
    filled(s.phase) ||
    (Array.isArray(s.waiting) && s.waiting.length > 0) ||
    typeof s.progress === 'number'
  );
}

const readText = (io: FileIo, path: string) => io.read(path).then((t) => t, () => null);

// An existing file of the new session is never overwritten.
export async function adoptStatusFile(io: FileIo, folder: string, oldId: string, newId: string): Promise<void> {
  if (!oldId || oldId === newId) return;
  const dir = dirOf(folder);
  if ((await readText(io, `${dir}/${statusFileName(newId)}`)) !== null) return;
  const text = await readText(io, `${dir}/${statusFileName(oldId)}`);
  if (text === null) return;
  await io.write(`${dir}/${statusFileName(newId)}`, text).catch(() => {});
}

export async function switchStatusConversation(
  io: FileIo,
  folder: string,
  id: string,
  oldKey: string | null,
  newKey: string,
): Promise<void> {
  if (oldKey === newKey) return;
  const dir = dirOf(folder);
  const own = `${dir}/${statusFileName(id)}`;
  if (oldKey) {
    const text = await readText(io, own);
    if (text !== null) await io.write(`${dir}/conv-${oldKey}.json`, text).catch(() => {});
  }
  const saved = (await readText(io, `${dir}/conv-${newKey}.json`)) ?? '{}';
  await io.write(own, saved).catch(() => {});
}
