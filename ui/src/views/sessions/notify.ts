import { invoke } from '../../bridge/shell';

// The one way the interface raises a desktop notification.
export async function notifyDesktop(title: string, body: string, sound = 'Glass'): Promise<void> {
  try {
    await invoke('notify_native', { title, body, sound });
  } catch (error) {
    console.error('[korvane notify] failed:', error);
  }
}
