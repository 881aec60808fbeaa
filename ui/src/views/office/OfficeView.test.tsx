import { act } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, flush, quietTerminal, shellModule } from '../../../test/fakeShell';
import { openHost, closeHost } from '../../../test/mount';

vi.mock('../../bridge/shell', () => shellModule);

const { OfficeView } = await import('./OfficeView');
const { sessionStore } = await import('../../stores/sessionStore');
const { setTerminalDeps } = await import('../terminal/terminalRegistry');
const { sessionRecord } = await import('../../../test/testRecords');
const { OFFICE_KEYS } = await import('./officeModel');
const { installOverlayStack } = await import('../common/overlayStack');

let host: HTMLDivElement;
let root: Root;
let uninstall: () => void;
const onClose = vi.fn();

beforeEach(async () => {
  fakeShell.reset();
  localStorage.clear();
  onClose.mockReset();
  setTerminalDeps(quietTerminal);
  uninstall = installOverlayStack();
  // The kid's status file says its work is done: it rests while its terminal runs.
  fakeShell.answer('session_status_files', ({ requests }) =>
    requests.map((r: { id: string }) => [r.id === 'kid' ? '{"phase":"done"}' : null, null]),
  );
  const sessions = [
    sessionRecord('lead', { cwd: '/w/app', status: 'awaiting-approval' }),
    sessionRecord('kid', { cwd: '/w/app' }),
    sessionRecord('solo', { cwd: '/w/tool', status: 'exited' }),
    sessionRecord('shell', { cwd: '/w/app', parentId: 'lead' }),
  ];
  sessionStore.setState({ sessions, teamOf: { kid: 'lead' }, mainId: 'lead', pinnedIds: [], overlayCount: 0, officeViewerOwnerId: null });
  ({ host, root } = openHost());
  act(() => root.render(<OfficeView onClose={onClose} />));
  await act(async () => {
    await flush(20);
  });
});
afterEach(() => {
  closeHost(host, root);
  uninstall();
  setTerminalDeps(null);
});

const card = (id: string) => host.querySelector<HTMLElement>(`.vo-card[data-session-id="${id}"] .vo-nameplate`)!;

function press(el: HTMLElement, dx: number) {
  const at = { clientX: 100, clientY: 100, button: 0, bubbles: true, pointerId: 1 };
  act(() => {
    el.dispatchEvent(new PointerEvent('pointerdown', at));
    window.dispatchEvent(new PointerEvent('pointermove', { ...at, clientX: 100 + dx }));
    window.dispatchEvent(new PointerEvent('pointerup', { ...at, clientX: 100 + dx }));
  });
}

describe('the office view', () => {
  it('seats the team and the lone session, not the shell, and counts their states', async () => {
    await vi.waitFor(() => expect(host.querySelector('.vo-card[data-session-id="kid"]')!.classList.contains('state-resting')).toBe(true));
    expect([...host.querySelectorAll<HTMLElement>('.vo-card')].map((c) => c.dataset.sessionId)).toEqual(['lead', 'kid', 'solo']);
    expect(host.querySelector('.vo-count')!.textContent).toBe('3');
    const sums = [...host.querySelectorAll<HTMLElement>('.vo-sum')].map((s) => [s.dataset.state, s.textContent, s.classList.contains('is-zero')]);
    expect(sums).toEqual([
      ['working', '作業中 0', true],
      ['awaiting-input', '指示待ち 0', true],
      ['awaiting-approval', '承認待ち 1', false],
      ['resting', '休憩中 2', false],
    ]);
    expect(host.querySelector('.vo-card[data-session-id="kid"]')!.classList.contains('tier-child')).toBe(true);
    expect(sessionStore.getState().overlayCount).toBe(1);
  });

  it('opens the focus view for a press that moves 3 px, and drags the team for one of 4 px', () => {
    press(card('lead'), 4);
    expect(host.querySelector('.vo-focus')).toBeNull();
    const saved = JSON.parse(localStorage.getItem(OFFICE_KEYS.offsets)!);
    expect(Object.keys(saved).sort()).toEqual(['kid', 'lead']);
    expect(saved.lead.dx).toBeGreaterThan(0);
    press(card('kid'), 3);
    expect(host.querySelector('.vo-focus')?.getAttribute('data-session-id')).toBe('kid');
    expect(sessionStore.getState().officeViewerOwnerId).toBe('kid');
    expect(host.querySelector('.vo-crumb-current')!.textContent).toBe('kid');
  });

  it('goes back a level at a time on Escape and closes at the top', () => {
    press(card('solo'), 0);
    const esc = () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    esc();
    expect(host.querySelector('.vo-focus')).toBeNull();
    expect(host.querySelector('.vo-tiles')).not.toBeNull();
    esc();
    expect(host.querySelector('.vo-tiles')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    esc();
    expect(onClose).toHaveBeenCalled();
  });
});
