// Typing into a plugin's session as if the user typed it: the agent's own input field
// takes a long paste badly, so the text goes in slices with pauses, then the return.

import { sessionWrite } from '../../bridge/commands/sessions';
import { slicePrompt } from '../../lib/launchArgs';

export const promptTiming = { startDelayMs: 400, sliceGapMs: 30, returnDelayMs: 300 };

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Resolves once the carriage return is written; fails with the first failed write.
export async function typePrompt(sessionId: string, text: string): Promise<void> {
  await sleep(promptTiming.startDelayMs);
  for (const slice of slicePrompt(text, 60)) {
    await sessionWrite(sessionId, slice, 'system');
    await sleep(promptTiming.sliceGapMs);
  }
  await sleep(promptTiming.returnDelayMs);
  await sessionWrite(sessionId, '\r', 'system');
}
