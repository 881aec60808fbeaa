// Keeps the instruction block current in the agents' global instruction files.

import { appChannel, devSyncClaudeMdAllowed } from '../../bridge/commands/app';
import { createDir, readTextFile, writeTextFile } from '../../bridge/commands/workspace';
import { homeDir } from '../../bridge/shell';
import { hasBlockInPlace, isMissingFileError, spliceInstructionBlock } from '../../lib/instructionBlock';

export const isDevChannel = async () => (await appChannel()) === 'dev';

async function home(): Promise<string | null> {
  try {
    return (await homeDir()).replace(/\/+$/, '');
  } catch {
    return null;
  }
}

export async function syncClaudeInstructions(): Promise<boolean> {
  if (await isDevChannel()) {
    const allowed = await devSyncClaudeMdAllowed().catch(() => false);
    if (!allowed) return true;
  }
  const dir = await home();
  if (dir === null) return true;
  const file = `${dir}/.claude/CLAUDE.md`;
  let text: string;
  try {
    text = await readTextFile(file);
  } catch (error) {
    if (isMissingFileError(error)) return true;
    console.warn('[korvane] global CLAUDE.md read failed', error);
    return false;
  }
  // This sync only replaces a block in place; adding one is the MCP set-up's request.
  if (!hasBlockInPlace(text)) return true;
  const next = spliceInstructionBlock(text);
  if (next === null) return true;
  try {
    await writeTextFile(file, next);
    return true;
  } catch (error) {
    console.warn('[korvane] global CLAUDE.md sync failed', error);
    return false;
  }
}

export async function syncCodexInstructions(createIfMissing = true): Promise<boolean> {
  const dir = await home();
  if (dir === null) return true;
  const folder = `${dir}/.codex`;
  const file = `${folder}/AGENTS.md`;
  let text: string;
  try {
    text = await readTextFile(file);
  } catch (error) {
    if (!isMissingFileError(error)) {
      console.warn('[korvane] codex AGENTS.md read failed', error);
      return false;
    }
    if (!createIfMissing) return true;
    text = '';
  }
  const next = spliceInstructionBlock(text);
  if (next === null) return true;
  try {
    await createDir(folder);
    await writeTextFile(file, next);
    return true;
  } catch (error) {
    console.warn('[korvane] codex AGENTS.md sync failed', error);
    return false;
  }
}

export async function syncInstructionFiles(): Promise<boolean> {
  const claude = await syncClaudeInstructions();
  const codex = await syncCodexInstructions(false);
  return claude && codex;
}
