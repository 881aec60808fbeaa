// A small diagnostics log of copy operations in the terminal. It keeps the last lines
// only and rewrites its file whole. Each rewrite replaces the file durably, which is
// costly, and lines come with every click and every "c" typed: the lines of a burst
// are written together once the log has been quiet for a moment, or at the latest a
// little later. Writes never overlap: a line that arrives during a write marks the
// log dirty and one more write follows.

export const COPY_LOG_MAX_LINES = 500;
export const COPY_LOG_QUIET_MS = 1_000;
export const COPY_LOG_LONGEST_MS = 5_000;

export class CopyLog {
  #lines: string[] = [];
  #writing = false;
  #dirty = false;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #firstPending = 0;

  constructor(
    private readonly write: (text: string) => Promise<void>,
    private readonly now: () => Date = () => new Date(),
    private readonly max = COPY_LOG_MAX_LINES,
  ) {}

  get lines(): readonly string[] {
    return this.#lines;
  }

  add(message: string): void {
    this.#lines.push(`${this.now().toISOString()} ${message}`);
    if (this.#lines.length > this.max) this.#lines.splice(0, this.#lines.length - this.max);
    console.debug('[copy-debug]', message);
    this.#schedule();
  }

  #schedule(): void {
    const now = Date.now();
    if (this.#timer === null) this.#firstPending = now;
    else clearTimeout(this.#timer);
    const wait = Math.min(COPY_LOG_QUIET_MS, Math.max(0, this.#firstPending + COPY_LOG_LONGEST_MS - now));
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.#flush();
    }, wait);
  }

  async #flush(): Promise<void> {
    if (this.#writing) {
      this.#dirty = true;
      return;
    }
    this.#writing = true;
    try {
      do {
        this.#dirty = false;
        try {
          await this.write(this.#lines.join('\n') + '\n');
        } catch (error) {
          console.warn('[copy-debug] flush failed', error);
        }
      } while (this.#dirty);
    } finally {
      this.#writing = false;
    }
  }
}
