// A plugin of the user's written to one file and read back: the files directly in its
// workspace, with or without the data its agent gathered. Reading a file keeps only
// names that stay inside the new workspace.

import { pluginEnsureWorkspace, pluginListInstalled, pluginWorkspacePath, readDir, readTextFile, writeTextFile } from '../../bridge/commands/workspace';
import { openDialog, saveDialog } from '../../bridge/shell';
import { userPluginFiles } from './catalogue';
import { jsonText, pathIn } from './files';

export const EXPORT_FORMAT = 'korvane-plugin@1';
export const EXPORT_SUFFIX = '.korvane.json';
const FILTERS = [{ name: 'korvane plugin', extensions: ['json'] }];

// What "without data" leaves out: what the agent gathered and the user said.
export const DATA_FILES = ['memory.md', 'assistant.json', 'chats.json', 'summaries.json', 'comments.json', 'suggest.json', 'bodies.json', 'state.json'];

export interface PluginExportFile {
  format: string;
  slug: string;
  label: string;
  includeData: boolean;
  exportedAt: string;
  files: Record<string, string>;
}

// Lower case, runs of anything but letters and digits (of any script) as one "-", at
// most 40 characters; a name of nothing else gets a random one.
export function pluginSlug(name: string, random: () => number = Math.random): string {
  const slug = name
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40);
  return slug === '' ? `plugin-${Math.floor(random() * 1_000_000)}` : slug;
}

// The first of base, base-2, base-3 … that is not taken.
export function freeSlug(base: string, taken: string[]): string {
  if (!taken.includes(base)) return base;
  for (let n = 2; ; n++) if (!taken.includes(`${base}-${n}`)) return `${base}-${n}`;
}

export const keptFileName = (name: string) => !name.includes('..') && !name.includes('\\') && !name.startsWith('/');

export interface ImportedPlugin {
  label: string;
  slugBase: string;
  files: Record<string, string>;
}

// Reads an export file's text; throws the error the user sees.
export function readExportFile(text: string): ImportedPlugin {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error('JSON として読めませんでした');
  }
  const o = value as Record<string, unknown> | null;
  const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
  if (!isObject(o) || typeof o.format !== 'string' || !o.format.startsWith('korvane-plugin@') || !isObject(o.files))
    throw new Error('korvane プラグインのファイルではありません');
  const slug = typeof o.slug === 'string' ? o.slug : '';
  const label = typeof o.label === 'string' && o.label.trim() !== '' ? o.label.trim() : slug !== '' ? slug : 'プラグイン';
  const files = Object.fromEntries(Object.entries(o.files).filter((e): e is [string, string] => typeof e[1] === 'string' && keptFileName(e[0])));
  return { label, slugBase: slug !== '' ? slug : label, files };
}

export async function importPlugin(): Promise<{ slug: string; label: string } | null> {
  const path = await openDialog({ multiple: false, directory: false, filters: FILTERS });
  if (typeof path !== 'string') return null;
  const imported = readExportFile(await readTextFile(path));
  const slug = freeSlug(pluginSlug(imported.slugBase), await pluginListInstalled());
  await pluginEnsureWorkspace(slug, imported.files, userPluginFiles(imported.label));
  return { slug, label: imported.label };
}

export function buildExport(slug: string, label: string, includeData: boolean, files: Record<string, string>, now: Date): PluginExportFile {
  const kept = includeData ? files : Object.fromEntries(Object.entries(files).filter(([name]) => !DATA_FILES.includes(name)));
  return { format: EXPORT_FORMAT, slug, label, includeData, exportedAt: now.toISOString(), files: kept };
}

// Whether a file was written; a cancelled save dialog writes nothing.
export async function exportPlugin(slug: string, includeData: boolean): Promise<boolean> {
  const workspace = await pluginWorkspacePath(slug);
  const entries = await readDir(workspace);
  const files: Record<string, string> = {};
  for (const e of entries) {
    if (e.isDir || e.name.startsWith('.')) continue;
    if (!includeData && DATA_FILES.includes(e.name)) continue;
    files[e.name] = await readTextFile(pathIn(workspace, e.name));
  }
  let label = slug;
  try {
    const meta = JSON.parse(files['meta.json'] ?? 'null') as { label?: unknown } | null;
    if (typeof meta?.label === 'string' && meta.label !== '') label = meta.label;
  } catch {
    // a meta.json we cannot read: the slug names it
  }
  const target = await saveDialog({ defaultPath: `${slug}${EXPORT_SUFFIX}`, filters: FILTERS });
  if (typeof target !== 'string') return false;
  await writeTextFile(target, jsonText(buildExport(slug, label, includeData, files, new Date())));
  return true;
}
