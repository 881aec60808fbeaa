// A new folder for a session: a parent chosen in the folder dialog, a name asked in the
// page's prompt. The name is one path step, so it cannot reach outside the parent.

import { createDir } from '../../bridge/commands/workspace';
import { openDialog } from '../../bridge/shell';
import { alertFailure } from '../alert/alert';
import { showPrompt } from '../common/dialogs';

export const validFolderName = (name: string) => name !== '' && name !== '.' && name !== '..' && !name.includes('/') && !name.includes('\0');

// The created folder, or null when the user cancelled or the creation failed (then an
// alert has said why).
export async function createNewFolder(): Promise<string | null> {
  try {
    const parent = await openDialog({ directory: true, multiple: false, title: '作成先の親フォルダを選択' });
    if (typeof parent !== 'string') return null;
    const name = (await showPrompt('新しいフォルダ名 (例: my-project)'))?.trim() ?? '';
    if (!name) return null;
    if (!validFolderName(name)) {
      alertFailure('フォルダ作成に失敗しました', 'フォルダ名に / や .. は使えません');
      return null;
    }
    return await createDir(`${parent.replace(/\/+$/, '')}/${name}`);
  } catch (error) {
    alertFailure('フォルダ作成に失敗しました', error);
    return null;
  }
}
