// The installed plugins and what the user does with them: install, uninstall, create a
// plugin of their own, and carry one to another machine as a ".korvane.json" file.

import { createStore } from 'zustand';
import { readTextFile, writeTextFile, pluginEnsureWorkspace, pluginExportFiles, pluginListInstalled, pluginUninstall } from '../../bridge/commands/workspace';
import { openDialog, saveDialog } from '../../bridge/shell';
import { builtinPlugins, findPlugin, installPlugin, userPluginFiles } from './catalogue';

export const EXPORT_FORMAT = 'korvane-plugin@1';
export const EXPORT_SUFFIX = '.korvane.json';

// Files a plugin fills while it runs: left out of an export made to share a plugin.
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
// most 40 characters; a name with nothing left gets a random number.
export function pluginSlug(name: string, random: () => number = Math.random): string {
  const slug = name
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  const kept = Array.from(slug).slice(0, 40).join('');
  return kept === '' ? `plugin-${Math.floor(random() * 1_000_000)}` : kept;
}

// The first of base, base-2, base-3, … that no installed plugin uses.
export function freeSlug(base: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}`)) return `${base}-${n}`;
}

const isExportedName = (name: string) => name !== '' && !name.startsWith('.') && !/[/\\\0]/.test(name);

// Whether an export carries a file of the folder: no hidden ones, and not the data files
// unless asked for.
const carried = (name: string, includeData: boolean) => isExportedName(name) && (includeData || !DATA_FILES.includes(name));

export function buildExportFile(slug: string, metaText: string | null, includeData: boolean, files: Record<string, string>, now: Date): PluginExportFile {
  let label = slug;
  try {
    const meta = JSON.parse(metaText ?? '') as { label?: unknown };
    if (typeof meta?.label === 'string' && meta.label !== '') label = meta.label;
  } catch {
    // no meta.json, or not one we can read: the slug names it
  }
  return { format: EXPORT_FORMAT, slug, label, includeData, exportedAt: now.toISOString(), files };
}

export const exportText = (file: PluginExportFile) => `${JSON.stringify(file, null, 2)}\n`;

export interface ParsedImport {
  label: string;
  slugBase: string;
  files: Record<string, string>;
}

const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

// Reads an export file's text; throws the user's error for text that is not one.
export function parseImport(text: string): ParsedImport {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error('JSON として読めませんでした');
  }
  const record = value as Record<string, unknown> | null;
  const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
  if (!isObject(record) || typeof record.format !== 'string' || !record.format.startsWith('korvane-plugin@') || !isObject(record.files))
    throw new Error('korvane プラグインのファイルではありません');
  const label = nonEmptyText(record.label) ? record.label.trim() : nonEmptyText(record.slug) ? record.slug : 'プラグイン';
  const files: Record<string, string> = {};
  // Only names an export writes: plain files directly in the workspace. A hidden name or
  // a folder would let a file plant what the plugin's agent reads as its own settings
  // (.claude/, .mcp.json, .git/config) and runs.
  for (const [name, content] of Object.entries(record.files)) if (typeof content === 'string' && isExportedName(name)) files[name] = content;
  const slugBase = nonEmptyText(record.slug) ? pluginSlug(record.slug) : pluginSlug(label);
  return { label, slugBase, files };
}

const DIALOG_FILTER = { name: 'korvane plugin', extensions: ['json'] };

const SKIP_REASONS: Record<string, string> = {
  folder: 'フォルダは書き出せないため',
  binary: 'テキストではないため (画像・PDF など)',
  link: 'リンクのため',
  'not-regular': '通常のファイルではないため',
  'too-large': '大きすぎるため (書き出し全体で 4 MiB まで)',
  'export-full': '書き出しの上限 (4 MiB・1000 ファイル) に達したため',
};

// One line for each entry an export left out, a folder marked by its "/", and one for
// those the back end only counted.
function leftOutLines(skipped: { name: string; reason: string }[], more: number): string[] {
  const lines = skipped.map((s) => `${s.name}${s.reason === 'folder' ? '/' : ''}: ${SKIP_REASONS[s.reason] ?? s.reason}`);
  return more > 0 ? [...lines, `ほか ${more} 件`] : lines;
}

// Writes the plugin's workspace to a file the user chooses; null when the dialog was
// cancelled, else a line for each entry that was left out: what the text format cannot
// carry (a folder such as the viewer's pictures, a picture or other binary file, a link,
// a FIFO) and what did not fit in one file that an import reads. Any other file that
// cannot be read fails the whole export before anything is written.
export async function exportPlugin(slug: string, includeData: boolean): Promise<string[] | null> {
  const read = await pluginExportFiles(slug, includeData ? [] : DATA_FILES);
  const names = Object.keys(read.files)
    .filter((name) => carried(name, includeData))
    .sort();
  const files = Object.fromEntries(names.map((name) => [name, read.files[name]]));
  const skipped = leftOutLines(
    read.skipped.filter((s) => carried(s.name, includeData)),
    read.skippedMore,
  );
  const file = buildExportFile(slug, files['meta.json'] ?? null, includeData, files, new Date());
  const target = await saveDialog({ title: 'プラグインを書き出す', defaultPath: `${slug}${EXPORT_SUFFIX}`, filters: [DIALOG_FILTER] });
  if (!target) return null;
  await writeTextFile(target, exportText(file));
  return skipped;
}

// Ids that a plugin of the user's may never take, installed or not: the folder would be
// taken for the built-in plugin, with its name, its icon and its instructions.
const builtinIds = () => builtinPlugins().map((d) => d.id);

// Installs a plugin from a file the user chooses under a slug that no installed plugin
// and no built-in one has; null when the dialog was cancelled.
export async function importPlugin(): Promise<{ slug: string; label: string } | null> {
  const chosen = await openDialog({ title: 'プラグインを取り込む', multiple: false, directory: false, filters: [DIALOG_FILTER] });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return null;
  const parsed = parseImport(await readTextFile(path));
  const slug = freeSlug(parsed.slugBase, [...builtinIds(), ...(await pluginListInstalled())]);
  // The file's own files win; the data files it left out start empty.
  await pluginEnsureWorkspace(slug, parsed.files, userPluginFiles(parsed.label));
  return { slug, label: parsed.label };
}

interface LibraryState {
  installed: Set<string>;
  loading: boolean;
}

export const pluginLibrary = createStore<LibraryState>(() => ({ installed: new Set(), loading: false }));

export async function refreshLibrary(): Promise<void> {
  pluginLibrary.setState({ loading: true });
  try {
    const ids = await pluginListInstalled();
    pluginLibrary.setState({ installed: new Set(ids) });
  } catch (error) {
    console.warn('plugin list failed:', error);
  } finally {
    pluginLibrary.setState({ loading: false });
  }
}

// A definition without a workspace (the plain session) counts as always installed.
export const isInstalled = (id: string, installed: Set<string>) => {
  const d = findPlugin(id);
  return !d.workspaceId || installed.has(d.workspaceId);
};

export async function installLibraryPlugin(id: string): Promise<void> {
  const d = findPlugin(id);
  if (!d.workspaceId) return;
  const answer = await installPlugin(id);
  await refreshLibrary();
  // The install logs its own cause; the user learns that it failed.
  if (answer === null) throw new Error(`workspace not installed: ${d.workspaceId}`);
}

export async function uninstallLibraryPlugin(id: string): Promise<void> {
  const d = findPlugin(id);
  if (!d.workspaceId) return;
  try {
    await pluginUninstall(d.workspaceId);
  } finally {
    await refreshLibrary();
  }
}

export async function createCustomPlugin(name: string): Promise<string> {
  const slug = freeSlug(pluginSlug(name), builtinIds());
  await pluginEnsureWorkspace(slug, {}, userPluginFiles(name));
  await refreshLibrary();
  return slug;
}

export async function importCustomPlugin(): Promise<{ slug: string; label: string } | null> {
  const result = await importPlugin();
  if (!result) return null;
  await refreshLibrary();
  return result;
}
