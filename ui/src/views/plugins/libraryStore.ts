// The page's one list of installed plugins, and the actions that change it.

import { createStore } from 'zustand/vanilla';
import { pluginEnsureWorkspace, pluginListInstalled, pluginUninstall } from '../../bridge/commands/workspace';
import { findPlugin, installPlugin, userPluginFiles } from './catalogue';
import { importPlugin, pluginSlug } from './pluginFiles';

export interface PluginLibrary {
  installed: Set<string>;
  loading: boolean;
}

export const pluginLibrary = createStore<PluginLibrary>()(() => ({ installed: new Set(), loading: false }));

export async function refreshPlugins(): Promise<void> {
  pluginLibrary.setState({ loading: true });
  try {
    const ids = await pluginListInstalled();
    pluginLibrary.setState({ installed: new Set(Array.isArray(ids) ? ids : []) });
  } catch (error) {
    console.error('plugin list failed:', error);
  } finally {
    pluginLibrary.setState({ loading: false });
  }
}

// Throws when the workspace could not be made, so the caller can say so.
export async function install(id: string): Promise<void> {
  if (!findPlugin(id).workspaceId) return;
  const ids = await installPlugin(id);
  if (ids === null) throw new Error(`${id} のワークスペースを作れませんでした`);
  await refreshPlugins();
}

export async function uninstall(id: string): Promise<void> {
  const d = findPlugin(id);
  if (!d.workspaceId) return;
  await pluginUninstall(d.workspaceId);
  await refreshPlugins();
}

export async function createCustom(name: string): Promise<string> {
  const slug = pluginSlug(name);
  await pluginEnsureWorkspace(slug, {}, userPluginFiles(name));
  await refreshPlugins();
  return slug;
}

export async function importCustom(): Promise<{ slug: string; label: string } | null> {
  const result = await importPlugin();
  if (result) await refreshPlugins();
  return result;
}
