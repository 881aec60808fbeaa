import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptySessions, fakeShell, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost, settle } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { MemoryHubDialog } = await import('./MemoryHub');
const { WorkSessionControl } = await import('./AskView');
const { sessionStore } = await import('../../stores/sessionStore');
const { onOverlayKey } = await import('../common/overlayStack');
const { timing } = await import('../launcher/launch');
const { sessionRecord } = await import('../../../test/testRecords');

let host: HTMLDivElement;
let root: Root;

const note = { name: 'netlify方針', description: 'サブドメイン', type_: 'project', tag: 'infra', links: [], path: '/h/.claude/memory-hub/global/netlify.md', updated_ms: 1 };
const hub = {
  global: { key: 'global', label: '共有', path: '/h/.claude/memory-hub/global', entries: [note], last_ms: 1 },
  projects: [{ key: 'shop', label: 'shop', path: '/w/shop', entries: [], last_ms: 0 }],
  total: 1,
  project_count: 1,
};

beforeEach(() => {
  fakeShell.reset();
  localStorage.clear();
  sessionStore.setState(emptySessions());
  fakeShell.answer('memory_hub_scan', () => hub);
  fakeShell.answer('memory_hub_read', () => '---\nname: x\n---\n中身です');
  fakeShell.answer('memory_hub_tab_read', () => '');
  fakeShell.answer('memory_hub_tab_write', ({ id }) => `/h/.claude/memory-hub/tabs/${id}.html`);
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
});

const escape = () => act(() => onOverlayKey(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true })));
const click = (el: Element | null | undefined) => act(() => (el as HTMLElement).click());
const byText = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);

describe('memory hub dialog', () => {
  it('shows the notes; Escape closes an open note first, then the dialog', async () => {
    const onClose = vi.fn();
    act(() => root.render(<MemoryHubDialog onClose={onClose} />));
    await settle();
    expect(document.querySelector('.mh-count')?.textContent).toBe('1 件 · 共有 1 · プロジェクト 1');
    click(document.querySelector('.mh-entry'));
    await settle();
    expect(fakeShell.called('memory_hub_read')).toEqual([{ path: note.path }]);
    expect(document.querySelector('.mh-content')?.textContent).toBe('中身です');
    escape();
    expect(document.querySelector('.mh-detail-empty')).not.toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    escape();
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('a new custom tab gets the default page; deleting the shown tab returns to the list', async () => {
    act(() => root.render(<MemoryHubDialog onClose={() => {}} />));
    await settle();
    click(document.querySelector('.mh-add-tab'));
    await settle();
    const [tab] = JSON.parse(localStorage.getItem('korvane.memoryHub.customTabs')!);
    expect(tab.name).toBe('タブ 1');
    expect(fakeShell.called('memory_hub_tab_write')[0].id).toBe(tab.id);
    // The page is handed to the plugin pages' loader, which runs it under its own policy.
    const frame = document.querySelector('iframe')!;
    expect(frame.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.getAttribute('src')).toBe('/plugin-frame.html');
    expect(frame.hasAttribute('srcdoc')).toBe(false);
    const posted: unknown[] = [];
    vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation((m: unknown) => void posted.push(m));
    act(() => void frame.dispatchEvent(new Event('load')));
    expect(posted).toEqual([{ type: 'korvane-frame:document', html: expect.stringMatching(/^<script>window\.__MEMORY__ = \{.*タブ 1/s) }]);
    click(document.querySelector('[title="このタブを削除"]'));
    await settle();
    expect(fakeShell.called('memory_hub_tab_delete')).toEqual([{ id: tab.id }]);
    expect(localStorage.getItem('korvane.memoryHub.customTabs')).toBe('[]');
    expect(document.querySelector('.mh-view-tab.active')?.textContent).toBe('リスト');
  });

  it('the rules switch flips back when applying fails', async () => {
    fakeShell.answer('memory_rules_read', () => 'ルール');
    fakeShell.answer('memory_rules_status', () => false);
    fakeShell.answer('memory_rules_apply', () => {
      throw new Error('書けません');
    });
    act(() => root.render(<MemoryHubDialog onClose={() => {}} />));
    await settle();
    click(byText('ルール'));
    await settle();
    const toggle = document.querySelector<HTMLInputElement>('.mh-switch input')!;
    expect(toggle.checked).toBe(false);
    click(toggle);
    await settle();
    expect(fakeShell.called('memory_rules_apply')).toEqual([{ enable: true }]);
    expect(toggle.checked).toBe(false);
  });
});

describe('the librarian', () => {
  const typeQuestion = (text: string) => {
    const area = document.querySelector<HTMLTextAreaElement>('.mh-ask-input textarea')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, text);
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => area.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true })));
  };

  it('continues one conversation, names the notes it mentions, and says so when it could not answer', async () => {
    const answers = [
      { answer: 'netlify方針 にあります', session_id: 'c1', is_error: false, needs_session: false },
      { answer: '', session_id: 'c1', is_error: true, needs_session: true },
    ];
    fakeShell.answer('memory_ask', () => answers.shift());
    act(() => root.render(<MemoryHubDialog onClose={() => {}} />));
    await settle();
    click(byText('きく'));
    typeQuestion('  netlify の話は？ ');
    await settle();
    typeQuestion('もう一度');
    await settle();
    expect(fakeShell.called('memory_ask')).toEqual([
      { question: 'netlify の話は？', sessionId: null },
      { question: 'もう一度', sessionId: 'c1' },
    ]);
    const replies = [...document.querySelectorAll('.mh-msg.librarian')];
    expect(replies[0].querySelector('.mh-ref')?.textContent).toBe('netlify方針');
    expect(replies[0].querySelector('.mh-work-link')?.textContent).toBe('作業セッションにする →');
    // An error never starts a session, even when the back end asked for one.
    expect(replies[1].querySelector('.mh-md')?.textContent?.trim()).toBe('うまく答えられませんでした。もう一度試してください。');
    expect(fakeShell.called('session_create')).toEqual([]);
    // Another view discards the conversation.
    click(byText('リスト'));
    click(byText('きく'));
    expect(document.querySelectorAll('.mh-msg')).toHaveLength(0);
  });

  it('a design request writes the page, asks for its rewrite and shows the new page', async () => {
    let page = '';
    fakeShell.answer('memory_hub_tab_read', () => page);
    fakeShell.answer('memory_ask', ({ question }) => {
      page = '<p>円グラフ</p>';
      return { answer: 'ok', session_id: 'd1', is_error: false, needs_session: false, question };
    });
    act(() => root.render(<MemoryHubDialog onClose={() => {}} />));
    await settle();
    click(document.querySelector('.mh-add-tab'));
    await settle();
    const input = document.querySelector<HTMLInputElement>('.mh-tab-request input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '円グラフにして');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    click(byText('依頼'));
    await settle();
    const [{ question, sessionId }] = fakeShell.called('memory_ask');
    const id = JSON.parse(localStorage.getItem('korvane.memoryHub.customTabs')!)[0].id;
    expect(question.split('\n')[0]).toBe('記憶ハブの「自作タブ」用の HTML を作ってください。');
    expect(question).toContain(`対象ファイル: /h/.claude/memory-hub/tabs/${id}.html`);
    expect(question).toContain('依頼内容: 円グラフにして');
    expect(sessionId).toBeNull();
    const posted: Array<{ html: string }> = [];
    const frame = document.querySelector('iframe')!;
    vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation((m: unknown) => void posted.push(m as { html: string }));
    act(() => void frame.dispatchEvent(new Event('load')));
    expect(posted[0].html).toContain('<p>円グラフ</p>');
    expect(input.value).toBe('');
  });
});

describe('work session from a librarian answer', () => {
  beforeEach(() => {
    timing.promptWaitMs = 0;
  });

  it('an answer that needs a session starts it at once in the guessed folder, under the master session', async () => {
    const master = sessionRecord('m', { cwd: '/h/korvane/master/' });
    sessionStore.setState({ sessions: [master], mainId: 'm' });
    act(() => root.render(<WorkSessionControl task="shop の決済レビューをして" needsSession summary={hub} />));
    await settle();
    const [{ args: created }] = fakeShell.called('session_create');
    expect(created).toMatchObject({ cwd: '/w/shop', label: 'shop', agentKind: 'codex' });
    const id = sessionStore.getState().sessions.at(-1)!.id;
    expect(sessionStore.getState().teamOf[id]).toBe('m');
    expect(host.textContent).toContain('「shop」で作業セッションを起動しました。');
  });

  it('without a folder to guess the picker opens and nothing starts', async () => {
    act(() => root.render(<WorkSessionControl task="何か作って" needsSession summary={null} />));
    await settle();
    expect(fakeShell.called('session_create')).toEqual([]);
    expect(host.textContent).toContain('どこで作業しますか？ (cwd)');
  });
});
