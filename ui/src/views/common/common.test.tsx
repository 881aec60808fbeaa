import { act, useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sessionStore } from '../../stores/sessionStore';
import { Drawer } from './Drawer';
import { Icon, type IconName } from './Icon';
import { Modal, useOverlay } from './Modal';
import { installOverlayStack, onOverlayKey } from './overlayStack';
import { elementInSight, every } from './poll';
import { tipPlace } from './Tooltip';
import { openHost, closeHost } from '../../../test/mount';

const escape = () => {
  const e = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
  onOverlayKey(e);
  return e.defaultPrevented;
};

describe('overlays', () => {
  it('Escape closes the topmost overlay only, and the count tells native views to step aside', () => {
    const { host, root } = openHost();
    const closed: string[] = [];
    let drawerOpen = true;
    let modalOpen = true;
    const draw = () =>
      act(() =>
        root.render(
          <>
            <Drawer open={drawerOpen} onClose={() => (closed.push('drawer'), (drawerOpen = false), draw())} label="d" title="d" width={380} onResize={() => {}}>
              list
            </Drawer>
            <Modal open={modalOpen} onClose={() => (closed.push('modal'), (modalOpen = false), draw())} label="m">
              question
            </Modal>
          </>,
        ),
      );
    draw();
    expect(sessionStore.getState().overlayCount).toBe(2);
    act(() => void escape());
    expect(closed).toEqual(['modal']);
    act(() => void escape());
    expect(closed).toEqual(['modal', 'drawer']);
    expect(sessionStore.getState().overlayCount).toBe(0);
    // With nothing open Escape is left to the page.
    expect(escape()).toBe(false);
    closeHost(host, root);
  });

  it('Escape typed into a field is the field\'s first; a terminal\'s input is no field', async () => {
    const uninstall = installOverlayStack();
    const { host, root } = openHost();
    const onClose = vi.fn();
    act(() =>
      root.render(
        <Modal open onClose={onClose} label="m">
          <input className="claims" onKeyDown={(e) => e.key === 'Escape' && e.preventDefault()} />
          <input className="plain" onKeyDown={(e) => e.stopPropagation()} />
          <div className="xterm">
            <textarea className="xterm-helper-textarea" onKeyDown={(e) => e.preventDefault()} />
          </div>
        </Modal>,
      ),
    );
    // The answer comes once the event has been everywhere.
    const escapeIn = async (selector: string) => {
      act(() => void host.querySelector(selector)!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
      await act(() => new Promise((r) => setTimeout(r, 0)));
    };
    await escapeIn('.claims');
    expect(onClose).not.toHaveBeenCalled();
    await escapeIn('.plain');
    expect(onClose).toHaveBeenCalledTimes(1);
    await escapeIn('.xterm-helper-textarea');
    expect(onClose).toHaveBeenCalledTimes(2);
    closeHost(host, root);
    uninstall();
  });

  it('a press on the dim overlay closes a dialog; one inside it does not', () => {
    const { host, root } = openHost();
    const onClose = vi.fn();
    act(() => root.render(<Modal open onClose={onClose} label="m">text</Modal>));
    act(() => void host.querySelector('.modal-body')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).not.toHaveBeenCalled();
    act(() => void host.querySelector('.modal-overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
    closeHost(host, root);
  });
});

describe('the keyboard in the top dialog', () => {
  const key = (target: Element, init: KeyboardEventInit) => {
    const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => void target.dispatchEvent(e));
    return e.defaultPrevented;
  };

  it('goes back where it was when the dialogs close, also when the lower one closes first', () => {
    const uninstall = installOverlayStack();
    const { host, root } = openHost();
    const draw = (lower: boolean, upper: boolean) =>
      act(() =>
        root.render(
          <>
            <textarea className="under" />
            <Modal open={lower} onClose={() => {}} label="lower">
              <button className="in-lower">a</button>
            </Modal>
            <Modal open={upper} onClose={() => {}} label="upper">
              <button className="in-upper">b</button>
            </Modal>
          </>,
        ),
      );
    draw(false, false);
    const under = host.querySelector<HTMLElement>('.under')!;
    under.focus();
    draw(true, false);
    expect(document.activeElement?.className).toBe('in-lower');
    draw(true, true);
    expect(document.activeElement?.className).toBe('in-upper');
    // Focus that lands under the top dialog goes back into it, and a key typed there is taken.
    act(() => under.focus());
    expect(document.activeElement?.className).toBe('in-upper');
    expect(key(under, { key: 'a' })).toBe(true);
    draw(false, true);
    draw(false, false);
    expect(document.activeElement).toBe(under);
    closeHost(host, root);
    uninstall();
  });

  it("a page's side panel hears Escape typed in its page only, never from a terminal", () => {
    const uninstall = installOverlayStack();
    const { host, root } = openHost();
    const onClose = vi.fn();
    function Panel() {
      const page = useRef<HTMLDivElement>(null);
      useOverlay(true, onClose, { scope: () => page.current });
      return (
        <div ref={page} className="page">
          <button className="row">row</button>
        </div>
      );
    }
    act(() =>
      root.render(
        <>
          <Panel />
          <div className="xterm">
            <textarea className="xterm-helper-textarea" />
          </div>
        </>,
      ),
    );
    expect(key(host.querySelector('.xterm-helper-textarea')!, { key: 'Escape' })).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
    expect(sessionStore.getState().overlayCount).toBe(0);
    expect(key(host.querySelector('.row')!, { key: 'Escape' })).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
    closeHost(host, root);
    uninstall();
  });
});

describe('tooltip placement', () => {
  it('opens above an element, and below one near the window top', () => {
    expect(tipPlace({ left: 100, width: 40, top: 300, bottom: 328 })).toEqual({ left: 120, top: 294, below: false });
    expect(tipPlace({ left: 100, width: 40, top: 10, bottom: 38 })).toEqual({ left: 120, top: 44, below: true });
  });
});

describe('the poll clock', () => {
  afterEach(() => {
    vi.useRealTimers();
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
  });

  it('runs tasks on their periods, skips those out of sight, and rests while the page is hidden', () => {
    vi.useFakeTimers();
    let shown = true;
    const runs = { a: 0, b: 0 };
    const stopA = every(1000, () => runs.a++);
    const stopB = every(500, () => runs.b++, { now: true, inSight: () => shown });
    expect(runs).toEqual({ a: 0, b: 1 });
    vi.advanceTimersByTime(1000);
    expect(runs).toEqual({ a: 1, b: 3 });
    shown = false;
    vi.advanceTimersByTime(1000);
    expect(runs).toEqual({ a: 2, b: 3 });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    vi.advanceTimersByTime(5000);
    expect(runs).toEqual({ a: 2, b: 3 });
    expect(vi.getTimerCount()).toBe(0);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(runs.a).toBe(3);
    stopA();
    stopB();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('counts an element in the terminal park or not laid out as out of sight', () => {
    const park = document.body.appendChild(Object.assign(document.createElement('div'), { id: 'term-park' }));
    const parked = park.appendChild(document.createElement('div'));
    expect(elementInSight(parked)).toBe(false);
    expect(elementInSight(document.createElement('div'))).toBe(false);
    park.remove();
  });
});

describe('icons', () => {
  const NAMED =
    'pin pin-off stay stay-off duplicate kill skip clock repeat compact resume plus close chevron-right chevron-left chevron-up chevron-down sparkle arrow-left external qr keyboard grid sidebar panel-right refresh markdown shield-check alert-triangle org ban crown memory search list users file globe link edit feedback settings'.split(
      ' ',
    );

  it('draws every icon of the set as a 24-unit line drawing in the text colour', () => {
    const { host, root } = openHost();
    act(() => root.render(<>{NAMED.map((name) => <Icon key={name} name={name as IconName} />)}</>));
    const drawn = [...host.querySelectorAll('svg')];
    expect(drawn.map((svg) => svg.dataset.icon)).toEqual(NAMED);
    for (const svg of drawn) {
      expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
      expect(svg.getAttribute('width')).toBe('16');
      expect(svg.getAttribute('stroke')).toBe('currentColor');
      expect(svg.children.length).toBeGreaterThan(0);
    }
    closeHost(host, root);
  });
});
