// The status file bound to the back end's file commands.

import { readTextFile, writeTextFile } from '../../bridge/commands/workspace';
import * as status from '../../lib/statusFile';

const io: status.FileIo = { read: readTextFile, write: writeTextFile };

export const readStatusFile = (folder: string, id: string | null, allowSharedFallback = true) =>
  status.readStatusFile(io, folder, id, allowSharedFallback);
export const adoptStatusFile = (folder: string, oldId: string, newId: string) =>
  status.adoptStatusFile(io, folder, oldId, newId);
export const switchStatusConversation = (folder: string, id: string, oldKey: string | null, newKey: string) =>
  status.switchStatusConversation(io, folder, id, oldKey, newKey);
