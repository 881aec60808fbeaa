// The queue of a headless run's permission requests: one shown at a time, oldest
// first, each request once however often its event arrives.

import type { ApprovalRequest } from '../../bridge/types';

export interface PendingApproval {
  reqId: string;
  toolName: string;
  input: string;
}

export const INPUT_SHOWN_CHARS = 800;

// The request's input as indented JSON, cut to its first characters (code points, so a
// cut never splits one).
export function inputText(input: unknown): string {
  const text = JSON.stringify(input === undefined ? {} : input, null, 1) ?? '{}';
  if (text.length <= INPUT_SHOWN_CHARS) return text;
  return Array.from(text.slice(0, INPUT_SHOWN_CHARS * 2))
    .slice(0, INPUT_SHOWN_CHARS)
    .join('');
}

export function enqueue(queue: PendingApproval[], p: Partial<ApprovalRequest>): PendingApproval[] {
  const reqId = typeof p.reqId === 'string' ? p.reqId : '';
  if (reqId === '' || queue.some((a) => a.reqId === reqId)) return queue;
  return [...queue, { reqId, toolName: String(p.toolName ?? ''), input: inputText(p.input) }];
}

export const dismiss = (queue: PendingApproval[], reqId: unknown) =>
  queue.some((a) => a.reqId === reqId) ? queue.filter((a) => a.reqId !== reqId) : queue;

export const waitingNote = (queueLength: number) =>
  '答えるまでセッションは止まっています。' + (queueLength > 1 ? ` ほかに ${queueLength - 1} 件待っています。` : '');
