import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { default: AgentUiView } = await import('./AgentUiView');
const { applyStreamLine, emptyTranscript, squash, doneText } = await import('./transcript');
const { sessionStore } = await import('../../stores/sessionStore');
const { sessionRecord } = await import('../../../test/testRecords');

const fold = (...lines: unknown[]) => lines.reduce((t, l) => applyStreamLine(t as any, typeof l === 'string' ? l : JSON.stringify(l)), emptyTranscript()) as ReturnType<typeof emptyTranscript>;
const delta = (text: string) => ({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text } } });
const assistant = (...content: unknown[]) => ({ type: 'assistant', message: { content } });

describe('applyStreamLine', () => {
  it.each([
    ['a line that is not JSON is a note', ['plain text'], [{ kind: 'note', text: 'plain text' }]],
    [
      'a refused tool, named or not',
      [
        { type: 'system', subtype: 'permission_denied', tool_name: 'Bash', decision_reason: 'policy' },
        { type: 'system', subtype: 'permission_denied', message: 'no' },
      ],
      [
        { kind: 'denied', name: 'Bash', reason: 'policy' },
        { kind: 'denied', name: '(不明なツール)', reason: 'no' },
      ],
    ],
    [
      'a tool call and its result, squashed',
      [
        assistant({ type: 'tool_use', id: 't1', name: 'Read', input: { file_path: '/a b', n: 1 } }),
        { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: 'x'.repeat(500), is_error: true }] } },
      ],
      [
        { kind: 'tool', id: 't1', name: 'Read', input: '{"file_path":"/a b","n":1}' },
        { kind: 'tool-result', forId: 't1', text: 'x'.repeat(300) + '…', isError: true },
      ],
    ],
    ['blank text blocks and unknown lines add nothing', [assistant({ type: 'text', text: '  ' }), { type: 'mystery' }, 42], []],
  ])('%s', (_, lines, items) => {
    expect(fold(...lines).items).toEqual(items);
  });

  it('text deltas stream into one bubble that the finished answer replaces', () => {
    const streaming = fold(delta('Hel'), delta('lo'));
    expect(streaming.streaming).toBe('Hello');
    const answered = applyStreamLine(streaming, JSON.stringify(assistant({ type: 'text', text: 'Hello' })));
    expect(answered.streaming).toBe('');
    expect(answered.items).toEqual([{ kind: 'say', role: 'assistant', text: 'Hello' }]);
  });

  it('init learns the conversation and the tools; a result closes the run', () => {
    const t = fold({ type: 'system', subtype: 'init', session_id: 'conv-123456789', tools: ['a', 'b'] });
    expect([t.sessionId, t.toolCount, t.busy]).toEqual(['conv-123456789', 2, true]);
    const end = applyStreamLine(t, JSON.stringify({ type: 'result', duration_api_ms: 1234, total_cost_usd: 0.01234 }));
    expect(end.busy).toBe(false);
    expect(doneText(end.items[0] as any)).toBe('完了 · 1.2秒 · $0.012');
    expect(doneText({ costUsd: null, ms: null })).toBe('完了');
  });

  it('squash folds white space and cuts long values', () => {
    expect(squash('  a \n\t b  ')).toBe('a b');
    expect(squash(undefined)).toBe('""');
    expect(squash('y'.repeat(200))).toBe('y'.repeat(160) + '…');
  });
});

describe('AgentUiView', () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(async () => {
    fakeShell.reset();
    localStorage.clear();
    sessionStore.setState({ sessions: [sessionRecord('s1', { cwd: '/w/proj' })] });
    ({ host, root } = openHost());
    await act(async () => {
      root.render(<AgentUiView sessionId="s1" />);
      await flush();
    });
  });
  afterEach(() => {
    closeHost(host, root);
  });

  const field = () => host.querySelector('textarea')!;
  const sendButton = () => [...host.querySelectorAll('button')].find((b) => b.textContent === '送信')!;
  async function type(text: string) {
    const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
    act(() => {
      setter.call(field(), text);
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  const line = (payload: unknown, id = 'ui:s1') => act(() => fakeShell.emit('agentui://line', { id, line: JSON.stringify(payload) }));
  const bubbles = () => [...host.querySelectorAll('.agent-say')].map((b) => `${b.className}: ${b.textContent}`);

  it('the first send starts a run that resumes the stored conversation; later sends go to it', async () => {
    localStorage.setItem('korvane.agentUi.session.s1', '0b9f3c2e-5a1d-4c3b-9e8f-1a2b3c4d5e6f');
    expect(host.querySelector('.agent-ui-log')!.textContent).toBe('端末ではなく korvane が描く画面です。下に指示を書くと始まります。');
    expect(sendButton().disabled).toBe(true);
    await type('  テストを直して  ');
    await act(async () => {
      field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));
      await flush();
    });
    expect(bubbles()).toEqual(['agent-say user: テストを直して']);
    expect(field().value).toBe('');
    expect(fakeShell.called('agentui_start')).toEqual([
      { args: { id: 'ui:s1', cwd: '/w/proj', prompt: 'テストを直して', resume: '0b9f3c2e-5a1d-4c3b-9e8f-1a2b3c4d5e6f', permissionMode: 'default' } },
    ]);
    expect(host.querySelector('.agent-ui-dot')!.className).toContain('busy');
    expect(host.querySelector('[title="止める"]')).not.toBeNull();

    await line({ type: 'system', subtype: 'init', session_id: 'a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d', tools: [1, 2, 3] });
    await line({ type: 'assistant', message: { content: [{ type: 'text', text: 'other run' }] } }, 'ui:s2');
    await line({ type: 'assistant', message: { content: [{ type: 'text', text: '直しました' }] } });
    expect(bubbles()).toEqual(['agent-say user: テストを直して', 'agent-say assistant: 直しました']);
    expect(host.querySelector('.agent-ui-tools')!.textContent).toBe('ツール 3');
    expect(host.querySelector('.agent-ui-conv')!.textContent).toBe('a1b2c3d4');
    expect(localStorage.getItem('korvane.agentUi.session.s1')).toBe('a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d');

    await type('次');
    await act(async () => {
      sendButton().click();
      await flush();
    });
    expect(fakeShell.called('agentui_send')).toEqual([{ id: 'ui:s1', text: '次' }]);
    expect(fakeShell.called('agentui_start')).toHaveLength(1);

    // The exit of the run: the next send starts a new one.
    await act(() => fakeShell.emit('agentui://exit', { id: 'ui:s1', code: 0 }));
    expect(host.querySelector('[title="止める"]')).toBeNull();
    await type('もう一度');
    await act(async () => {
      sendButton().click();
      await flush();
    });
    expect(fakeShell.called('agentui_start').map((a) => a.args.resume)).toEqual(['0b9f3c2e-5a1d-4c3b-9e8f-1a2b3c4d5e6f', 'a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d']);
  });

  it('starts a new conversation when what is stored is no conversation id', async () => {
    for (const stored of ['--dangerously-skip-permissions', '-c', 'conv-1']) {
      localStorage.setItem('korvane.agentUi.session.s1', stored);
      await type('hi');
      await act(async () => {
        sendButton().click();
        await flush();
      });
      await act(() => fakeShell.emit('agentui://exit', { id: 'ui:s1', code: 0 }));
    }
    expect(fakeShell.called('agentui_start').map((a) => a.args.resume)).toEqual([null, null, null]);
  });

  it("a failed send shows the back end's text and keeps the user's words; stop ends the run", async () => {
    await type('a');
    await act(async () => {
      sendButton().click();
      await flush();
    });
    fakeShell.answer('agentui_send', () => {
      throw new Error('そのセッションは動いていません');
    });
    await type('b');
    await act(async () => {
      sendButton().click();
      await flush();
    });
    expect(host.querySelector('.agent-ui-error')!.textContent).toBe('そのセッションは動いていません');
    expect(bubbles()).toEqual(['agent-say user: a', 'agent-say user: b']);
    expect(host.querySelector('.agent-ui-dot')!.className).not.toContain('busy');
    await act(async () => {
      (host.querySelector('[title="止める"]') as HTMLButtonElement).click();
      await flush();
    });
    expect(fakeShell.called('agentui_stop')).toEqual([{ id: 'ui:s1' }]);
    await type('c');
    await act(async () => {
      sendButton().click();
      await flush();
    });
    expect(fakeShell.called('agentui_start')).toHaveLength(2);
    expect(host.querySelector('.agent-ui-error')).toBeNull();
  });
});
