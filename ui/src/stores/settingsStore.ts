// The user's preferences: one record in local storage, offered to every view through
// one observable store. Every action writes the whole record.

import { createStore } from 'zustand/vanilla';
import { readKey, writeKey } from '../lib/storage';
import { TERMINAL_PALETTES } from '../styles/palettes';

export const SETTINGS_KEY = 'korvane.settings.v1';

export type Appearance = 'light' | 'dark' | 'system';
export type AgentKind = 'claude' | 'codex';

export interface Settings {
  terminalTheme: string;
  terminalFontSize: number;
  appearance: Appearance;
  followDelayMs: number;
  defaultAgent: AgentKind;
  codexFullAccess: boolean;
  telemetry: boolean;
}

export const DEFAULT_SETTINGS: Settings = {
  terminalTheme: 'warm-grey',
  terminalFontSize: 13,
  appearance: 'dark',
  followDelayMs: 2000,
  defaultAgent: 'claude',
  codexFullAccess: false,
  telemetry: true,
};

function normalise(value: number, min: number, max: number, fallback: number): number {
  if (!Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}
export const normaliseFontSize = (v: number) => normalise(v, 9, 24, DEFAULT_SETTINGS.terminalFontSize);
export const normaliseFollowDelay = (v: number) => normalise(v, 0, 10000, DEFAULT_SETTINGS.followDelayMs);

// Each field is checked on its own: one bad field takes its default, the rest stay.
export function parseSettings(text: string | null): Settings {
  if (text === null) return { ...DEFAULT_SETTINGS };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return { ...DEFAULT_SETTINGS };
  const r = raw as Record<string, unknown>;
  const d = DEFAULT_SETTINGS;
  return {
    terminalTheme:
      typeof r.terminalTheme === 'string' && TERMINAL_PALETTES.some((p) => p.id === r.terminalTheme)
        ? r.terminalTheme
        : d.terminalTheme,
    terminalFontSize: typeof r.terminalFontSize === 'number' ? normaliseFontSize(r.terminalFontSize) : d.terminalFontSize,
    appearance:
      r.appearance === 'light' || r.appearance === 'dark' || r.appearance === 'system' ? r.appearance : d.appearance,
    followDelayMs: typeof r.followDelayMs === 'number' ? normaliseFollowDelay(r.followDelayMs) : d.followDelayMs,
    defaultAgent: r.defaultAgent === 'claude' || r.defaultAgent === 'codex' ? r.defaultAgent : d.defaultAgent,
    codexFullAccess: typeof r.codexFullAccess === 'boolean' ? r.codexFullAccess : d.codexFullAccess,
    telemetry: typeof r.telemetry === 'boolean' ? r.telemetry : d.telemetry,
  };
}

export function serialiseSettings(s: Settings): string {
  return JSON.stringify({
    terminalTheme: s.terminalTheme,
    terminalFontSize: s.terminalFontSize,
    appearance: s.appearance,
    followDelayMs: s.followDelayMs,
    defaultAgent: s.defaultAgent,
    codexFullAccess: s.codexFullAccess,
    telemetry: s.telemetry,
  });
}

export interface SettingsActions {
  setTerminalTheme(id: string): void;
  setTerminalFontSize(px: number): void;
  bumpTerminalFontSize(step: number): void;
  resetTerminalFontSize(): void;
  setAppearance(value: Appearance): void;
  setFollowDelayMs(ms: number): void;
  setDefaultAgent(kind: AgentKind): void;
  setCodexFullAccess(on: boolean): void;
  setTelemetry(on: boolean): void;
}

export type SettingsState = Settings & SettingsActions;

// Telemetry changes start or stop the analytics; the hook is set by the analytics
// module so this store does not depend on the analytics client.
let telemetryChanged: (on: boolean) => void = () => {};
export function onTelemetryChanged(hook: (on: boolean) => void): void {
  telemetryChanged = hook;
}

export function createSettingsStore() {
  return createStore<SettingsState>()((set, get) => {
    const save = (part: Partial<Settings>) => {
      set(part);
      writeKey(SETTINGS_KEY, serialiseSettings(get()));
    };
    return {
      ...parseSettings(readKey(SETTINGS_KEY)),
      setTerminalTheme: (id) => save({ terminalTheme: id }),
      setTerminalFontSize: (px) => save({ terminalFontSize: normaliseFontSize(px) }),
      bumpTerminalFontSize: (step) => save({ terminalFontSize: normaliseFontSize(get().terminalFontSize + step) }),
      resetTerminalFontSize: () => save({ terminalFontSize: DEFAULT_SETTINGS.terminalFontSize }),
      setAppearance: (value) => save({ appearance: value }),
      setFollowDelayMs: (ms) => save({ followDelayMs: normaliseFollowDelay(ms) }),
      setDefaultAgent: (kind) => save({ defaultAgent: kind }),
      setCodexFullAccess: (on) => save({ codexFullAccess: on }),
      setTelemetry(on) {
        save({ telemetry: on });
        telemetryChanged(on);
      },
    };
  });
}

export const settingsStore = createSettingsStore();
