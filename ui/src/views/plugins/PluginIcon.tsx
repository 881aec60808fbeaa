// A plugin's picture or emoji: in the pane header and rail, in the plugin page's
// header, and the editable header icon of plugins the user made (meta.json `icon`).

import { useState } from 'react';
import { readImageDataUrl } from '../../bridge/commands/workspace';
import { openDialog } from '../../bridge/shell';
import { Button } from '../common/Button';
import { builtinPlugins } from './catalogue';
import { alertFailure } from '../alert/alert';
import { usePluginFile } from './files';
import { updateJsonObject } from './services/workspaceJson';
import './plugins.css';

const isPictureUrl = (icon: string) => icon.startsWith('data:') || icon.startsWith('http');

export function PluginPicture({ icon, iconUrl, size = 16 }: { icon: string; iconUrl?: string; size?: number }) {
  if (iconUrl) return <img className="plugin-picture" src={iconUrl} alt="" width={size} height={size} />;
  if (isPictureUrl(icon)) return <img className="plugin-picture" src={icon} alt="" width={size} height={size} />;
  return (
    <span className="plugin-emoji" style={{ fontSize: size - 2 }} aria-hidden>
      {icon}
    </span>
  );
}

// The icon beside a plugin session's label in the pane header.
export default function PluginIcon({ pluginId, size = 14 }: { pluginId: string; size?: number }) {
  const d = builtinPlugins().find((p) => p.id === pluginId);
  return <PluginPicture icon={d?.icon ?? '🧩'} iconUrl={d?.iconUrl} size={size} />;
}

export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg'];

// Rewrites meta.json with a new icon, keeping its other keys; a meta.json that exists
// but cannot be read or parsed is left alone and the change fails.
export async function setMetaIcon(workspace: string, icon: string): Promise<void> {
  await updateJsonObject(workspace, 'meta.json', (meta) => ({ ...meta, icon }));
}

export function PluginIconEditor({ workspace, fallback }: { workspace: string; fallback: string }) {
  const meta = usePluginFile<{ icon?: unknown }>(workspace, 'meta.json');
  const icon = typeof meta?.icon === 'string' && meta.icon !== '' ? meta.icon : fallback;
  const [open, setOpen] = useState(false);
  const [emoji, setEmoji] = useState('');
  const apply = (value: string) =>
    setMetaIcon(workspace, value).then(
      () => {
        setOpen(false);
        setEmoji('');
      },
      (error) => alertFailure('アイコンを変更できませんでした。', error),
    );
  const pickImage = async () => {
    try {
      const picked = await openDialog({ title: 'アイコンの画像を選択', multiple: false, filters: [{ name: '画像', extensions: IMAGE_EXTENSIONS }] });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
      if (!IMAGE_EXTENSIONS.includes(ext)) throw new Error(`not an image: ${path}`);
      await apply(await readImageDataUrl(path));
    } catch (error) {
      console.warn('[plugin] pickImage failed', error);
    }
  };
  return (
    <span className="plugin-icon-editor">
      <button type="button" className="plugin-icon-button" title="アイコンを変更" aria-label="アイコンを変更" onClick={() => setOpen((o) => !o)}>
        <PluginPicture icon={icon} size={20} />
      </button>
      {open && (
        <div className="plugin-icon-pop" role="dialog" aria-label="アイコンを変更">
          <form
            className="plugin-icon-row"
            onSubmit={(e) => {
              e.preventDefault();
              if (emoji.trim() !== '') void apply(emoji.trim());
            }}
          >
            <input
              className="input"
              value={emoji}
              placeholder="絵文字 (例: 🚀)"
              onChange={(e) => setEmoji(Array.from(e.target.value).slice(0, 4).join(''))}
              autoFocus
            />
            <Button size="sm" type="submit" variant="primary" disabled={emoji.trim() === ''}>
              設定
            </Button>
          </form>
          <Button size="sm" onClick={() => void pickImage()}>
            画像を選択
          </Button>
        </div>
      )}
    </span>
  );
}
