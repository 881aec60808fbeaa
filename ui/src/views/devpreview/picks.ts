// The dev preview's rules that need no page: where the native view sits, what an
// address typed into the bar loads, and how a picked element is put to the agent.

import type { Bounds } from '../../bridge/types';
import type { DockRect } from '../../lib/paneDock';

export const TOOLBAR_PX = 36;

export interface Limits {
  windowWidth: number;
  railOpen: boolean;
  railWidth: number;
  drawerOpen: boolean;
  drawerWidth: number;
}

// The native view's rectangle below the toolbar (the whole slot for a canvas), cut to
// the slot and to the part of the window that the rail and the drawer leave free.
export function previewBounds(slot: DockRect, canvas: boolean, limits: Limits): Bounds {
  const toolbar = canvas ? 0 : TOOLBAR_PX;
  const x = Math.max(slot.x, slot.left);
  const y = Math.max(slot.y + toolbar, slot.top);
  const freeRight = limits.windowWidth - (limits.drawerOpen ? limits.drawerWidth : 0) - (limits.railOpen ? limits.railWidth : 0);
  const right = Math.min(slot.x + slot.width, slot.right, freeRight);
  const bottom = Math.min(slot.y + slot.height, slot.bottom);
  return { x, y, w: Math.max(0, right - x), h: Math.max(0, bottom - y) };
}

export const sameBounds = (a: Bounds | null, b: Bounds | null) =>
  a === null || b === null ? a === b : a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h;

// What Enter in the address bar loads: nothing for an empty field, else the text with
// "http://" in front unless it names http or https.
export function typedAddress(text: string): string | null {
  const url = text.trim();
  if (url === '') return null;
  return /^https?:\/\//.test(url) ? url : `http://${url}`;
}

export interface PickedElement {
  selector: string;
  tag: string;
  text: string;
  classes: string;
  attrs: Record<string, string>;
  url: string;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

// The picker's message, as the page sent it: every member as text, whatever it held.
export function pickedElement(payload: unknown): PickedElement {
  const p = (typeof payload === 'object' && payload !== null ? payload : {}) as Record<string, unknown>;
  const attrs: Record<string, string> = {};
  if (typeof p.attrs === 'object' && p.attrs !== null) for (const [k, v] of Object.entries(p.attrs)) attrs[k] = str(v);
  return { selector: str(p.selector), tag: str(p.tag), text: str(p.text), classes: str(p.classes), attrs, url: str(p.url) };
}

const classNames = (classes: string) => classes.split(/\s+/).filter(Boolean);

// "<button .big.primary.extra", the selector, "— " and the first 80 characters of the text.
export function pickSummary(p: PickedElement): string {
  const names = classNames(p.classes);
  let text = `<${p.tag}>`;
  if (names.length > 0) text += ` .${names.slice(0, 3).join('.')}`;
  text += `\n${p.selector}`;
  if (p.text !== '') text += `\n— ${Array.from(p.text).slice(0, 80).join('')}`;
  return text;
}

// The text typed into the agent: the element's description, a blank line and the
// request. No carriage return, so it waits in the agent's input for the user.
export function pickRequestText(p: PickedElement, request: string): string {
  const lines = ['[korvane picked]', `selector: ${p.selector}`, `tag: <${p.tag}>`];
  if (p.classes.trim() !== '') lines.push(`class: ${p.classes}`);
  const attrs = Object.entries(p.attrs)
    .filter(([name]) => name !== 'class' && name !== 'style')
    .slice(0, 6)
    .map(([name, value]) => `${name}=${JSON.stringify(value)}`);
  if (attrs.length > 0) lines.push(`attrs: ${attrs.join(' ')}`);
  if (p.text !== '') lines.push(`text: ${JSON.stringify(p.text)}`);
  lines.push(`url: ${p.url}`);
  return `${lines.join('\n')}\n\n${request.trim()}\n`;
}
