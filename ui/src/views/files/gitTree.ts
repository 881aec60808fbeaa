// The git tab's folder tree, built anew from each list of changed files.

import type { GitFileStatus } from '../../bridge/types';

export interface GitTreeNode {
  name: string;
  path: string;
  dirs: GitTreeNode[];
  files: GitFileStatus[];
}

export function buildGitTree(files: GitFileStatus[]): GitTreeNode {
  const root: GitTreeNode = { name: '', path: '', dirs: [], files: [] };
  for (const file of files) {
    const parts = file.path.split('/').filter((p) => p !== '');
    let node = root;
    for (const part of parts.slice(0, -1)) {
      let child = node.dirs.find((d) => d.name === part);
      if (!child) {
        child = { name: part, path: node.path ? `${node.path}/${part}` : part, dirs: [], files: [] };
        node.dirs.push(child);
      }
      node = child;
    }
    node.files.push(file);
  }
  return root;
}

// Every file path under a folder: its own files first, then each child folder's, depth first.
export function pathsUnder(node: GitTreeNode): string[] {
  return [...node.files.map((f) => f.path), ...node.dirs.flatMap(pathsUnder)];
}

// The letter shown beside a file: "?" for an untracked file whatever its letters are.
export const statusLetter = (f: GitFileStatus): string => (f.untracked ? '?' : f.staged ? f.x : f.y);

const ESCAPES: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, '\\': 92 };

// Git's status quotes a path holding a blank, a quote, a control or a non-ASCII
// character, as a C string with octal bytes; the panel shows and stages the real name.
export function unquoteGitPath(path: string): string {
  if (path.length < 2 || !path.startsWith('"') || !path.endsWith('"')) return path;
  const bytes: number[] = [];
  const body = path.slice(1, -1);
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (c !== '\\' || i + 1 >= body.length) {
      bytes.push(...new TextEncoder().encode(c));
      continue;
    }
    const next = body[i + 1];
    const octal = /^[0-7]{3}/.exec(body.slice(i + 1));
    if (octal) {
      bytes.push(parseInt(octal[0], 8));
      i += 3;
    } else if (next in ESCAPES) {
      bytes.push(ESCAPES[next]);
      i += 1;
    } else {
      bytes.push(92);
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}
