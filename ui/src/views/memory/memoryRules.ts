// The memory hub's rules that do not draw: search, the people graph and its layout,
// the librarian's references and the guessed work folder, the custom tabs and their
// pages.

import type { HubSummary, MemoryEntry, MemoryProject } from '../../bridge/types';
import { readJson, writeKey } from '../../lib/storage';

export const TYPE_COLOURS: Record<string, string> = {
  user: '#0d9488',
  feedback: '#d97706',
  person: '#db2777',
  project: '#0284c7',
  reference: '#7c3aed',
  routine: '#059669',
};
export const typeColour = (type: string) => TYPE_COLOURS[type] ?? '#6b7280';

export const EMPTY_SUMMARY: HubSummary = {
  global: { key: 'global', label: '共有', path: '', entries: [], last_ms: 0 },
  projects: [],
  total: 0,
  project_count: 0,
};

// The shared group first, then the projects in their order; a search text keeps the
// entries that name it, or the whole group whose label names it.
export function filterGroups(summary: HubSummary | null, search: string): MemoryProject[] {
  if (!summary) return [];
  const groups = [summary.global, ...summary.projects];
  const q = search.trim().toLowerCase();
  if (!q) return groups.filter((g) => g.entries.length > 0);
  return groups
    .map((g) =>
      g.label.toLowerCase().includes(q)
        ? g
        : {
            ...g,
            entries: g.entries.filter(
              (e) => e.name.toLowerCase().includes(q) || e.description.toLowerCase().includes(q) || e.tag.toLowerCase().includes(q),
            ),
          },
    )
    .filter((g) => g.entries.length > 0);
}

// A leading front-matter block (from a first line of three dashes to the next) goes.
export function stripFrontMatter(text: string): string {
  const lines = text.split('\n');
  if (lines[0]?.trim() === '---') {
    const end = lines.findIndex((l, i) => i > 0 && l.trim() === '---');
    if (end > 0) return lines.slice(end + 1).join('\n').trim();
  }
  return text.trim();
}

// ---- the people graph ----

export interface GraphNode {
  entry: MemoryEntry;
  x: number;
  y: number;
  degree: number;
  component: number;
}
export interface GraphEdge {
  from: number;
  to: number;
}
export interface PeopleGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  box: { x: number; y: number; w: number; h: number };
}

export function peopleGraph(groups: MemoryProject[]): PeopleGraph {
  const entries = groups.flatMap((g) => g.entries);
  const byName = new Map<string, MemoryEntry>();
  for (const e of entries) byName.set(e.name, e); // the last of a name counts
  const rawEdges: [MemoryEntry, MemoryEntry][] = [];
  for (const e of entries) {
    for (const name of e.links) {
      const target = byName.get(name);
      if (target && target !== e) rawEdges.push([e, target]);
    }
  }
  const order: MemoryEntry[] = entries.filter((e) => e.type_ === 'person');
  const inSet = new Set(order);
  for (const [a, b] of rawEdges) {
    const touchesPerson = a.type_ === 'person' || b.type_ === 'person';
    if (!touchesPerson) continue;
    for (const e of [a, b]) {
      if (!inSet.has(e)) {
        inSet.add(e);
        order.push(e);
      }
    }
  }
  const index = new Map(order.map((e, i) => [e, i]));
  const edges: GraphEdge[] = [];
  for (const [a, b] of rawEdges) {
    const from = index.get(a);
    const to = index.get(b);
    if (from !== undefined && to !== undefined) edges.push({ from, to });
  }
  return { ...layoutGraph(order, edges), edges };
}

function components(count: number, edges: GraphEdge[]): number[] {
  const parent = Array.from({ length: count }, (_, i) => i);
  const root = (i: number): number => (parent[i] === i ? i : (parent[i] = root(parent[i])));
  for (const { from, to } of edges) parent[root(from)] = root(to);
  const numbers = new Map<number, number>();
  return parent.map((_, i) => {
    const r = root(i);
    if (!numbers.has(r)) numbers.set(r, numbers.size);
    return numbers.get(r)!;
  });
}

const ITERATIONS = 420;
const K = 62;
const GAP = 90;
const ROW_WIDTH = 1400;

function layoutGraph(order: MemoryEntry[], edges: GraphEdge[]): Omit<PeopleGraph, 'edges'> {
  const n = order.length;
  const comp = components(n, edges);
  const golden = Math.PI * (3 - Math.sqrt(5));
  const px = new Array<number>(n);
  const py = new Array<number>(n);
  const vx = new Array<number>(n).fill(0);
  const vy = new Array<number>(n).fill(0);
  for (let i = 0; i < n; i++) {
    const c = comp[i];
    const cx = 400 + (c % 4) * 260;
    const cy = 300 + Math.floor(c / 4) * 260;
    const r = 30 + 8 * i;
    px[i] = cx + r * Math.cos(i * golden);
    py[i] = cy + r * Math.sin(i * golden);
  }
  const degree = new Array<number>(n).fill(0);
  for (const { from, to } of edges) {
    degree[from]++;
    degree[to]++;
  }
  const componentCount = n === 0 ? 0 : Math.max(...comp) + 1;
  for (let step = 0; step < ITERATIONS; step++) {
    const t = 1 - step / ITERATIONS;
    const fx = new Array<number>(n).fill(0);
    const fy = new Array<number>(n).fill(0);
    for (let i = 0; i < n; i++) {
      for (let j = i + 1; j < n; j++) {
        if (comp[i] !== comp[j]) continue;
        const dx = px[i] - px[j];
        const dy = py[i] - py[j];
        const d = Math.hypot(dx, dy) || 0.01;
        const f = (K * K) / d;
        fx[i] += (dx / d) * f;
        fy[i] += (dy / d) * f;
        fx[j] -= (dx / d) * f;
        fy[j] -= (dy / d) * f;
      }
    }
    for (const { from, to } of edges) {
      const dx = px[to] - px[from];
      const dy = py[to] - py[from];
      const d = Math.hypot(dx, dy) || 0.01;
      const f = (d * d) / K;
      fx[from] += (dx / d) * f;
      fy[from] += (dy / d) * f;
      fx[to] -= (dx / d) * f;
      fy[to] -= (dy / d) * f;
    }
    const sx = new Array<number>(componentCount).fill(0);
    const sy = new Array<number>(componentCount).fill(0);
    const sn = new Array<number>(componentCount).fill(0);
    for (let i = 0; i < n; i++) {
      sx[comp[i]] += px[i];
      sy[comp[i]] += py[i];
      sn[comp[i]]++;
    }
    const limit = 12 * t + 2;
    for (let i = 0; i < n; i++) {
      const c = comp[i];
      vx[i] += fx[i] + 0.02 * (sx[c] / sn[c] - px[i]);
      vy[i] += fy[i] + 0.02 * (sy[c] / sn[c] - py[i]);
      let stepX = vx[i];
      let stepY = vy[i];
      const len = Math.hypot(stepX, stepY);
      if (len > limit) {
        stepX = (stepX / len) * limit;
        stepY = (stepY / len) * limit;
      }
      px[i] += stepX;
      py[i] += stepY;
      vx[i] *= 0.86;
      vy[i] *= 0.86;
    }
  }
  // Components packed in rows, largest box first.
  const boxes = Array.from({ length: componentCount }, (_, c) => {
    const members = comp.flatMap((k, i) => (k === c ? [i] : []));
    const xs = members.map((i) => px[i]);
    const ys = members.map((i) => py[i]);
    const minX = Math.min(...xs);
    const minY = Math.min(...ys);
    return { c, members, minX, minY, w: Math.max(...xs) - minX, h: Math.max(...ys) - minY };
  });
  boxes.sort((a, b) => b.w * b.h - a.w * a.h);
  let x = 0;
  let y = 0;
  let rowHeight = 0;
  for (const b of boxes) {
    if (x > 0 && x + b.w > ROW_WIDTH) {
      x = 0;
      y += rowHeight + GAP;
      rowHeight = 0;
    }
    for (const i of b.members) {
      px[i] += x - b.minX;
      py[i] += y - b.minY;
    }
    x += b.w + GAP;
    rowHeight = Math.max(rowHeight, b.h);
  }
  const nodes = order.map((entry, i) => ({ entry, x: px[i], y: py[i], degree: degree[i], component: comp[i] }));
  const box =
    n === 0
      ? { x: 0, y: 0, w: 0, h: 0 }
      : (() => {
          const minX = Math.min(...px) - 80;
          const minY = Math.min(...py) - 80;
          return { x: minX, y: minY, w: Math.max(...px) + 80 - minX, h: Math.max(...py) + 80 - minY };
        })();
  return { nodes, box };
}

export const nodeRadius = (degree: number) => 6 + Math.min(9, 2 * degree);

// ---- the librarian ----

// The notes an answer names: names of at least 4 characters found in its text.
export function answerRefs(text: string, groups: MemoryProject[]): MemoryEntry[] {
  const refs: MemoryEntry[] = [];
  for (const e of groups.flatMap((g) => g.entries)) {
    if (refs.length >= 12) break;
    if ([...e.name].length >= 4 && text.includes(e.name)) refs.push(e);
  }
  return refs;
}

export interface FolderCandidate {
  cwd: string;
  label: string;
}

export function folderCandidates(summary: HubSummary | null, history: FolderCandidate[]): FolderCandidate[] {
  const out: FolderCandidate[] = [];
  const seen = new Set<string>();
  const add = (cwd: string, label: string) => {
    if (!cwd || cwd === 'global' || seen.has(cwd) || out.length >= 12) return;
    seen.add(cwd);
    out.push({ cwd, label });
  };
  for (const p of summary?.projects ?? []) add(p.path, p.label);
  for (const h of history) add(h.cwd, h.label);
  return out;
}

export function guessFolder(task: string, candidates: FolderCandidate[]): string | null {
  const lower = task.toLowerCase();
  const hit = candidates.find((c) => {
    const label = c.label.trim().toLowerCase();
    if ([...label].length >= 2 && lower.includes(label)) return true;
    return c.cwd.split('/').some((part) => [...part].length >= 3 && lower.includes(part.toLowerCase()));
  });
  return (hit ?? candidates[0])?.cwd ?? null;
}

export const folderLabel = (cwd: string) => cwd.split('/').filter(Boolean).at(-1) ?? '作業';

// ---- custom tabs ----

export interface CustomTab {
  id: string;
  name: string;
}
export const CUSTOM_TABS_KEY = 'korvane.memoryHub.customTabs';

export function readCustomTabs(): CustomTab[] {
  const raw = readJson(CUSTOM_TABS_KEY, []);
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((t): t is CustomTab => typeof t === 'object' && t !== null && typeof t.id === 'string' && typeof t.name === 'string')
    .map((t) => ({ id: t.id, name: t.name }));
}
export const writeCustomTabs = (tabs: CustomTab[]) => writeKey(CUSTOM_TABS_KEY, JSON.stringify(tabs));

export function newTabId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return 't_' + uuid.replaceAll('-', '').slice(0, 10);
  return 't_' + Date.now().toString(36) + Math.floor(Math.random() * 1_000_000).toString(36);
}

const escapeLt = (text: string) => text.replaceAll('<', '&lt;');

export function defaultTabPage(name: string): string {
  return `<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0; padding: 28px; background: #fff; color: #1f2937; font: 14px system-ui, sans-serif; }
  h1 { font-size: 20px; margin: 0 0 8px; }
  .figures { display: flex; gap: 28px; margin: 20px 0; }
  .figure b { display: block; font-size: 28px; color: #0d9488; }
  .hint { border: 1px dashed #9ca3af; border-radius: 8px; padding: 12px; color: #4b5563; }
</style></head><body>
<h1>${escapeLt(name)}</h1>
<p>あなたの自作タブです。下の「デザインを依頼」から司書に中身を作らせられます。</p>
<div class="figures">
  <div class="figure"><b id="total">0</b>記憶</div>
  <div class="figure"><b id="shared">0</b>共有</div>
  <div class="figure"><b id="projects">0</b>プロジェクト</div>
</div>
<div class="hint">記憶のデータ <code>{ global, projects, total }</code> は <code>window.__MEMORY__</code> として渡されます。依頼すれば、このページをどんな表示にも作り替えられます。</div>
<script>
  var m = window.__MEMORY__ || { total: 0, global: { entries: [] }, projects: [] };
  document.getElementById('total').textContent = m.total;
  document.getElementById('shared').textContent = (m.global && m.global.entries || []).length;
  document.getElementById('projects').textContent = (m.projects || []).length;
</script>
</body></html>`;
}

// The frame's document: the notes handed over first, then the page, then the Escape
// key handed back to the host.
export function tabDocument(summary: HubSummary | null, page: string): string {
  const data = JSON.stringify(summary ?? EMPTY_SUMMARY).replaceAll('<', '\\u003c');
  return (
    `<script>window.__MEMORY__ = ${data};</script>` +
    page +
    `<script>document.addEventListener('keydown', function (e) { if (e.key === 'Escape') parent.postMessage({ type: 'korvane:blur' }, '*'); });</script>`
  );
}

export function designRequest(path: string, request: string): string {
  return [
    '記憶ハブの「自作タブ」用の HTML を作ってください。',
    `対象ファイル: ${path}`,
    '制約:',
    '- sandbox iframe (allow-scripts のみ、ネットワーク・ファイル不可) で表示されます。fetch・外部 CDN・外部フォントは使えません。インラインの CSS と JS だけの 1 ファイルにしてください。',
    '- データは実行時に `window.__MEMORY__` として注入されます。形式は `{ total:number, global:{ label, entries:[{name,description,type_,tag,links,path,updated_ms}] }, projects:[{ label, path, entries:[...同上] }] }`。fetch したりページに書き込んだりせず、スクリプトで読んで描画してください。',
    '- 白背景の読みやすいレイアウトにしてください (パネルは常にライトです)。',
    `依頼内容: ${request}`,
    '上記ファイルは既に存在します。Read で現在の内容を確認し、Edit で全面的に書き換えてください (新規 Write ではなく既存ファイルの置き換え)。',
  ].join('\n');
}
