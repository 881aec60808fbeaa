// What a file name means to the file tree and the editor: its icon, where a click opens
// it, and the editor's language mode. Extensions are compared in lower case.

// The text after the last "/", or the whole path when that is empty.
export const baseName = (path: string): string => path.slice(path.lastIndexOf('/') + 1) || path;

export const extensionOf = (name: string): string => {
  const base = name.slice(name.lastIndexOf('/') + 1);
  const dot = base.lastIndexOf('.');
  return dot < 0 ? '' : base.slice(dot + 1).toLowerCase();
};

const ICONS: Array<[string[], string]> = [
  [['ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs'], '🟦'],
  [['rs'], '🦀'],
  [['py'], '🐍'],
  [['go'], '🟢'],
  [['json', 'toml', 'yaml', 'yml'], '⚙️'],
  [['md', 'markdown'], '📝'],
  [['css', 'scss', 'less', 'html', 'htm'], '🎨'],
  [['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'bmp', 'ico', 'avif'], '🖼️'],
  [['pdf'], '📄'],
  [['mp4', 'mov', 'webm', 'm4v'], '🎬'],
  [['mp3', 'wav', 'm4a', 'ogg'], '🎵'],
];

export function fileIcon(name: string): string {
  const ext = extensionOf(name);
  return ICONS.find(([exts]) => exts.includes(ext))?.[1] ?? '📄';
}

export const isMarkdownPath = (path: string): boolean => /\.(md|markdown)$/i.test(path);

const IMAGES = ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'bmp', 'ico', 'avif'];
const MEDIA = [...IMAGES, 'pdf', 'mp4', 'mov', 'webm', 'm4v', 'mp3', 'wav', 'm4a', 'ogg'];
const REFUSED = ['zip', 'tar', 'gz', 'bz2', 'xz', '7z', 'rar', 'exe', 'dll', 'so', 'dylib', 'class', 'jar', 'wasm'];

export type OpenKind = 'markdown' | 'media' | 'refused' | 'editor';

// Where a click on a file of the tree opens it.
export function openKindOf(name: string): OpenKind {
  if (isMarkdownPath(name)) return 'markdown';
  const ext = extensionOf(name);
  if (MEDIA.includes(ext)) return 'media';
  if (REFUSED.includes(ext)) return 'refused';
  return 'editor';
}

export type MediaKind = 'image' | 'pdf' | 'video' | 'audio';

export function mediaKindOf(name: string): MediaKind {
  const ext = extensionOf(name);
  if (IMAGES.includes(ext)) return 'image';
  if (ext === 'pdf') return 'pdf';
  if (['mp3', 'wav', 'm4a', 'ogg'].includes(ext)) return 'audio';
  return 'video';
}

export type EditorMode =
  | { lang: 'javascript'; jsx: boolean; typescript: boolean }
  | { lang: 'json' | 'css' | 'html' | 'markdown' | 'python' | 'rust' | 'sql' | 'plain' };

export function editorModeOf(path: string): EditorMode {
  const ext = extensionOf(path);
  switch (ext) {
    case 'ts':
    case 'tsx':
    case 'js':
    case 'jsx':
    case 'mjs':
    case 'cjs':
      return { lang: 'javascript', jsx: ext === 'tsx' || ext === 'jsx', typescript: ext === 'ts' || ext === 'tsx' };
    case 'json':
    case 'jsonc':
      return { lang: 'json' };
    case 'css':
    case 'scss':
    case 'less':
      return { lang: 'css' };
    case 'html':
    case 'htm':
    case 'svg':
      return { lang: 'html' };
    case 'md':
    case 'markdown':
      return { lang: 'markdown' };
    case 'py':
      return { lang: 'python' };
    case 'rs':
      return { lang: 'rust' };
    case 'sql':
      return { lang: 'sql' };
    default:
      return { lang: 'plain' };
  }
}
