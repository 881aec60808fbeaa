// Picks the last meaningful lines of an agent's screen for thumbnails: spinner and
// token-count lines only mark the session busy, and the agent's own chrome (prompt
// box, key hints, rules, git status headers) is left out.
// The rules anchored at a line's start are matched against the line without its
// indent: the agent draws its tool-result mark "⎿" and its key hints two columns in,
// so matching the indented line would keep exactly the chrome those rules name.

const BUSY = [/esc to interrupt/i, /↑\s*[\d.]+k?\s*tokens/i, /^[✶✳✻✽✢✧✦✺❉◐◓◑◒]/u, /^\S+\s+for\s+\d+s\b/u];

const CHROME = [
  /\bfor shortcuts\b/i,
  /(shift\+tab|ctrl\+[a-z] to|auto mode on|to cycle\)|for agents|to paste|to expand\))/i,
  /^[▶⏵►╭╮╰╯│┌┐└┘╔╗╚╝║⎿├╴>›❯·•]/u,
  /^[\s─━═╌╍•·=*_.-]+$/u,
  /^\(use\s+['"]/,
  /\(ctrl\+o\s+to\s+expand\)/i,
  /^[.…]*\s*\+\d+\s+lines?\b/i,
  /^(On branch\b|Changes not staged|Changes to be committed|Untracked files|nothing to commit|no changes added|HEAD detached|Your branch )/i,
];

export const TAIL_SCAN_LINES = 200;

export interface ScreenTail {
  lines: string[];
  busy: boolean;
}

// `lineAt(i)` gives the text of buffer line i (0 is the top); `count` the line count.
export function screenTail(count: number, lineAt: (i: number) => string, max = 6): ScreenTail {
  const kept: string[] = [];
  let busy = false;
  const stop = Math.max(0, count - TAIL_SCAN_LINES);
  for (let i = count - 1; i >= stop && kept.length < max; i--) {
    const line = lineAt(i).replace(/\s+$/u, '');
    // A kept line keeps its indent.
    const bare = line.trim();
    if (bare === '') continue;
    if (BUSY.some((re) => re.test(bare))) {
      busy = true;
      continue;
    }
    if (CHROME.some((re) => re.test(bare))) continue;
    kept.push(line);
  }
  return { lines: kept.reverse(), busy };
}
