// One clock for the page's polling. Each task names its period and whether it is in
// sight; while the page is hidden nothing runs, and a task whose view is out of sight
// skips its turns. One timer waits for the next task due, so a page at rest wakes only
// when some task has work.

interface Task {
  period: number;
  due: number;
  run: () => void;
  inSight: () => boolean;
}

const tasks = new Set<Task>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerAt = Infinity;
let watching = false;

const pageHidden = () => typeof document !== 'undefined' && document.hidden;

function schedule(): void {
  let next = Infinity;
  for (const t of tasks) next = Math.min(next, t.due);
  if (pageHidden() || next === Infinity) {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    timerAt = Infinity;
    return;
  }
  if (timer !== null && timerAt <= next) return;
  if (timer !== null) clearTimeout(timer);
  timerAt = next;
  timer = setTimeout(fire, Math.max(0, next - Date.now()));
}

function fire(): void {
  timer = null;
  timerAt = Infinity;
  const now = Date.now();
  for (const t of [...tasks]) {
    // Timers come a little early or late; a task due within a few ms runs now.
    if (t.due > now + 4 || !tasks.has(t)) continue;
    t.due = now + t.period;
    if (t.inSight()) t.run();
  }
  schedule();
}

function watchVisibility(): void {
  if (watching || typeof document === 'undefined') return;
  watching = true;
  document.addEventListener('visibilitychange', () => {
    if (pageHidden()) schedule();
    else fire();
  });
}

// Runs `run` every `period` ms (and at once when `now` is set) while `inSight` holds;
// returns the function that stops it.
export function every(period: number, run: () => void, options: { now?: boolean; inSight?: () => boolean } = {}): () => void {
  watchVisibility();
  const task: Task = { period, due: Date.now() + period, run, inSight: options.inSight ?? (() => true) };
  tasks.add(task);
  if (options.now && !pageHidden() && task.inSight()) run();
  schedule();
  return () => {
    tasks.delete(task);
    schedule();
  };
}

// Whether an element is drawn where the user can see it: attached, laid out, and not
// in the terminal park.
export function elementInSight(el: Element | null): boolean {
  if (!el || !el.isConnected) return false;
  if (el.closest('#term-park')) return false;
  return el.getClientRects().length > 0;
}
