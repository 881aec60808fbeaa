// The workspace: files, plugins, git, canvases and audio.

import { invoke } from '../shell';
import { isDesktopShell, phone, shellOr, unsupported } from '../fallbacks';
import type { Json } from '../types';

export async function readTextFile(path: string): Promise<string> {
  if (!isDesktopShell) return phone().request('read_file', { path });
  return invoke('read_text_file', { path });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  if (!isDesktopShell) return phone().request('write_file', { path, contents });
  await invoke('write_text_file', { path, contents });
}

export async function readDir(path: string): Promise<Array<{ name: string; isDir: boolean }>> {
  const entries = await invoke<any[]>('read_dir', { path });
  return entries.map((e) => ({ name: e.name, isDir: e.is_dir }));
}

export const createDir = (path: string) => invoke<unknown>('create_dir', { path });
export const readDirFiles = shellOr(() => [] as unknown, (dir: string) => invoke<unknown>('read_dir_files', { dir }));

export async function readImageDataUrl(path: string): Promise<string> {
  if (!isDesktopShell) unsupported('readImageDataUrl');
  return invoke('read_image_data_url', { path });
}

export async function readFileDataUrl(path: string) {
  if (!isDesktopShell) unsupported('readFileDataUrl');
  const e = await invoke<any>('read_file_data_url', { path });
  return { name: e.name, mime: e.mime, size: e.size, dataUrl: e.data_url };
}

export const pluginEnsureWorkspace = (pluginId: string, templates: unknown, data: unknown) =>
  invoke<unknown>('plugin_ensure_workspace', { pluginId, templates, data });
export const pluginWorkspacePath = (pluginId: string) => invoke<string>('plugin_workspace_path', { pluginId });
export const masterWorkspacePath = () => invoke<string>('master_workspace_path');

export async function writePluginFileB64(path: string, data: string): Promise<void> {
  if (!isDesktopShell) unsupported('writePluginFileB64');
  await invoke('write_plugin_file_b64', { path, data });
}

export async function renamePluginFile(from: string, to: string): Promise<void> {
  if (!isDesktopShell) unsupported('renamePluginFile');
  await invoke('plugin_rename_file', { from, to });
}

export const pluginUninstall = (pluginId: string) => invoke<void>('plugin_uninstall', { pluginId });
export const pluginDeleteFile = (pluginId: string, file: string) => invoke<void>('plugin_delete_file', { pluginId, file });
export const pluginListInstalled = () => invoke<unknown>('plugin_list_installed');

export const gitInfo = shellOr(() => null as Json, (cwd: string) => invoke<Json>('git_info', { cwd }));
export const gitStatusFiles = shellOr(() => [] as unknown[], (cwd: string) => invoke<unknown[]>('git_status_files', { cwd }));
export const gitCheckout = (cwd: string, branch: string) => invoke<void>('git_checkout', { cwd, branch });
export const gitAdd = (cwd: string, paths: string[]) => invoke<void>('git_add', { cwd, paths });
export const gitReset = (cwd: string, paths: string[]) => invoke<void>('git_reset', { cwd, paths });
export const gitCommit = (cwd: string, message: string) => invoke<void>('git_commit', { cwd, message });

export const canvasSave = (path: string, sessionLabel?: string | null) =>
  invoke<unknown>('canvas_save', { path, title: null, sessionLabel: sessionLabel ?? null });
export const canvasList = () => invoke<unknown[]>('canvas_list');
export const canvasDelete = (id: string) => invoke<void>('canvas_delete', { id });

export const audioInputDevices = () => invoke<unknown[]>('audio_input_devices');
export const audioStart = (device: string | null, bufferFrames: number | null) =>
  invoke<unknown>('audio_start', { device, bufferFrames });
export const audioSetMonitor = (on: boolean) => invoke<void>('audio_set_monitor', { on });
export const audioSetGain = (gain: number) => invoke<void>('audio_set_gain', { gain });
export const audioRecStart = () => invoke<void>('audio_rec_start');
export const audioRecStop = (path: string) => invoke<void>('audio_rec_stop', { path });
export const audioStop = () => invoke<void>('audio_stop');
export const audioLevel = () => invoke<number>('audio_level');
