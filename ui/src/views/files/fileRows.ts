// The files tab's rows: the folder's entries with the open folders' entries below
// them, flattened so the list draws only the rows in sight.

export interface DirEntry {
  name: string;
  isDir: boolean;
}

export interface FolderState {
  expanded: boolean;
  children?: DirEntry[];
  error?: string;
}

export type FileRow =
  | { kind: 'entry'; name: string; path: string; isDir: boolean; depth: number; expanded: boolean }
  | { kind: 'error'; path: string; text: string; depth: number };

export const joinPath = (dir: string, name: string) => (dir.endsWith('/') ? dir + name : `${dir}/${name}`);

export function flattenRows(dir: string, entries: DirEntry[], folders: ReadonlyMap<string, FolderState>, depth = 0, out: FileRow[] = []): FileRow[] {
  for (const e of entries) {
    const path = joinPath(dir, e.name);
    const folder = e.isDir ? folders.get(path) : undefined;
    const expanded = !!folder?.expanded;
    out.push({ kind: 'entry', name: e.name, path, isDir: e.isDir, depth, expanded });
    if (!expanded) continue;
    if (folder?.error !== undefined) out.push({ kind: 'error', path: `${path}\n`, text: folder.error, depth: depth + 1 });
    else if (folder?.children) flattenRows(path, folder.children, folders, depth + 1, out);
  }
  return out;
}

// The last part of a folder, "/" for the root.
export const folderName = (cwd: string) => cwd.replace(/\/+$/, '').split('/').pop() || '/';
