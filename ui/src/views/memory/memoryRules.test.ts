import { beforeEach, describe, expect, it } from 'vitest';
import type { HubSummary, MemoryEntry, MemoryProject } from '../../bridge/types';
import {
  answerRefs,
  CUSTOM_TABS_KEY,
  filterGroups,
  folderCandidates,
  guessFolder,
  peopleGraph,
  readCustomTabs,
  stripFrontMatter,
  tabDocument,
} from './memoryRules';

const entry = (name: string, over: Partial<MemoryEntry> = {}): MemoryEntry => ({
  name,
  description: '',
  type_: 'project',
  tag: '',
  links: [],
  path: `/m/${name}.md`,
  updated_ms: 0,
  ...over,
});
const group = (key: string, label: string, entries: MemoryEntry[], path = `/w/${key}`): MemoryProject => ({ key, label, path, entries, last_ms: 0 });
const summary = (global: MemoryEntry[], projects: MemoryProject[]): HubSummary => ({
  global: group('global', '共有', global, 'global'),
  projects,
  total: 0,
  project_count: projects.length,
});

describe('search', () => {
  const hub = summary([entry('netlify方針', { tag: 'infra' })], [group('p1', 'Shop', [entry('決済'), entry('在庫')]), group('p2', 'Blog', [entry('下書き', { description: 'Shop の宣伝' })])]);

  it.each([
    ['', ['global', 'p1', 'p2'], 4],
    ['shop', ['p1', 'p2'], 3], // the label keeps all of Shop; Blog keeps the note describing it
    ['INFRA', ['global'], 1],
    ['  決済 ', ['p1'], 1],
    ['nothing', [], 0],
  ])('%j keeps the groups %j', (text, keys, count) => {
    const groups = filterGroups(hub, text);
    expect(groups.map((g) => g.key)).toEqual(keys);
    expect(groups.flatMap((g) => g.entries)).toHaveLength(count);
  });
});

describe('people graph', () => {
  it('a person brings in what it links to and what links to it; edges between those are drawn too', () => {
    const groups = [
      group('global', '共有', [
        entry('Aiko', { type_: 'person', links: ['Shop', 'Aiko'] }),
        entry('Shop', { links: ['Billing'] }),
        entry('Billing', { links: ['Shop'] }),
        entry('Memo', { links: ['Aiko'] }),
        entry('Alone'),
      ]),
    ];
    const g = peopleGraph(groups);
    // Billing is linked only from a non-person note, so it stays out.
    expect(g.nodes.map((n) => n.entry.name)).toEqual(['Aiko', 'Shop', 'Memo']);
    const names = g.edges.map((e) => `${g.nodes[e.from].entry.name}>${g.nodes[e.to].entry.name}`);
    expect(names).toEqual(['Aiko>Shop', 'Memo>Aiko']);
    expect(g.nodes.map((n) => n.degree)).toEqual([2, 1, 1]);
  });

  it('the edge between two non-person nodes is drawn, and the last of a shared name takes the link', () => {
    const older = entry('Shop', { path: '/old.md' });
    const newer = entry('Shop', { path: '/new.md', links: ['Ken'] });
    const groups = [group('global', '共有', [entry('Aiko', { type_: 'person', links: ['Shop', 'Memo'] }), older, newer, entry('Memo', { links: ['Shop'] }), entry('Ken', { type_: 'person' })])];
    const g = peopleGraph(groups);
    expect(g.nodes.map((n) => n.entry.path)).toEqual(['/m/Aiko.md', '/m/Ken.md', '/new.md', '/m/Memo.md']);
    expect(g.edges.map((e) => [e.from, e.to])).toContainEqual([3, 2]);
  });

  it('lays out separate components apart, each in a finite box', () => {
    const groups = [group('global', '共有', [entry('A', { type_: 'person', links: ['B'] }), entry('B', { type_: 'person' }), entry('C', { type_: 'person' })])];
    const g = peopleGraph(groups);
    for (const n of g.nodes) expect(Number.isFinite(n.x) && Number.isFinite(n.y)).toBe(true);
    const [a, b, c] = g.nodes;
    expect(a.component).toBe(b.component);
    expect(c.component).not.toBe(a.component);
    // The pair's box comes first; the lone node is placed to its right, past the gap.
    expect(c.x).toBeGreaterThanOrEqual(Math.max(a.x, b.x) + 90 - 1e-6);
    expect(g.box.w).toBeGreaterThan(160);
  });
});

describe('the librarian', () => {
  it('refers to notes whose names of four or more characters occur in the answer, at most twelve', () => {
    const many = Array.from({ length: 14 }, (_, i) => entry(`note${String(i).padStart(2, '0')}`));
    const groups = [group('global', '共有', [entry('MCP'), entry('MCPの話'), ...many])];
    const text = 'MCPの話 と ' + many.map((e) => e.name).join(' ');
    const refs = answerRefs(text, groups).map((e) => e.name);
    expect(refs).toHaveLength(12);
    expect(refs[0]).toBe('MCPの話');
    expect(refs).not.toContain('MCP');
  });

  const candidates = folderCandidates(
    summary([], [group('a', 'X', [], '/w/xeno'), group('b', 'shop', [], '/w/store'), group('g', 'g', [], 'global'), group('d', 'dup', [], '/w/store')]),
    [{ cwd: '/w/blog', label: 'blog' }],
  );
  it('lists the projects, then the history, without global or duplicates', () => {
    expect(candidates.map((c) => c.cwd)).toEqual(['/w/xeno', '/w/store', '/w/blog']);
  });
  it.each([
    ['X の不具合を直して', '/w/xeno'], // a one-letter label does not count: the first candidate is the fallback
    ['SHOP の決済を直して', '/w/store'],
    ['blog に記事を追加', '/w/blog'], // a folder part of three or more characters
    ['store の在庫', '/w/store'],
  ])('%j goes to %j', (task, cwd) => {
    expect(guessFolder(task, candidates)).toBe(cwd);
  });
  it('a one-letter label alone never picks its folder', () => {
    expect(guessFolder('Y を作って', [{ cwd: '/a', label: 'other' }, { cwd: '/b', label: 'Y' }])).toBe('/a');
    expect(guessFolder('何か', [])).toBeNull();
  });
});

describe('custom tabs and pages', () => {
  beforeEach(() => localStorage.clear());
  it.each([
    ['not json', []],
    ['{"id":"a","name":"b"}', []],
    ['[{"id":"a","name":"A"},{"id":1,"name":"x"},{"id":"b"},null,{"id":"c","name":"","extra":1}]', [{ id: 'a', name: 'A' }, { id: 'c', name: '' }]],
  ])('reads %j as %j', (raw, tabs) => {
    localStorage.setItem(CUSTOM_TABS_KEY, raw);
    expect(readCustomTabs()).toEqual(tabs);
  });

  it('hands the notes to the frame without letting a note close the script', () => {
    const hub = summary([entry('</script><script>alert(1)</script>')], []);
    const doc = tabDocument(hub, '<p>page</p>');
    expect(doc.indexOf('</script>')).toBe(doc.indexOf('</script><p>page</p>'));
    expect(doc).toContain('\\u003c/script>');
    expect(tabDocument(null, '')).toContain('"total":0');
  });

  it.each([
    ['---\nname: a\n---\n\n本文\n', '本文'],
    ['  本文だけ\n', '本文だけ'],
    ['---\n閉じない', '---\n閉じない'],
  ])('front matter of %j', (text, body) => expect(stripFrontMatter(text)).toBe(body));
});
