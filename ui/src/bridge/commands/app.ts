// The shell's own commands: the window, the app's channel, URLs, notifications and
// the PDF reader that only the shell answers.

import { invoke } from '../shell';
import { isDesktopShell, unsupported } from '../fallbacks';

let channelAnswer: Promise<'dev' | 'prod'> | null = null;
export function appChannel(): Promise<'dev' | 'prod'> {
  channelAnswer ??= invoke('app_channel').then(
    (answer) => (answer === 'dev' ? 'dev' : 'prod'),
    () => 'prod' as const,
  );
  return channelAnswer;
}

export const gpuRenderNode = () => invoke('gpu_render_node');
export const devSyncClaudeMdAllowed = () => invoke('dev_sync_claude_md_allowed');

export const snapWindow = (mode: string) => invoke('snap_window', { mode });
export const toggleMaximizeNoAnim = () => invoke('toggle_maximize_no_anim');
// The clipboard's text, read by the window: the web view refuses the page's own read.
// "primary" reads the primary selection instead (what was last selected anywhere), which
// the middle button pastes. Null when the selection holds no text.
export const readClipboardText = (selection: 'clipboard' | 'primary' = 'clipboard') => invoke('read_clipboard_text', { selection });

export async function openUrl(url: string): Promise<void> {
  if (!isDesktopShell) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  await invoke('open_url', { url });
}

export async function notifyNative(title: string, body: string, sound: string = 'Glass'): Promise<void> {
  try {
    await invoke('notify_native', { title, body, sound });
  } catch (error) {
    console.error('[korvane notify] failed:', error);
  }
}

// One PNG data URL per page, at most 60 pages.
export async function readPdfPages(path: string): Promise<string[]> {
  if (!isDesktopShell) unsupported('readPdfPages');
  return invoke('read_pdf_pages', { path, maxPages: null });
}
