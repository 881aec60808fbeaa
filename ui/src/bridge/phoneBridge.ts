// The phone bridge's WebSocket client, which serves a few wrappers when the page runs
// outside the desktop shell.

export interface BridgeConfig {
  host: string;
  wsPort: number;
  token: string;
}

type Pending = { resolve: (value: any) => void; reject: (error: Error) => void };

export interface PhoneBridgeOptions {
  config?: () => BridgeConfig | undefined;
  createSocket?: (url: string) => WebSocket;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  setInterval?: (fn: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export class PhoneBridgeClient {
  private socket: WebSocket | null = null;
  private ready: Promise<void> | null = null;
  private resolveReady: (() => void) | null = null;
  private rejectReady: ((error: Error) => void) | null = null;
  private nextReqId = 1;
  private pending = new Map<number, Pending>();
  private listWaiters: Array<(sessions: unknown[]) => void> = [];
  private pingTimer: unknown = null;
  private reconnectAttempt = 0;
  private readonly options: Required<PhoneBridgeOptions>;

  constructor(options: PhoneBridgeOptions = {}) {
    this.options = {
      config: options.config ?? (() => (globalThis as any).__KORVANE_BRIDGE__ as BridgeConfig | undefined),
      createSocket: options.createSocket ?? ((url) => new WebSocket(url)),
      setTimeout: options.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms)),
      setInterval: options.setInterval ?? ((fn, ms) => globalThis.setInterval(fn, ms)),
      clearInterval: options.clearInterval ?? ((h) => globalThis.clearInterval(h as any)),
    };
  }

  private ensure(): Promise<void> {
    if (this.ready) return this.ready;
    this.ready = new Promise<void>((resolve, reject) => {
      this.resolveReady = resolve;
      this.rejectReady = reject;
    });
    const ready = this.ready;
    // Seen by the callers that await it; a connection nobody waits on may fail quietly.
    ready.catch(() => {});
    const config = this.options.config();
    if (!config) {
      this.ready = null;
      return Promise.reject(new Error('bridge config missing (window.__KORVANE_BRIDGE__)'));
    }
    let socket: WebSocket;
    try {
      socket = this.options.createSocket(`ws://${config.host}:${config.wsPort}`);
    } catch (error) {
      this.ready = null;
      this.scheduleReconnect();
      return Promise.reject(error);
    }
    this.socket = socket;
    socket.onopen = () => {
      try {
        socket.send(JSON.stringify({ type: 'auth', token: config.token }));
      } catch {
        // the close that follows does the work
      }
    };
    socket.onmessage = (event) => this.onMessage(event.data);
    socket.onerror = () => {};
    socket.onclose = () => this.onClose(socket);
    return ready;
  }

  private onMessage(data: unknown): void {
    if (typeof data !== 'string') return;
    let message: any;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (message === null || typeof message !== 'object') return;
    const take = (): Pending | undefined => {
      if (typeof message.reqId !== 'number') return undefined;
      const pending = this.pending.get(message.reqId);
      if (pending) this.pending.delete(message.reqId);
      return pending;
    };
    switch (message.type) {
      case 'auth_ok':
        this.reconnectAttempt = 0;
        this.resolveReady?.();
        this.rejectReady = null;
        if (this.pingTimer === null) {
          this.pingTimer = this.options.setInterval(() => {
            try {
              this.socket?.send(JSON.stringify({ type: 'ping' }));
            } catch {
              // ignored: the close that follows does the work
            }
          }, 20_000);
        }
        break;
      case 'sessions': {
        const waiters = this.listWaiters;
        this.listWaiters = [];
        for (const waiter of waiters) waiter(Array.isArray(message.sessions) ? message.sessions : []);
        break;
      }
      case 'read_file_ok':
        take()?.resolve(message.contents);
        break;
      case 'read_file_err':
        take()?.reject(new Error(message.message || 'read_file failed'));
        break;
      case 'write_ok':
        take()?.resolve(undefined);
        break;
      case 'error':
        take()?.reject(new Error(message.message || 'bridge error'));
        break;
      default:
        break;
    }
  }

  private onClose(socket: WebSocket): void {
    if (this.socket !== socket) return;
    this.ready = null;
    this.socket = null;
    // Callers still waiting for the connection itself fail rather than wait forever.
    this.rejectReady?.(new Error('ws closed'));
    this.rejectReady = null;
    if (this.pingTimer !== null) {
      this.options.clearInterval(this.pingTimer);
      this.pingTimer = null;
    }
    const pending = this.pending;
    this.pending = new Map();
    for (const call of pending.values()) call.reject(new Error('ws closed'));
    const waiters = this.listWaiters;
    this.listWaiters = [];
    for (const waiter of waiters) waiter([]);
    this.scheduleReconnect();
  }

  private scheduleReconnect(): void {
    const wait = Math.min(2 ** this.reconnectAttempt, 30) * 1000;
    this.options.setTimeout(() => {
      this.reconnectAttempt = Math.min(this.reconnectAttempt + 1, 5);
      this.ensure().catch(() => {});
    }, wait);
  }

  async request<T>(type: string, fields: Record<string, unknown>): Promise<T> {
    await this.ensure();
    const reqId = this.nextReqId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(reqId, { resolve, reject });
      try {
        this.socket!.send(JSON.stringify({ type, reqId, ...fields }));
      } catch (error) {
        this.pending.delete(reqId);
        reject(error);
      }
    });
  }

  async list(): Promise<unknown[]> {
    await this.ensure();
    return new Promise((resolve) => {
      this.listWaiters.push(resolve);
      try {
        this.socket!.send(JSON.stringify({ type: 'list' }));
      } catch {
        this.listWaiters = this.listWaiters.filter((w) => w !== resolve);
        resolve([]);
      }
    });
  }
}
