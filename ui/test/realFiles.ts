// The back end's file commands answered from a real temporary folder, with the back
// end's error texts where the page tells failures apart (a missing file, text that is
// not UTF-8), so a test sees what a user's disk would hold after the page acted.

import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fakeShell } from './fakeShell';

export interface RealFiles {
  // The plugin workspaces' folder, `<home>/korvane/plugins`.
  plugins: string;
  // Makes the workspace of plugin `id` and answers its path.
  workspace(id: string): string;
  read(path: string): string | undefined;
  bytes(path: string): Uint8Array | undefined;
  write(path: string, contents: string | Uint8Array): void;
  // Every file below `folder`, as paths relative to it.
  list(folder: string): string[];
  remove(): void;
}

const failure = (step: string, error: unknown) => {
  const code = (error as { code?: string }).code;
  return new Error(`${step}: ${code === 'ENOENT' ? 'No such file or directory' : String(error)}`);
};

// Answers read_text_file, write_text_file, create_dir, read_dir_files and
// plugin_delete_file from a fresh folder; call after `fakeShell.reset()`.
export function realFiles(): RealFiles {
  const home = mkdtempSync(join(tmpdir(), 'korvane-ui-'));
  const plugins = join(home, 'korvane', 'plugins');
  mkdirSync(plugins, { recursive: true });
  fakeShell.answer('read_text_file', ({ path }) => {
    let bytes: Buffer;
    try {
      bytes = readFileSync(path);
    } catch (error) {
      throw failure('open', error);
    }
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      throw new Error('read: stream did not contain valid UTF-8');
    }
  });
  fakeShell.answer('write_text_file', ({ path, contents }) => {
    try {
      writeFileSync(path, contents);
    } catch (error) {
      throw failure('create tmp', error);
    }
  });
  fakeShell.answer('create_dir', ({ path }) => void mkdirSync(path, { recursive: true }));
  fakeShell.answer('read_dir_files', ({ dir }) =>
    existsSync(dir) ? readdirSync(dir).filter((name) => statSync(join(dir, name)).isFile()).map((name) => `${dir}/${name}`) : [],
  );
  fakeShell.answer('plugin_delete_file', ({ pluginId, file }) => {
    const path = join(plugins, pluginId, file);
    if (existsSync(path)) unlinkSync(path);
  });
  const list = (folder: string): string[] =>
    existsSync(folder)
      ? readdirSync(folder, { recursive: true, encoding: 'utf8' }).filter((name) => statSync(join(folder, name)).isFile()).sort()
      : [];
  return {
    plugins,
    workspace: (id) => {
      mkdirSync(join(plugins, id), { recursive: true });
      return join(plugins, id);
    },
    read: (path) => (existsSync(path) ? readFileSync(path, 'utf8') : undefined),
    bytes: (path) => (existsSync(path) ? new Uint8Array(readFileSync(path)) : undefined),
    write: (path, contents) => {
      mkdirSync(path.slice(0, path.lastIndexOf('/')), { recursive: true });
      writeFileSync(path, contents);
    },
    list,
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}
