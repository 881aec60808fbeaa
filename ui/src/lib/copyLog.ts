// A small diagnostics log of copy operations in the terminal. It keeps the last lines
// only and rewrites its file whole; writes never overlap: a line that arrives during
// a write marks the log dirty and one more write follows.

export const COPY_LOG_MAX_LINES = 500;

export class CopyLog {
  #lines: string[] = [];
  #writing = false;
  #dirty = false;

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
    void this.#flush();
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
