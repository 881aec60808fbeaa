// Keeps the instruction block current in the agents' global instruction files.

import { invoke } from '../../bridge/shell';
import { createDir, readTextFile, writeTextFile } from '../../bridge/commands/workspace';
import { homeDir } from '../../bridge/shell';
import { hasBlockInPlace, isMissingFileError, spliceInstructionBlock } from '../../lib/instructionBlock';

let channel: Promise<'dev' | 'prod'> | null = null;
export function appChannel(): Promise<'dev' | 'prod'> {
  channel ??= invoke<string>('app_channel').then(
    (answer) => (answer === 'dev' ? 'dev' : 'prod'),
    () => 'prod' as const,
  );
  return channel;
}
export const isDevChannel = async () => (await appChannel()) === 'dev';

export async function mcpServerName(): Promise<string> {
  try {
    const name = await invoke<string>('mcp_server_name');
    return name || 'korvane';
  } catch {
    return 'korvane';
  }
}

async function home(): Promise<string | null> {
  try {
    return (await homeDir()).replace(/\/+$/, '');
  } catch {
    return null;
  }
}

export async function syncClaudeInstructions(): Promise<boolean> {
  if (await isDevChannel()) {
    const allowed = await invoke<boolean>('dev_sync_claude_md_allowed').catch(() => false);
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
