// The requests that agents and the phone send through the back end, carried out here:
// panes, notifications, and the starting and ending of sessions.

import { canvasSave } from '../../bridge/commands/workspace';
import { convertFileSrc } from '../../bridge/shell';
import type { CanvasRequest, KillRequest, MarkdownRequest, NotifyRequest, PreviewRequest, SpawnRequest } from '../../bridge/types';
import { sessionStore } from '../../stores/sessionStore';
import { closeSession, launchOptionsForSpawn, launchSession } from '../launcher/launch';
import { notifyDesktop } from './notify';

const LAYOUTS = ['split-right', 'split-bottom', 'fullscreen', 'floating', 'drawer'];
export const requestedLayout = (layout: unknown) => (typeof layout === 'string' && LAYOUTS.includes(layout) ? layout : 'split-right');

const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);

// The payload's session, else the main one; none means the request is dropped.
export function targetSession(sessionId: unknown): string | null {
  return text(sessionId) ?? sessionStore.getState().mainId;
}

export function openMarkdown(p: MarkdownRequest): void {
  const id = targetSession(p.sessionId);
  if (id && text(p.path)) sessionStore.getState().setMarkdownPath(id, p.path);
}

// "/a/b/Report.HTML" → "Report"
export function canvasTitleOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1) || 'canvas';
  return name.replace(/\.html?$/i, '');
}

export async function openCanvas(p: CanvasRequest): Promise<void> {
  const id = targetSession(p.sessionId);
  if (!id || !text(p.path)) return;
  const layout = requestedLayout(p.layout);
  const label = sessionStore.getState().sessions.find((s) => s.id === id)?.label ?? null;
  try {
    const saved = (await canvasSave(p.path, label)) as { id: string; title: string; file: string };
    sessionStore.getState().openCanvasTab(id, { id: saved.id, title: saved.title, url: convertFileSrc(saved.file) }, layout);
  } catch (error) {
    console.error('[canvas] save failed', error);
    sessionStore.getState().setDevPreview(id, { url: convertFileSrc(p.path), canvasTitle: canvasTitleOf(p.path), layout });
  }
}

export function openDevPreview(p: PreviewRequest): void {
  const id = targetSession(p.sessionId);
  if (id && text(p.url)) sessionStore.getState().setDevPreview(id, { url: p.url, layout: requestedLayout(p.layout) });
}

export const notifyRequest = (p: NotifyRequest) => notifyDesktop(String(p.title ?? ''), String(p.body ?? ''));

export function killRequest(p: KillRequest): Promise<void> {
  if (!text(p.id)) return Promise.resolve();
  return closeSession(p.id).catch((error) => console.warn('[korvane] kill request failed', error));
}

export function spawnRequest(p: SpawnRequest) {
  return launchSession(
    launchOptionsForSpawn({
      cwd: text(p.cwd),
      agent: text(p.agent),
      label: text(p.label),
      codexFullAccess: p.codexFullAccess === true,
      spawnedBy: text(p.spawnedBy),
    }),
  );
}
