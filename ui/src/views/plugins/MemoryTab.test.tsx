import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, shellModule } from '../../../test/fakeShell';
import { closeHost, openHost, settle } from '../../../test/mount';
import { realFiles, type RealFiles } from '../../../test/realFiles';

vi.mock('../../bridge/shell', () => shellModule);
vi.mock('../../bridge/fallbacks', async (original) => ({ ...(await original<object>()), isDesktopShell: true }));

const { MemoryTab } = await import('./MemoryTab');
const { pendingDialogs } = await import('../common/dialogs');

// "記憶" in Shift_JIS: a log another program saved in another encoding.
const SHIFT_JIS = Uint8Array.from([0x8b, 0x4c, 0x89, 0xaf, 0x0a]);

let host: HTMLDivElement;
let root: Root;
let disk: RealFiles;
let workspace: string;
let memory: string;

beforeEach(() => {
  fakeShell.reset();
  disk = realFiles();
  workspace = disk.workspace('notes');
  memory = `${workspace}/memory.md`;
  ({ host, root } = openHost());
});
afterEach(() => {
  closeHost(host, root);
  disk.remove();
});

const show = async () => {
  await act(async () => root.render(<MemoryTab workspace={workspace} />));
  await settle();
};
const area = () => host.querySelector<HTMLTextAreaElement>('.plugin-memory-text')!;
const saveButton = () => [...host.querySelectorAll('button')].find((b) => b.textContent === '保存')!;
const type = (text: string) =>
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area(), text);
    area().dispatchEvent(new Event('input', { bubbles: true }));
  });
const save = async () => {
  await act(async () => saveButton().click());
  await settle();
};

describe('the memory tab', () => {
  it('opens a log it cannot read as read-only with the error, and never saves over it', async () => {
    disk.write(memory, SHIFT_JIS);
    await show();
    expect(host.querySelector('[role="alert"]')!.textContent).toContain('memory.md: read: stream did not contain valid UTF-8');
    expect(area().readOnly).toBe(true);
    expect(area().value).toBe('');
    expect(saveButton().disabled).toBe(true);
    await save();
    expect(disk.bytes(memory)).toEqual(SHIFT_JIS);
  });

  it('starts a missing log, and refuses to save once the log turned unreadable since it was read', async () => {
    await show();
    expect(host.querySelector('[role="alert"]')).toBeNull();
    await type('- 要約は短く');
    await save();
    expect(disk.read(memory)).toBe('- 要約は短く');
    expect(host.textContent).toContain('✓ 保存しました');

    disk.write(memory, SHIFT_JIS);
    await type('- 要約は短く\n- 既読は聞かない');
    await save();
    expect(disk.bytes(memory)).toEqual(SHIFT_JIS);
    expect(pendingDialogs().at(-1)?.message).toMatch(/^記憶ファイルを読めないため、保存しませんでした（ファイルはそのままです）。\n\nmemory\.md: read: /);
    expect(host.querySelector('[role="alert"]')).not.toBeNull();
    // What was typed stays in sight, to be copied elsewhere.
    expect(area().value).toBe('- 要約は短く\n- 既読は聞かない');
  });
});
