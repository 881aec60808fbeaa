// The main session's folder at the left of the workspace: a lazily opened file tree,
// and the working tree's changes with staging and commits.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { sessionWrite } from '../../bridge/commands/sessions';
import { gitAdd, gitCommit, gitInfo, gitReset, gitStatusFiles, readDir } from '../../bridge/commands/workspace';
import { convertFileSrc } from '../../bridge/shell';
import type { GitFileStatus } from '../../bridge/types';
import { sessionStore } from '../../stores/sessionStore';
import { alertFailure } from '../alert/alert';
import { Button } from '../common/Button';
import { showAlert } from '../common/dialogs';
import { Icon } from '../common/Icon';
import { Modal } from '../common/Modal';
import { elementInSight, every } from '../common/poll';
import { viewBuilt, viewModule } from '../common/View';
import { baseName, fileIcon, mediaKindOf, openKindOf } from './fileKinds';
import { flattenRows, folderName, type DirEntry, type FileRow, type FolderState } from './fileRows';
import { buildGitTree, pathsUnder, statusLetter, unquoteGitPath, type GitTreeNode } from './gitTree';
import './files.css';

export const GIT_POLL_MS = 3_000;
export const ROW_H = 22;
// Rows drawn beyond the visible ones, so a quick scroll shows no gap.
const OVERSCAN = 20;
export const SUGGEST_PROMPT =
  'git diff --staged を確認して、ステージ済みの変更に対する簡潔で分かりやすいコミットメッセージを1案、日本語で提案してください。要点だけ短く。';

type Tab = 'files' | 'git';

export default function FileTree({ sessionId, cwd }: { sessionId: string; cwd: string }) {
  const [tab, setTab] = useState<Tab>('files');
  const [reload, setReload] = useState(0);
  const [media, setMedia] = useState<string | null>(null);
  return (
    <div className="file-tree">
      <div className="file-tree-head">
        <span className="file-tree-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'files'} className={`ft-tab${tab === 'files' ? ' active' : ''}`} onClick={() => setTab('files')}>
            ファイル
          </button>
          <button type="button" role="tab" aria-selected={tab === 'git'} className={`ft-tab${tab === 'git' ? ' active' : ''}`} title="Git" onClick={() => setTab('git')}>
            <Icon name="branch" size={12} />
            Git
          </button>
        </span>
        <span className="file-tree-folder" title={cwd}>
          {folderName(cwd)}
        </span>
        {tab === 'files' && (
          <button type="button" className="ft-reload" title="再読込" aria-label="再読込" onClick={() => setReload((n) => n + 1)}>
            ↻
          </button>
        )}
      </div>
      {tab === 'files' ? (
        <FilesTab key={`${cwd}\n${reload}`} sessionId={sessionId} cwd={cwd} onMedia={setMedia} />
      ) : (
        <GitTab key={cwd} sessionId={sessionId} cwd={cwd} />
      )}
      <MediaPreview path={media} onClose={() => setMedia(null)} />
    </div>
  );
}

// Opens a clicked file where its kind belongs.
function openFile(sessionId: string, row: { name: string; path: string }, onMedia: (path: string) => void): void {
  const store = sessionStore.getState();
  switch (openKindOf(row.name)) {
    case 'markdown':
      store.setMarkdownPath(sessionId, row.path);
      return;
    case 'media': {
      // A picture goes to the page's media viewer; the rest to the dev preview beside the
      // terminal. Where neither is built, a preview of the tree's own shows it.
      const url = convertFileSrc(row.path);
      const viewer = mediaKindOf(row.name) === 'image' ? viewModule('MediaViewer') : null;
      if (viewer) {
        void viewer.then((m) => {
          if (typeof m.openMediaViewer === 'function') m.openMediaViewer([{ name: row.name, src: url }]);
          else onMedia(row.path);
        });
      } else if (viewBuilt('DevPreview')) store.setDevPreview(sessionId, { url, layout: 'split-right' });
      else onMedia(row.path);
      return;
    }
    case 'refused':
      void showAlert(`このファイル形式は korvane では開けません: ${row.name}\nターミナル側で開いてください。`);
      return;
    default:
      store.setEditorPath(sessionId, row.path);
  }
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

function FilesTab({ sessionId, cwd, onMedia }: { sessionId: string; cwd: string; onMedia: (path: string) => void }) {
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [folders, setFolders] = useState<ReadonlyMap<string, FolderState>>(new Map());
  const loading = useRef(new Set<string>());

  // Asked before the panel's first frame, not after it.
  useLayoutEffect(() => {
    let current = true;
    readDir(cwd).then(
      (list) => current && setEntries(list),
      (e) => current && setError(messageOf(e)),
    );
    return () => {
      current = false;
    };
  }, [cwd]);

  const rows = useMemo(() => (entries ? flattenRows(cwd, entries, folders) : []), [cwd, entries, folders]);

  const setFolder = (path: string, change: (old: FolderState) => FolderState) =>
    setFolders((old) => new Map(old).set(path, change(old.get(path) ?? { expanded: false })));

  const clickFolder = (path: string) => {
    const state = folders.get(path);
    if (state?.children) {
      setFolder(path, (f) => ({ ...f, expanded: !f.expanded }));
      return;
    }
    if (loading.current.has(path)) return;
    loading.current.add(path);
    readDir(path).then(
      (children) => setFolder(path, (f) => ({ expanded: !f.expanded, children })),
      (e) => setFolder(path, (f) => ({ expanded: !f.expanded, error: messageOf(e) })),
    ).finally(() => loading.current.delete(path));
  };

  if (error !== null) return <div className="file-tree-msg error">{error}</div>;
  if (entries === null) return <div className="file-tree-msg">読み込み中…</div>;
  return (
    <RowList
      rows={rows}
      render={(row) =>
        row.kind === 'error' ? (
          <div className="ft-row-error" style={{ paddingLeft: 8 + 12 * row.depth }}>
            {row.text}
          </div>
        ) : (
          <button
            type="button"
            className={`ft-row${row.isDir ? ' dir' : ''}${row.name.startsWith('.') ? ' hidden' : ''}`}
            style={{ paddingLeft: 8 + 12 * row.depth }}
            title={row.path}
            onClick={() => (row.isDir ? clickFolder(row.path) : openFile(sessionId, row, onMedia))}
          >
            {row.isDir ? (
              <>
                <span className="ft-caret">{row.expanded ? '▾' : '▸'}</span>
                <Icon name="folder" size={14} className="ft-folder" />
              </>
            ) : (
              <span className="ft-icon">{fileIcon(row.name)}</span>
            )}
            <span className="ft-name">{row.name}</span>
          </button>
        )
      }
    />
  );
}

// Draws only the rows in sight (and a margin), each one row high: a folder of ten
// thousand files opens as fast as one of fifty.
function RowList({ rows, render }: { rows: FileRow[]; render: (row: FileRow) => React.ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setView((old) => (old.top === el.scrollTop && old.height === el.clientHeight ? old : { top: el.scrollTop, height: el.clientHeight }));
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    el.addEventListener('scroll', measure, { passive: true });
    return () => {
      observer?.disconnect();
      el.removeEventListener('scroll', measure);
    };
  }, []);
  // Before the list is laid out its height is unknown: a screenful is drawn.
  const height = view.height > 0 ? view.height : 40 * ROW_H;
  const first = Math.max(0, Math.floor(view.top / ROW_H) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((view.top + height) / ROW_H) + OVERSCAN);
  return (
    <div ref={box} className="file-tree-body">
      <div className="ft-rows" style={{ height: rows.length * ROW_H }}>
        {rows.slice(first, last).map((row, i) => (
          <div key={row.path} className="ft-slot" style={{ top: (first + i) * ROW_H }}>
            {render(row)}
          </div>
        ))}
      </div>
    </div>
  );
}

function GitTab({ sessionId, cwd }: { sessionId: string; cwd: string }) {
  const [files, setFiles] = useState<GitFileStatus[]>([]);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [closed, setClosed] = useState<ReadonlySet<string>>(new Set());
  const [outside, setOutside] = useState(false);
  // The folder last seen to be in a work tree: it is not asked again.
  const knownRepo = useRef<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  const refresh = useCallback(async () => {
    let list: GitFileStatus[];
    try {
      list = (await gitStatusFiles(cwd)).map((f) => ({ ...f, path: unquoteGitPath(f.path) }));
    } catch {
      setFiles([]);
      return;
    }
    setFiles(list);
    if (list.length > 0) knownRepo.current = cwd;
    if (knownRepo.current === cwd) {
      setOutside(false);
      return;
    }
    // Git answers no changes outside a repository too; only a work tree has none.
    const info = await gitInfo(cwd).catch(() => undefined);
    if (info) knownRepo.current = cwd;
    setOutside(info === null);
  }, [cwd]);
  useEffect(() => every(GIT_POLL_MS, () => void refresh(), { now: true, inSight: () => elementInSight(box.current) }), [refresh]);

  const act = async (run: () => Promise<unknown>): Promise<boolean> => {
    setBusy(true);
    let ok = true;
    try {
      await run();
    } catch (error) {
      ok = false;
      alertFailure('git 操作に失敗しました', error);
    }
    await refresh();
    setBusy(false);
    return ok;
  };

  const staged = files.filter((f) => f.staged);
  const unstaged = files.filter((f) => !f.staged);
  const stagedTree = useMemo(() => buildGitTree(staged), [staged]);
  const unstagedTree = useMemo(() => buildGitTree(unstaged), [unstaged]);
  const toggle = (key: string) =>
    setClosed((old) => {
      const next = new Set(old);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const commit = async () => {
    const text = message.trim();
    if (await act(() => gitCommit(cwd, text))) setMessage('');
  };

  if (files.length === 0)
    return (
      <div ref={box} className="file-tree-body git-tab">
        <div className="file-tree-msg">{outside ? 'このフォルダは Git リポジトリではありません' : '変更はありません ✓'}</div>
      </div>
    );
  const tree = (root: GitTreeNode, mode: 'stage' | 'unstage') => (
    <GitNodeRows node={root} depth={0} mode={mode} busy={busy} closed={closed} onToggle={toggle} onAct={(paths) => void act(() => (mode === 'stage' ? gitAdd(cwd, paths) : gitReset(cwd, paths)))} />
  );
  return (
    <div ref={box} className="file-tree-body git-tab">
      {staged.length > 0 && (
        <div className="git-commit-box">
          <textarea className="git-commit-msg" rows={2} placeholder="コミットメッセージ…" value={message} onChange={(e) => setMessage(e.target.value)} />
          <div className="git-commit-actions">
            <Button
              size="sm"
              variant="ghost"
              title="セッションの Claude にメッセージを考えてもらう"
              onClick={() => sessionWrite(sessionId, `${SUGGEST_PROMPT}\r`, 'system').catch((e) => alertFailure('git 操作に失敗しました', e))}
            >
              ✨ 考える
            </Button>
            <Button size="sm" variant="primary" className="git-commit-btn" disabled={busy || message.trim() === ''} onClick={() => void commit()}>
              {staged.length}件をコミット
            </Button>
          </div>
        </div>
      )}
      {staged.length > 0 && (
        <div className="git-group">
          <div className="git-group-head">
            <span>ステージ済み ({staged.length})</span>
            <button type="button" className="git-link" disabled={busy} onClick={() => void act(() => gitReset(cwd, []))}>
              全解除
            </button>
          </div>
          {tree(stagedTree, 'unstage')}
        </div>
      )}
      {unstaged.length > 0 && (
        <div className="git-group">
          <div className="git-group-head">
            <span>変更 ({unstaged.length})</span>
            <button type="button" className="git-link" disabled={busy} onClick={() => void act(() => gitAdd(cwd, []))}>
              全ステージ
            </button>
          </div>
          {tree(unstagedTree, 'stage')}
        </div>
      )}
    </div>
  );
}

interface NodeProps {
  node: GitTreeNode;
  depth: number;
  mode: 'stage' | 'unstage';
  busy: boolean;
  closed: ReadonlySet<string>;
  onToggle: (key: string) => void;
  onAct: (paths: string[]) => void;
}

function GitNodeRows({ node, depth, mode, busy, closed, onToggle, onAct }: NodeProps) {
  const stage = mode === 'stage';
  return (
    <>
      {node.dirs.map((dir) => {
        const key = `${mode}:${dir.path}`;
        const open = !closed.has(key);
        const paths = pathsUnder(dir);
        return (
          <div key={key} className="git-dir">
            <div className="git-row dir" style={{ paddingLeft: 12 * depth + 4 }}>
              <button type="button" className="git-toggle" onClick={() => onToggle(key)} aria-expanded={open}>
                <span className="ft-caret">{open ? '▾' : '▸'}</span>
                <Icon name="folder" size={14} className="ft-folder" />
                <span className="git-name">{dir.name}</span>
                <span className="git-count">{paths.length}</span>
              </button>
              <button type="button" className="git-act" title={stage ? 'フォルダごとステージ' : 'フォルダごと解除'} disabled={busy} onClick={() => onAct(paths)}>
                {stage ? '＋' : '−'}
              </button>
            </div>
            {open && <GitNodeRows node={dir} depth={depth + 1} mode={mode} busy={busy} closed={closed} onToggle={onToggle} onAct={onAct} />}
          </div>
        );
      })}
      {node.files.map((f) => {
        const letter = statusLetter(f);
        return (
          <div key={f.path} className="git-row file" style={{ paddingLeft: 12 * depth + 4 }}>
            <span className={`git-stat git-stat-${letter}`}>{letter}</span>
            <span className="git-name" title={f.path}>
              {f.path.split('/').filter(Boolean).pop()}
            </span>
            <button type="button" className="git-act" title={stage ? 'ステージ' : 'アンステージ'} disabled={busy} onClick={() => onAct([f.path])}>
              {stage ? '＋' : '−'}
            </button>
          </div>
        );
      })}
    </>
  );
}

// A picture, PDF or recording of the tree, shown from its asset address where no
// preview view is built to take it.
function MediaPreview({ path, onClose }: { path: string | null; onClose: () => void }) {
  const kind = path ? mediaKindOf(path) : null;
  const url = path ? convertFileSrc(path) : '';
  const name = path ? baseName(path) : '';
  return (
    <Modal open={path !== null} onClose={onClose} label={name} title={name} className="ft-media" footer={<Button onClick={onClose}>閉じる</Button>}>
      {kind === 'image' && <img className="ft-media-img" src={url} alt={name} draggable={false} />}
      {kind === 'pdf' && <iframe className="ft-media-doc" src={url} title={name} />}
      {kind === 'video' && <video className="ft-media-img" src={url} controls />}
      {kind === 'audio' && <audio src={url} controls />}
    </Modal>
  );
}
