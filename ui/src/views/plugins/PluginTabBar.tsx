// The tab bar of a plugin page and the bodies of its tabs: the user's pages of
// pages.json (with adding, renaming and deleting), the features and memory tabs, and
// a built-in plugin's expert tabs and Artifact frame.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { pluginDeleteFile } from '../../bridge/commands/workspace';
import { writeClipboardText } from '../../bridge/shell';
import { pluginIdOfPath } from '../../lib/launchArgs';
import type { SessionRecord } from '../../lib/sessionList';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { alertFailure } from '../alert/alert';
import { showAlert, showConfirm } from '../common/dialogs';
import { ArtifactFrame } from './ArtifactFrame';
import { FeaturesTab } from './FeaturesTab';
import {
  pathIn,
  readWorkspaceJson,
  updateWorkspaceJson,
  usePluginFileState,
  workspaceFileExists,
  writeMakingFolder,
  writeWorkspaceText,
} from './files';
import { pageKinds } from './handlers';
import { MemoryTab } from './MemoryTab';
import {
  canvasPlaceholder,
  cycledTab,
  deleteQuestion,
  freePageId,
  MEMORY_TAB,
  newCanvasPrompt,
  newPage,
  PAGE_KIND_NAMES,
  PAGE_KIND_TITLES,
  pageKindsFor,
  pagesOrDefault,
  tabList,
  type HostTab,
} from './pages';
import { usePluginUi, useWindowEvent } from './hooks';
import { TabShell } from './TabShell';
import { typePrompt } from './typePrompt';
import type { PluginPage, PluginState, PluginViewHandler, ShownTab } from './types';

interface Props {
  handler: PluginViewHandler;
  state: PluginState | null;
  session: SessionRecord;
  workspace: string;
  onShownTab: (tab: ShownTab | null) => void;
}

export const TAB_TITLE = 'ダブルクリックで名前変更 / 右クリックでメニュー';

export function PluginTabBar({ handler, state, session, workspace, onShownTab }: Props) {
  const [pagesValue, showPages] = usePluginFileState<unknown>(handler.isCustom ? workspace : null, 'pages.json');
  const pages = pagesOrDefault(pagesValue, !!handler.notesMode);
  const tabs = tabList(handler, pages);
  const [activeTab, setActiveTab] = usePluginUi<string | null>(session.id, 'activeTab', null);
  const [sidebarNote, setSidebarNote] = usePluginUi<string>(session.id, 'sidebarNote', '');
  const [adding, setAdding] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const isMain = useStore(sessionStore, (s) => s.mainId === session.id);

  const shown = tabs.find((t) => t.id === activeTab) ?? tabs[0];
  const reported = shown && shown.kind !== 'add' ? `${shown.id}\n${shown.label}` : '';
  useEffect(() => {
    onShownTab(reported === '' ? null : { id: reported.split('\n')[0], label: reported.split('\n').slice(1).join('\n') });
  }, [reported, onShownTab]);

  useWindowEvent<{ tabId?: unknown }>('korvane:open-tab', (detail) => {
    const id = typeof detail?.tabId === 'string' ? detail.tabId : null;
    if (id && tabs.some((t) => t.id === id)) setActiveTab(id);
  });
  useWindowEvent<{ dir?: unknown }>('korvane:cycle-tab', (detail) => {
    if (!isMain) return;
    const next = cycledTab(tabs, shown?.id ?? null, detail?.dir === -1 ? -1 : 1);
    if (next) setActiveTab(next);
  });

  // pages.json is read fresh before each change, so pages the agent added since the last
  // poll are kept; one that exists but does not parse or is not a list is never rewritten.
  const pageList = (current: unknown) => {
    if (!Array.isArray(current)) throw new Error('pages.json: not a JSON list');
    return pagesOrDefault(current, !!handler.notesMode);
  };
  const changePages = async (change: (list: PluginPage[]) => PluginPage[]) => {
    const next = await updateWorkspaceJson(workspace, 'pages.json', [], (current) => change(pageList(current)));
    if (next) showPages(next);
  };

  const select = (tab: HostTab) => {
    if (tab.kind === 'add') {
      setAdding((a) => !a);
      return;
    }
    setAdding(false);
    setActiveTab(tab.id);
  };

  const rename = (page: PluginPage, label: string) => {
    setRenaming(null);
    const name = label.trim();
    if (name === '' || name === page.label) return;
    changePages((list) => list.map((p) => (p.id === page.id ? { ...p, label: name } : p))).catch((error) =>
      alertFailure('タブの名前を変更できませんでした。', error),
    );
  };

  const remove = async (page: PluginPage) => {
    if (pages.length <= 1) {
      await showAlert('最後のタブは削除できません。');
      return;
    }
    if (!(await showConfirm(deleteQuestion(page)))) return;
    let rest: PluginPage[] = [];
    try {
      await changePages((list) => (rest = list.filter((p) => p.id !== page.id)));
    } catch (error) {
      alertFailure('タブを削除できませんでした。', error);
      return;
    }
    const pluginId = pluginIdOfPath(workspace);
    if (pluginId && page.file && page.file !== 'artifact.html') {
      await pluginDeleteFile(pluginId, page.file).catch((error) => console.warn('[plugin] delete page file failed', error));
    }
    if (shown?.id === page.id) setActiveTab(rest[0]?.id ?? MEMORY_TAB);
  };

  // The new page's id is chosen against pages.json as it is now and the files already
  // there, so an add never writes over another page's file; when pages.json cannot take
  // the page, the file made for it is removed again.
  const add = async (kind: string, name: string) => {
    const list = pageList(await readWorkspaceJson(workspace, 'pages.json', []));
    const id = await freePageId(name, list, async (id) => {
      const file = newPage(kind, name, id).file;
      return file !== '' && (await workspaceFileExists(workspace, file));
    });
    const page = newPage(kind, name, id);
    if (page.type === 'html') await writeWorkspaceText(workspace, page.file, canvasPlaceholder(name));
    else if (page.file !== '') await writeMakingFolder(pathIn(workspace, page.file), '');
    try {
      await changePages((now) => {
        if (now.some((p) => p.id === id)) throw new Error(`pages.json: the id ${id} is already taken`);
        return [...now, page];
      });
    } catch (error) {
      const pluginId = pluginIdOfPath(workspace);
      if (pluginId && page.file !== '') {
        await pluginDeleteFile(pluginId, page.file).catch((removal) => console.warn('[plugin] removing a new page file failed', removal));
      }
      throw error;
    }
    if (kind === 'html') typePrompt(session.id, newCanvasPrompt(name, page.file)).catch((error) => console.warn('[plugin] typePrompt failed', error));
    setAdding(false);
    setActiveTab(id);
  };

  const menuPage = menu ? pages.find((p) => p.id === menu.id) : undefined;
  return (
    <div className="plugin-tabs-wrap">
      <div className="plugin-tabbar" role="tablist">
        {tabs.map((tab) =>
          renaming === tab.id && tab.page ? (
            <RenameField key={tab.id} label={tab.label} onDone={(label) => rename(tab.page!, label)} onCancel={() => setRenaming(null)} />
          ) : (
            <button
              key={tab.id}
              type="button"
              role="tab"
              aria-selected={tab.kind !== 'add' && tab.id === shown?.id}
              className={`plugin-tab kind-${tab.kind}${tab.kind !== 'add' && tab.id === shown?.id ? ' active' : ''}${tab.kind === 'add' && adding ? ' active' : ''}`}
              data-tab={tab.id}
              title={tab.kind === 'add' ? '新しいタブ(ページ)を追加' : handler.isCustom && tab.kind !== 'memory' ? TAB_TITLE : undefined}
              onClick={() => select(tab)}
              onDoubleClick={() => tab.page && setRenaming(tab.id)}
              onContextMenu={(e) => {
                if (!handler.isCustom || tab.kind === 'memory' || tab.kind === 'add') return;
                e.preventDefault();
                setActiveTab(tab.id);
                if (tab.page) setMenu({ id: tab.id, x: e.clientX, y: e.clientY });
              }}
            >
              {tab.icon && <span className="plugin-tab-icon">{tab.icon}</span>}
              <span className="plugin-tab-label">{tab.label}</span>
            </button>
          ),
        )}
        {handler.tabBarExtra && <span className="plugin-tabbar-extra">{handler.tabBarExtra(session, state)}</span>}
      </div>
      {adding && <AddPageForm notesMode={!!handler.notesMode} onAdd={(kind, name) => add(kind, name).catch((error) => alertFailure('タブを追加できませんでした。', error))} />}
      {menu && menuPage && (
        <TabMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={[
            { label: '名前を変更', act: () => setRenaming(menuPage.id) },
            {
              label: 'URL をコピー',
              title: 'このタブの内部リンクをコピー (ノートに貼るとクリックで開ける)',
              act: () => void writeClipboardText(`korvane://note/${menuPage.id}`).catch((error) => console.warn('[plugin] clipboard failed', error)),
            },
            ...(handler.notesMode
              ? [
                  {
                    label: `${sidebarNote === menuPage.id ? '✓ ' : ''}プレビューサイドバーで表示`,
                    title: 'プレビューサイドバー (サムネイル) にこのノートの中身を表示する',
                    act: () => setSidebarNote(sidebarNote === menuPage.id ? '' : menuPage.id),
                  },
                ]
              : []),
            { label: '削除（二度と戻せません）', danger: true, disabled: pages.length <= 1, act: () => void remove(menuPage) },
          ]}
        />
      )}
      <div className="plugin-tab-body">{shown && <TabBody tab={shown} state={state} session={session} workspace={workspace} notesMode={!!handler.notesMode} />}</div>
    </div>
  );
}

function TabBody({ tab, state, session, workspace, notesMode }: { tab: HostTab; state: PluginState | null; session: SessionRecord; workspace: string; notesMode: boolean }) {
  switch (tab.kind) {
    case 'add':
      return null;
    case 'memory':
      return <MemoryTab workspace={workspace} />;
    case 'features':
      return <FeaturesTab />;
    case 'expert':
      return <>{tab.expert!.render(state ?? {}, session)}</>;
    case 'artifact':
      return (
        <TabShell>
          <ArtifactFrame session={session} workspace={workspace} />
        </TabShell>
      );
    case 'page': {
      const page = tab.page!;
      const Kind = page.type && page.type !== 'html' ? pageKinds[page.type] : undefined;
      let body: ReactNode;
      if (Kind) body = <Kind session={session} page={page} workspace={workspace} />;
      else if (page.type && page.type !== 'html' && (page.type in PAGE_KIND_NAMES || notesMode))
        body = <p className="plugin-note">{PAGE_KIND_NAMES[page.type] ?? page.type} のタブはまだ表示できません。</p>;
      else body = <ArtifactFrame key={page.file} session={session} workspace={workspace} file={page.file} />;
      return <TabShell fullScreenOnFocus={page.type !== 'audio'}>{body}</TabShell>;
    }
  }
}

function RenameField({ label, onDone, onCancel }: { label: string; onDone: (label: string) => void; onCancel: () => void }) {
  const [value, setValue] = useState(label);
  const done = useRef(false);
  const finish = (apply: boolean) => {
    if (done.current) return;
    done.current = true;
    if (apply) onDone(value);
    else onCancel();
  };
  return (
    <input
      className="input plugin-tab-rename"
      value={value}
      autoFocus
      onChange={(e) => setValue(e.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.nativeEvent.isComposing) finish(true);
        if (e.key === 'Escape') {
          e.stopPropagation();
          finish(false);
        }
      }}
    />
  );
}

function AddPageForm({ notesMode, onAdd }: { notesMode: boolean; onAdd: (kind: string, name: string) => void }) {
  const [kind, setKind] = useState('wysiwyg');
  const [name, setName] = useState(PAGE_KIND_NAMES.wysiwyg);
  const choose = (next: string) => {
    setKind(next);
    if (name.trim() === '' || Object.values(PAGE_KIND_NAMES).includes(name)) setName(PAGE_KIND_NAMES[next]);
  };
  return (
    <form
      className="plugin-add-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (name.trim() !== '') onAdd(kind, name.trim());
      }}
    >
      <span className="plugin-add-kinds">
        {pageKindsFor(notesMode).map((k) => (
          <Button key={k} size="sm" active={k === kind} title={PAGE_KIND_TITLES[k]} onClick={() => choose(k)}>
            {PAGE_KIND_NAMES[k]}
          </Button>
        ))}
      </span>
      <input
        className="input"
        value={name}
        autoFocus
        placeholder={kind === 'viewer' ? 'タブ名 (例: 資料 / スクショ)' : 'タブ名 (例: グラフ / 今日のまとめ)'}
        onChange={(e) => setName(e.target.value)}
      />
      <Button size="sm" variant="primary" type="submit" disabled={name.trim() === ''}>
        追加
      </Button>
    </form>
  );
}

interface MenuItem {
  label: string;
  title?: string;
  danger?: boolean;
  disabled?: boolean;
  act: () => void;
}

function TabMenu({ x, y, items, onClose }: { x: number; y: number; items: MenuItem[]; onClose: () => void }) {
  useEffect(() => {
    const close = () => onClose();
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    // The click that opened the menu has passed; any later click or scroll closes it.
    const timer = setTimeout(() => {
      window.addEventListener('click', close);
      window.addEventListener('scroll', close, true);
    });
    window.addEventListener('keydown', onKey);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('click', close);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);
  return (
    <div className="plugin-tab-menu" role="menu" style={{ left: x, top: y }}>
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className={`plugin-tab-menu-item${item.danger ? ' danger' : ''}`}
          title={item.title}
          disabled={item.disabled}
          onClick={() => {
            item.act();
            onClose();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
