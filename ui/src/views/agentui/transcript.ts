// The headless run's conversation, folded line by line from the program's stream-json
// output: what the user said, the answers (growing while they stream), the tools with
// their inputs and results, refused tools and the closing line.

export type AgentUiItem =
  | { kind: 'say'; role: 'user' | 'assistant'; text: string }
  | { kind: 'tool'; id: string; name: string; input: string }
  | { kind: 'tool-result'; forId: string; text: string; isError: boolean }
  | { kind: 'denied'; name: string; reason: string }
  | { kind: 'done'; costUsd: number | null; ms: number | null }
  | { kind: 'note'; text: string };

export interface AgentUiTranscript {
  items: AgentUiItem[];
  streaming: string;
  sessionId: string | null;
  toolCount: number;
  busy: boolean;
}

export const emptyTranscript = (): AgentUiTranscript => ({ items: [], streaming: '', sessionId: null, toolCount: 0, busy: false });

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOf = (v: unknown) => (typeof v === 'string' ? v : '');
const numberOr = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// A value as one short line: text as it is, anything else as JSON; white space runs
// become one blank, and a long line keeps its first `limit` characters and "…".
export function squash(value: unknown, limit = 160): string {
  const text = typeof value === 'string' ? value : (JSON.stringify(value === undefined ? '' : value) ?? '');
  const line = text.replace(/\s+/g, ' ').trim();
  const chars = Array.from(line);
  return chars.length > limit ? chars.slice(0, limit).join('') + '…' : line;
}

const NOTE_CHARS = 300;
const RESULT_CHARS = 300;

export function applyStreamLine(t: AgentUiTranscript, line: string): AgentUiTranscript {
  let msg: unknown;
  try {
    msg = JSON.parse(line);
  } catch {
    return { ...t, items: [...t.items, { kind: 'note', text: Array.from(line).slice(0, NOTE_CHARS).join('') }] };
  }
  if (!isObj(msg)) return t;
  const type = textOf(msg.type);
  const subtype = textOf(msg.subtype);
  if (type === 'system' && subtype === 'init') {
    return {
      ...t,
      sessionId: typeof msg.session_id === 'string' ? msg.session_id : t.sessionId,
      toolCount: Array.isArray(msg.tools) ? msg.tools.length : 0,
      busy: true,
    };
  }
  if (type === 'system' && subtype === 'permission_denied') {
    const name = typeof msg.tool_name === 'string' ? msg.tool_name : '(不明なツール)';
    const reason = textOf(msg.decision_reason) || textOf(msg.message);
    return { ...t, items: [...t.items, { kind: 'denied', name, reason }] };
  }
  if (type === 'stream_event') {
    const event = isObj(msg.event) ? msg.event : {};
    const delta = isObj(event.delta) ? event.delta : {};
    if (event.type === 'content_block_delta' && delta.type === 'text_delta') return { ...t, streaming: t.streaming + textOf(delta.text) };
    return t;
  }
  if (type === 'assistant' || type === 'user') {
    const message = isObj(msg.message) ? msg.message : {};
    if (!Array.isArray(message.content)) return t;
    let next = t;
    const add = (item: AgentUiItem) => (next = { ...next, items: [...next.items, item] });
    for (const block of message.content) {
      if (!isObj(block)) continue;
      if (block.type === 'text' && textOf(block.text).trim() !== '') {
        add({ kind: 'say', role: type === 'user' ? 'user' : 'assistant', text: textOf(block.text) });
        next = { ...next, streaming: '' };
      } else if (block.type === 'tool_use') {
        add({ kind: 'tool', id: textOf(block.id), name: textOf(block.name) || 'tool', input: squash(block.input) });
      } else if (block.type === 'tool_result') {
        add({ kind: 'tool-result', forId: textOf(block.tool_use_id), text: squash(block.content, RESULT_CHARS), isError: block.is_error === true });
      }
    }
    return next;
  }
  if (type === 'result' || typeof msg.total_cost_usd === 'number') {
    return { ...t, items: [...t.items, { kind: 'done', costUsd: numberOr(msg.total_cost_usd), ms: numberOr(msg.duration_api_ms) }], busy: false };
  }
  return t;
}

// "完了 · 1.2秒 · $0.012"
export function doneText(item: { costUsd: number | null; ms: number | null }): string {
  let text = '完了';
  if (item.ms !== null) text += ` · ${(item.ms / 1000).toFixed(1)}秒`;
  if (item.costUsd !== null) text += ` · $${item.costUsd.toFixed(3)}`;
  return text;
}
