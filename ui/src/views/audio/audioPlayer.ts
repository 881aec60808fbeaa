// The page's one audio player: a file decoded into a granular player (speed without a
// change of pitch, pitch in semitones), an A-B loop and a volume, published as one
// snapshot after every change. Every audio view of the page drives this one player.

export interface PlayerSnapshot {
  fileKey: string;
  a: number | null;
  b: number | null;
  loop: boolean;
  speed: number;
  key: number;
  volume: number;
  dur: number;
  playing: boolean;
}

export interface PlayerSettings {
  a?: number | null;
  b?: number | null;
  loop?: boolean;
  speed?: number;
  key?: number;
  volume?: number;
}

// One decoded file in the audio library's time-stretching player.
export interface Voice {
  duration: number;
  start(offset: number): void;
  stop(): void;
  setRate(rate: number): void;
  setDetune(cents: number): void;
  setLoop(on: boolean, start: number, end: number): void;
  dispose(): void;
}

export interface PlayerEngine {
  now(): number;
  resume(): Promise<void>;
  decode(dataUrl: string): Promise<Voice>;
  // 20 log10(volume), minus infinity for silence.
  setVolumeDb(db: number): void;
}

const START: PlayerSnapshot = { fileKey: '', a: null, b: null, loop: false, speed: 100, key: 0, volume: 1, dur: 0, playing: false };

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
export const volumeDb = (volume: number) => (volume <= 0 ? -Infinity : 20 * Math.log10(volume));

export class AudioPlayer {
  private snap: PlayerSnapshot = START;
  private listeners = new Set<() => void>();
  private voice: Voice | null = null;
  private anchor = { time: 0, offset: 0 };
  private loading = 0;

  constructor(private engine: () => Promise<PlayerEngine>) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  getSnapshot = () => this.snap;

  private set(part: Partial<PlayerSnapshot>) {
    this.snap = { ...this.snap, ...part };
    this.listeners.forEach((l) => l());
  }

  private validLoop() {
    const { a, b } = this.snap;
    return a !== null && b !== null && b > a;
  }
  private looping() {
    return this.snap.loop && this.validLoop();
  }

  getPos = (): number => {
    const { playing, speed, dur, a, b } = this.snap;
    if (!playing) return this.anchor.offset;
    let pos = this.anchor.offset + (this.nowSync() - this.anchor.time) * (speed / 100);
    if (this.looping() && pos >= b!) pos = a! + ((pos - a!) % (b! - a!));
    return Math.min(pos, dur);
  };

  private clampToLoop(pos: number) {
    if (this.looping() && (pos < this.snap.a! || pos >= this.snap.b!)) return this.snap.a!;
    return pos;
  }

  private eng: PlayerEngine | null = null;
  private nowSync() {
    return this.eng ? this.eng.now() : 0;
  }

  private applyLoop() {
    const { loop, a, b, dur } = this.snap;
    this.voice?.setLoop(loop && this.validLoop(), a ?? 0, b ?? dur);
  }

  private reanchor() {
    this.anchor = { time: this.nowSync(), offset: this.getPos() };
  }

  async load(fileKey: string, dataUrl: string, settings: PlayerSettings): Promise<void> {
    if (fileKey === this.snap.fileKey && this.voice) return;
    const ticket = ++this.loading;
    this.eng ??= await this.engine();
    this.voice?.stop();
    this.voice?.dispose();
    this.voice = null;
    const s = {
      a: settings.a ?? null,
      b: settings.b ?? null,
      loop: settings.loop ?? false,
      speed: settings.speed ?? 100,
      key: settings.key ?? 0,
      volume: settings.volume ?? 1,
    };
    this.set({ ...s, fileKey, playing: false, dur: 0 });
    let voice: Voice;
    try {
      voice = await this.eng.decode(dataUrl);
    } catch (error) {
      // A file that cannot be decoded is not loaded; nothing stays marked as playing it.
      if (ticket === this.loading) this.set({ fileKey: '', playing: false, dur: 0 });
      throw error;
    }
    if (ticket !== this.loading) {
      voice.dispose();
      return;
    }
    this.voice = voice;
    voice.setRate(s.speed / 100);
    voice.setDetune(s.key * 100);
    this.eng.setVolumeDb(volumeDb(s.volume));
    this.set({ dur: voice.duration });
    this.applyLoop();
    this.anchor = { time: this.eng.now(), offset: this.clampToLoop(0) };
  }

  async play(): Promise<void> {
    if (!this.voice || !this.eng) return;
    await this.eng.resume();
    const pos = this.clampToLoop(this.getPos());
    try {
      this.voice.stop();
    } catch {
      // not started yet
    }
    this.anchor = { time: this.eng.now(), offset: pos };
    this.voice.start(pos);
    this.set({ playing: true });
  }

  pause(): void {
    if (!this.snap.playing) return;
    this.anchor = { time: this.nowSync(), offset: this.getPos() };
    this.voice?.stop();
    this.set({ playing: false });
  }

  toggle = () => (this.snap.playing ? this.pause() : void this.play());

  reachedEnd(): boolean {
    if (this.looping() || !this.snap.playing) return false;
    if (this.getPos() < this.snap.dur - 0.02) return false;
    this.voice?.stop();
    this.anchor = { time: this.nowSync(), offset: 0 };
    this.set({ playing: false });
    return true;
  }

  seekTo(t: number): void {
    const n = this.clampToLoop(clamp(t, 0, this.snap.dur));
    if (this.snap.playing && this.voice && this.eng) {
      this.voice.stop();
      this.anchor = { time: this.eng.now(), offset: n };
      this.voice.start(n);
    } else this.anchor = { ...this.anchor, offset: n };
  }
  seekBy = (d: number) => this.seekTo(this.getPos() + d);

  setA(v: number | null): void {
    if (v === null && this.looping()) this.reanchor();
    this.set(v === null ? { a: null, loop: false } : { a: v });
    this.applyLoop();
  }

  setB(v: number | null, switchLoop = true): void {
    if (v === null && this.looping()) this.reanchor();
    this.set(v === null ? { b: null, loop: false } : { b: v, loop: switchLoop ? true : this.snap.loop });
    this.applyLoop();
  }

  setLoop(on: boolean): void {
    if (!on && this.looping()) this.reanchor();
    this.set({ loop: on });
    this.applyLoop();
    if (on && this.snap.a !== null && this.getPos() < this.snap.a) this.seekTo(this.snap.a);
  }

  clearAB(): void {
    if (this.looping()) this.reanchor();
    this.set({ a: null, b: null, loop: false });
    this.applyLoop();
  }

  shift(d: 1 | -1): void {
    const { a, b, dur } = this.snap;
    if (a === null || b === null || b <= a) return;
    const n = b - a;
    this.set(d > 0 ? { a: b, b: Math.min(dur, b + n) } : { b: a, a: Math.max(0, a - n) });
    this.applyLoop();
    this.seekTo(this.snap.a!);
  }

  setSpeed(v: number): void {
    const speed = clamp(Math.round(v), 50, 150);
    if (this.snap.playing) this.reanchor();
    this.set({ speed });
    this.voice?.setRate(speed / 100);
  }

  setKey(v: number): void {
    const key = clamp(Math.round(v), -12, 12);
    this.set({ key });
    this.voice?.setDetune(key * 100);
  }

  setVolume(v: number): void {
    const volume = clamp(v, 0, 1);
    this.set({ volume });
    this.eng?.setVolumeDb(volumeDb(volume));
  }

  unload(fileKey?: string): void {
    if (fileKey !== undefined && fileKey !== this.snap.fileKey) return;
    this.loading++;
    this.voice?.stop();
    this.voice?.dispose();
    this.voice = null;
    this.anchor = { time: 0, offset: 0 };
    this.set({ fileKey: '', playing: false, dur: 0 });
  }

  rekey(oldKey: string, newKey: string): void {
    if (this.snap.fileKey === oldKey) this.set({ fileKey: newKey });
  }
}
