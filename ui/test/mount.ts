// Mounting views into jsdom for tests: a fresh element under the body with a React
// root for each test, taken down after it, and the small waits and clicks the view
// tests share.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { flush } from './fakeShell';

// React reports updates outside act() unless it knows it runs under a test.
(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

export function openHost(): { host: HTMLDivElement; root: Root } {
  const host = document.body.appendChild(document.createElement('div'));
  return { host, root: createRoot(host) };
}

export function closeHost(host: Element, root: Root): void {
  act(() => root.unmount());
  host.remove();
}

// Lets pending promises (shell answers, loads) run and React draw what they set.
export const settle = (rounds = 20) => act(() => flush(rounds));

// Clicks as a user would and lets the work the click starts finish inside act().
export const click = (el: Element) => act(async () => void (el as HTMLElement).click());

// The button in `scope` whose whole text is `text`.
export const buttonIn = (scope: ParentNode, text: string) => [...scope.querySelectorAll('button')].find((b) => b.textContent === text)!;
