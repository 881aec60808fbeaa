// The texts of the desktop notifications that the root sends about sessions.

// Escape sequences: CSI, OSC and DCS-like strings up to their terminator, SS3, and any
// other two-byte escape.
const ESCAPES = /\x1b(?:\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(?:\x07|\x1b\\)?|[PX^_][^\x1b]*(?:\x1b\\)?|O.|[@-_])/g;
// What a split escape leaves at the start of a line: "[A", "[1;5C", "OB" and the like.
const LEADING_REMNANTS = /^(?:\[[0-9;?]*[A-Za-z~]|O[A-Z])+/;
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;

export const stripControls = (text: string) => text.replace(CONTROLS, '');

export function inputExcerpt(text: string, max = 10): string {
  const clean = stripControls(text.replace(ESCAPES, '').replace(LEADING_REMNANTS, '')).trim();
  const chars = Array.from(clean);
  return chars.length > max ? chars.slice(0, max).join('') + '…' : clean;
}

export interface StoppedNotice {
  label: string;
  status: 'awaiting-input' | 'awaiting-approval';
  humanInput: boolean;
  input: string;
}

// The notice that a session's work has stopped, from its last submitted input.
export function stoppedNotice(n: StoppedNotice): { title: string; body: string } {
  const input = inputExcerpt(n.input);
  if (n.status === 'awaiting-approval') {
    return {
      title: n.humanInput ? `${n.label} — あなたの指示の承認待ち` : `${n.label} — 親判断待ち`,
      body: input ? `「${input}」の承認待ち` : '承認を待っています',
    };
  }
  return { title: `${n.label} — 指示待ち`, body: input ? `「${input}」の作業が終わりました！` : '作業が完了しました' };
}

export function delegationNotice(label: string, parentLabel: string | null, tool: string | null): { title: string; body: string } {
  return {
    title: parentLabel !== null ? `${parentLabel}へ権限移譲` : `${label} — 権限移譲`,
    body: `${label}が承認待ち${tool ? ` (${tool})` : ''}。親で判断するか、このセッションを開いて対応してください。`,
  };
}
