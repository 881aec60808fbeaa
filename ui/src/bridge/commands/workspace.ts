// The workspace: files, plugins, git, canvases and audio.

import { invoke } from '../shell';
import { isDesktopShell, phone, shellOr, unsupported } from '../fallbacks';
import type { GitFileStatus, GitInfo } from '../types';

export async function readTextFile(path: string): Promise<string> {
  if (!isDesktopShell) return phone().request('read_file', { path });
  return invoke('read_text_file', { path });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  if (!isDesktopShell) return phone().request('write_file', { path, contents });
  await invoke('write_text_file', { path, contents });
}

export async function readDir(path: string): Promise<Array<{ name: string; isDir: boolean }>> {
  const entries = await invoke('read_dir', { path });
  return entries.map((e) => ({ name: e.name, isDir: e.is_dir }));
}

export const createDir = (path: string) => invoke('create_dir', { path });
export const readDirFiles = shellOr(() => [] as unknown, (dir: string) => invoke('read_dir_files', { dir }));

export async function readImageDataUrl(path: string): Promise<string> {
  if (!isDesktopShell) unsupported('readImageDataUrl');
  return invoke('read_image_data_url', { path });
}

export async function readFileDataUrl(path: string) {
  if (!isDesktopShell) unsupported('readFileDataUrl');
  const e = await invoke('read_file_data_url', { path });
  return { name: e.name, mime: e.mime, size: e.size, dataUrl: e.data_url };
}

export const pluginEnsureWorkspace = (pluginId: string, templates: Record<string, string>, data: Record<string, string>) =>
  invoke('plugin_ensure_workspace', { pluginId, templates, data });
export const pluginExportFiles = (pluginId: string, leaveOut: string[]) => invoke('plugin_export_files', { pluginId, leaveOut });
export const pluginWorkspacePath = (pluginId: string) => invoke('plugin_workspace_path', { pluginId });
export const masterWorkspacePath = () => invoke('master_workspace_path');

export async function writePluginFileB64(path: string, data: string): Promise<void> {
  if (!isDesktopShell) unsupported('writePluginFileB64');
  await invoke('write_plugin_file_b64', { path, data });
}

export async function renamePluginFile(from: string, to: string): Promise<void> {
  if (!isDesktopShell) unsupported('renamePluginFile');
  await invoke('plugin_rename_file', { from, to });
}

export const pluginUninstall = (pluginId: string) => invoke('plugin_uninstall', { pluginId });
export const pluginDeleteFile = (pluginId: string, file: string) => invoke('plugin_delete_file', { pluginId, file });
export const pluginListInstalled = () => invoke('plugin_list_installed');

export const gitInfo = shellOr(() => null as GitInfo | null, (cwd: string) => invoke('git_info', { cwd }));
export const gitStatusFiles = shellOr(() => [] as GitFileStatus[], (cwd: string) => invoke('git_status_files', { cwd }));
export const gitCheckout = (cwd: string, branch: string) => invoke('git_checkout', { cwd, branch });
export const gitAdd = (cwd: string, paths: string[]) => invoke('git_add', { cwd, paths });
export const gitReset = (cwd: string, paths: string[]) => invoke('git_reset', { cwd, paths });
export const gitCommit = (cwd: string, message: string) => invoke('git_commit', { cwd, message });

export const canvasSave = (path: string, sessionLabel?: string | null) =>
  invoke('canvas_save', { path, title: null, sessionLabel: sessionLabel ?? null });
export const canvasList = () => invoke('canvas_list');
export const canvasDelete = (id: string) => invoke('canvas_delete', { id });

export const audioInputDevices = () => invoke('audio_input_devices');
export const audioStart = (device: string | null, bufferFrames: number) =>
  invoke('audio_start', { device, bufferFrames });
export const audioSetMonitor = (on: boolean) => invoke('audio_set_monitor', { on });
export const audioSetGain = (gain: number) => invoke('audio_set_gain', { gain });
export const audioRecStart = () => invoke('audio_rec_start');
export const audioRecStop = (path: string) => invoke('audio_rec_stop', { path });
export const audioStop = () => invoke('audio_stop');
export const audioLevel = () => invoke('audio_level');
