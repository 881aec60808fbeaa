// The page's one recorder: the back end's audio input, its monitor and gain, the level
// polled every 50 ms, and recordings saved as WAV files.

import {
  audioInputDevices,
  audioLevel,
  audioRecStart,
  audioRecStop,
  audioSetGain,
  audioSetMonitor,
  audioStart,
  audioStop,
} from '../../bridge/commands/workspace';

export interface RecorderSnapshot {
  enabled: boolean;
  recording: boolean;
  elapsedMs: number;
  devices: Array<{ id: string; label: string }>;
  deviceId: string | null;
  monitor: boolean;
  bufferFrames: number;
  gain: number;
  sampleRate: number;
  channels: number;
  level: number;
  error: string | null;
}

export const BUFFER_SIZES = [64, 128, 256, 512, 1024];
export const LEVEL_POLL_MS = 50;

const START: RecorderSnapshot = {
  enabled: false,
  recording: false,
  elapsedMs: 0,
  devices: [],
  deviceId: null,
  monitor: false,
  bufferFrames: 256,
  gain: 1,
  sampleRate: 0,
  channels: 0,
  level: 0,
  error: null,
};

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class AudioRecorder {
  private snap: RecorderSnapshot = START;
  private listeners = new Set<() => void>();
  private poll: ReturnType<typeof setInterval> | null = null;
  private recStartedAt = 0;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getSnapshot = () => this.snap;

  private set(part: Partial<RecorderSnapshot>) {
    this.snap = { ...this.snap, ...part };
    this.listeners.forEach((l) => l());
  }

  async refreshDevices(): Promise<void> {
    try {
      this.set({ devices: await audioInputDevices() });
    } catch {
      // the list stays as it was
    }
  }

  async enable(deviceId?: string): Promise<void> {
    if (deviceId !== undefined) this.set({ deviceId });
    await this.refreshDevices();
    await this.start();
  }

  async start(): Promise<void> {
    try {
      const info = await audioStart(this.snap.deviceId, this.snap.bufferFrames);
      this.set({
        enabled: true,
        error: null,
        sampleRate: info.sample_rate,
        channels: info.channels,
        bufferFrames: info.buffer_frames,
        deviceId: this.snap.deviceId ?? info.device,
      });
      await audioSetMonitor(this.snap.monitor).catch(() => {});
      await audioSetGain(this.snap.gain).catch(() => {});
      this.startPolling();
    } catch (error) {
      this.stopPolling();
      this.set({ enabled: false, error: text(error) });
    }
  }

  async setDevice(id: string): Promise<void> {
    this.set({ deviceId: id });
    if (this.snap.enabled) await this.start();
  }

  async setBuffer(frames: number): Promise<void> {
    this.set({ bufferFrames: frames });
    if (this.snap.enabled) await this.start();
  }

  async setMonitor(on: boolean): Promise<void> {
    this.set({ monitor: on });
    await audioSetMonitor(on).catch(() => {});
  }

  async setGain(gain: number): Promise<void> {
    this.set({ gain });
    await audioSetGain(gain).catch(() => {});
  }

  async startRec(): Promise<void> {
    if (!this.snap.enabled || this.snap.recording) return;
    try {
      await audioRecStart();
      this.recStartedAt = Date.now();
      this.set({ recording: true, elapsedMs: 0 });
    } catch (error) {
      this.set({ error: text(error) });
    }
  }

  // A failure is the caller's to show.
  async stopRec(path: string): Promise<void> {
    if (!this.snap.recording) return;
    this.set({ recording: false, elapsedMs: 0 });
    await audioRecStop(path);
  }

  async disable(): Promise<void> {
    this.set({ recording: false });
    this.stopPolling();
    await audioStop().catch(() => {});
    this.set({ enabled: false, level: 0 });
  }

  private startPolling() {
    if (this.poll) return;
    this.poll = setInterval(() => {
      audioLevel().then(
        (level) => {
          if (!this.poll) return;
          this.set(this.snap.recording ? { level, elapsedMs: Date.now() - this.recStartedAt } : { level });
        },
        () => {},
      );
    }, LEVEL_POLL_MS);
  }

  private stopPolling() {
    if (this.poll) clearInterval(this.poll);
    this.poll = null;
  }
}
