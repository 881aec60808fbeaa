// Desktop automation and vision.

import { invoke } from '../shell';
import { shellOnly, shellOr } from '../fallbacks';

export const visionListLearned = shellOr(() => ({}) as unknown, () => invoke('vision_list_learned'));
export const visionDeleteLearned = shellOnly('visionDeleteLearned', (name: string) =>
  invoke('vision_delete_learned', { name }),
);
export const visionRenameLearned = shellOnly('visionRenameLearned', (from: string, to: string) =>
  invoke('vision_rename_learned', { from, to }),
);
export const visionScreenOcr = shellOnly('visionScreenOcr', () => invoke('vision_screen_ocr'));
export const visionFindText = shellOnly('visionFindText', (query: string) => invoke('vision_find_text', { query }));
export const visionFindLearned = shellOnly('visionFindLearned', (name: string) =>
  invoke('vision_find_learned', { name }),
);
export const visionPermissions = shellOr(
  () => ({ screen_recording: true, accessibility: true }) as unknown,
  () => invoke('vision_permissions'),
);
export const visionRequestScreenRecording = shellOr(() => true as unknown, () =>
  invoke('vision_request_screen_recording'),
);
export const visionOpenPrivacy = shellOnly('visionOpenPrivacy', (pane: string) => invoke('vision_open_privacy', { pane }));
export const visionReadClipboard = shellOnly('visionReadClipboard', () => invoke('vision_read_clipboard'));
export const visionCaptureInteractive = shellOnly('visionCaptureInteractive', () =>
  invoke('vision_capture_interactive'),
);
export const visionLearnImage = shellOnly('visionLearnImage', (name: string, path: string) =>
  invoke('vision_learn_image', { name, path }),
);
export const visionOcrImage = shellOnly('visionOcrImage', (path: string) => invoke('vision_ocr_image', { path }));
