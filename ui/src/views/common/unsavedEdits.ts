// The question asked before sessions end or the program quits while an editor holds
// text that is not in its file yet.

import { unsavedEditsOf } from '../../stores/unsavedEdits';
import { showChoice } from './dialogs';

let asking = false;

// True when the caller may go on: nothing was unsaved, the user saved it all or chose
// to throw it away. Cancelling, a save that did not write, or a second request while
// the question is open keeps everything as it is.
export async function settleUnsavedEdits(sessionIds: Iterable<string>): Promise<boolean> {
  const edits = unsavedEditsOf(sessionIds);
  if (edits.length === 0) return true;
  if (asking) return false;
  asking = true;
  try {
    const answer = await showChoice(`保存されていない変更があります。\n\n${edits.map((e) => e.path).join('\n')}\n\n保存しますか?`, [
      { value: 'save', label: '保存' },
      { value: 'discard', label: '破棄' },
    ]);
    if (answer === 'discard') {
      for (const edit of edits) edit.discard();
      return true;
    }
    if (answer !== 'save') return false;
    for (const edit of edits) if (!(await edit.save().catch(() => false))) return false;
    return true;
  } finally {
    asking = false;
  }
}
