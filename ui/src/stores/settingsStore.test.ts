import { beforeEach, describe, expect, it } from 'vitest';
import { createSettingsStore, DEFAULT_SETTINGS, parseSettings, SETTINGS_KEY } from './settingsStore';
import { effectiveScheme } from './appearance';

beforeEach(() => localStorage.clear());

describe('loading the settings', () => {
  it('gives the defaults for an empty or broken record', () => {
    expect(parseSettings(null)).toEqual({
      terminalTheme: 'warm-grey',
      terminalFontSize: 13,
      appearance: 'dark',
      followDelayMs: 2000,
      defaultAgent: 'claude',
      codexFullAccess: false,
      telemetry: true,
    });
    expect(parseSettings('{not json')).toEqual(DEFAULT_SETTINGS);
    expect(parseSettings('[1]')).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    [{ terminalFontSize: 30 }, { terminalFontSize: 24 }],
    [{ terminalFontSize: 8.6 }, { terminalFontSize: 9 }],
    [{ terminalFontSize: '14' }, { terminalFontSize: 13 }],
    [{ followDelayMs: -5 }, { followDelayMs: 0 }],
    [{ followDelayMs: 12000 }, { followDelayMs: 10000 }],
    [{ terminalTheme: 'neon', telemetry: false, defaultAgent: 'codex' }, { terminalTheme: 'warm-grey', telemetry: false, defaultAgent: 'codex' }],
  ])('checks each field on its own: %j', (stored, expected) => {
    expect(parseSettings(JSON.stringify(stored))).toMatchObject(expected);
  });
});

describe('settings actions', () => {
  it('write the whole record in order and normalise sizes', () => {
    const store = createSettingsStore();
    store.getState().setTerminalFontSize(24);
    store.getState().bumpTerminalFontSize(1);
    expect(store.getState().terminalFontSize).toBe(24);
    store.getState().resetTerminalFontSize();
    store.getState().setAppearance('system');
    expect(localStorage.getItem(SETTINGS_KEY)).toBe(
      '{"terminalTheme":"warm-grey","terminalFontSize":13,"appearance":"system","followDelayMs":2000,"defaultAgent":"claude","codexFullAccess":false,"telemetry":true}',
    );
    expect(createSettingsStore().getState().appearance).toBe('system');
  });

  it('follow the system scheme only for "system"', () => {
    expect(effectiveScheme('system', true)).toBe('dark');
    expect(effectiveScheme('system', false)).toBe('light');
    expect(effectiveScheme('light', true)).toBe('light');
  });
});
