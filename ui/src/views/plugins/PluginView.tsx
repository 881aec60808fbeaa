// The plugin host: the page a plugin session shows in place of its terminal.
//
// How a plugin view plugs in:
// - Put a module in `views/plugins/ext/`. The host loads every module there together
//   with itself (one chunk, on demand) and reads three optional exports (types.ts,
//   `PluginExtension`):
//     `handler`   a `PluginViewHandler` for one plugin id: its expert tabs, set-up
//                 view, compact form, refresh prompt, tab-bar extra. It is laid over
//                 the host's own row for that id (handlers.ts).
//     `parts`     pieces of the page that other views own: the request field, the
//                 assistant toggle and drawer, `sendToAssistant`, the sidebar audio
//                 strip, `openMediaViewer`. A missing part leaves its place empty.
//     `pageKinds` the tab bodies of user pages by `type` ("note", "wysiwyg",
//                 "viewer", "audio"); "html" pages are the host's own frames.
// - A view reads its workspace with `usePluginFile(workspace, file)` (files.ts: the
//   shared poll clock, 2 s, last good value kept while the agent rewrites the file)
//   and acts on the agent only with `typePrompt(session.id, text)` (typePrompt.ts) or
//   by writing a workspace file (`writeWorkspaceText`). Workspace file names go
//   through `workspaceFilePath`, which refuses any name that leads out of the folder.
// - Pages of HTML run in `ArtifactFrame`; their messages are in protocol.ts.
// - Shared pieces for views: `PluginSidebarCard` and `RequestHint` (parts.tsx), `TabShell`,
//   `usePluginUi(session.id, key, fallback)` for per-session view settings (hooks.ts),
//   `appendPluginMemory` and the definitions (catalogue.ts). A `browser` handler draws
//   its page with `renderBrowser`. The host loads `ext/` while it loads itself, so a
//   module there uses what it imports from the host only when it draws, never while it
//   loads.

import { useRef, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { pluginIdOfPath } from '../../lib/launchArgs';
import type { SessionRecord } from '../../lib/sessionList';
import { sessionStore } from '../../stores/sessionStore';
import { Button } from '../common/Button';
import { elementInSight } from '../common/poll';
import { usePluginFile } from './files';
import { usePluginUi } from './hooks';
import { handlerFor, hostParts, refreshPromptOf } from './handlers';
import { PluginSidebarCard, timeOfDay } from './parts';
import { PluginIconEditor, PluginPicture } from './PluginIcon';
import { PluginTabBar } from './PluginTabBar';
import { RefreshControl } from './RefreshControl';
import { typePrompt } from './typePrompt';
import type { PluginState, PluginViewHandler, ShownTab } from './types';
import './plugins.css';

export const RETRY_PROMPT = 'もう一度実行してください。CLAUDE.md の手順に従い state.json も更新を忘れず。';

export const tabBarShown = (handler: PluginViewHandler, state: PluginState | null | undefined) =>
  handler.isReportView ? handler.isReportView(state ?? null) : state?.view === 'report';

const logPromptFailure = (error: unknown) => console.warn('[plugin] typePrompt failed', error);

interface Props {
  sessionId: string;
  sidebar?: boolean;
  tile?: boolean;
}

export default function PluginView({ sessionId, sidebar = false, tile = false }: Props) {
  const session = useStore(sessionStore, (s) => s.sessions.find((r) => r.id === sessionId));
  const root = useRef<HTMLDivElement>(null);
  const pluginId = session ? pluginIdOfPath(session.cwd) : null;
  const workspace = pluginId && session ? session.cwd.replace(/\/+$/, '') : null;
  const state = usePluginFile<PluginState>(workspace, 'state.json', { inSight: () => elementInSight(root.current) });
  if (!session || !pluginId || !workspace) return null;
  const handler = handlerFor(pluginId);
  const shown = state && typeof state === 'object' ? state : state === undefined ? undefined : null;
  return (
    <div ref={root} className={`plugin-view${sidebar ? ' is-compact' : ''}${tile ? ' is-tile' : ''}`} data-plugin={pluginId}>
      {sidebar ? (
        <CompactForm handler={handler} state={shown ?? null} session={session} />
      ) : handler.browser ? (
        (handler.renderBrowser?.(session) ?? null)
      ) : (
        <FullForm handler={handler} state={shown} session={session} workspace={workspace} tile={tile} />
      )}
    </div>
  );
}

function CompactForm({ handler, state, session }: { handler: PluginViewHandler; state: PluginState | null; session: SessionRecord }) {
  const Audio = hostParts.SidebarAudioStrip;
  const updated = timeOfDay(state?.updated_at);
  return (
    <>
      {handler.renderSidebar ? (
        handler.renderSidebar(state, session)
      ) : (
        <PluginSidebarCard icon={handler.icon} iconUrl={handler.iconUrl} title={handler.title} footer={updated ? `更新 ${updated}` : undefined} />
      )}
      {Audio && <Audio session={session} />}
    </>
  );
}

interface FullProps {
  handler: PluginViewHandler;
  state: PluginState | null | undefined;
  session: SessionRecord;
  workspace: string;
  tile: boolean;
}

function FullForm({ handler, state, session, workspace, tile }: FullProps) {
  const [shownTab, setShownTab] = useState<ShownTab | null>(null);
  const [, setAssistantOpen] = usePluginUi(session.id, 'assistantOpen', false);
  const withTabs = tabBarShown(handler, state);
  const updated = timeOfDay(state?.updated_at);
  const { FreeInput, AssistantToggle, AssistantDrawer } = hostParts;
  const retype = (text: string) => () => typePrompt(session.id, text).catch(logPromptFailure);
  return (
    <div className="plugin-page">
      {!tile && (
        <header className="plugin-header">
          <span className="plugin-title">
            {handler.isCustom ? (
              <PluginIconEditor workspace={workspace} fallback={handler.icon} />
            ) : (
              <PluginPicture icon={handler.icon} iconUrl={handler.iconUrl} />
            )}
            <span className="plugin-title-text">{handler.title}</span>
          </span>
          {FreeInput && <FreeInput session={session} currentItem={withTabs ? shownTab : null} onSent={() => setAssistantOpen(true)} />}
          {AssistantToggle && <AssistantToggle session={session} />}
          {withTabs && <RefreshControl session={session} pluginId={handler.pluginId} prompt={refreshPromptOf(handler)} updatedAt={state?.updated_at ?? null} />}
          {updated && <span className="plugin-updated">更新 {updated}</span>}
        </header>
      )}
      <div className="plugin-body">
        {!state && <Waiting text="state.json を待機中…" />}
        {state?.view === 'loading' && (
          <Waiting text="Claude が処理中…">
            <Button size="sm" onClick={retype(refreshPromptOf(handler))}>
              ↻ 進まない時は再取得
            </Button>
          </Waiting>
        )}
        {state?.view === 'setup_needed' && (handler.renderSetup ? handler.renderSetup(session) : <p className="plugin-note">セットアップが必要です。</p>)}
        {state?.view === 'error' && (
          <div className="plugin-error">
            <h3>エラー</h3>
            <pre>{typeof state.error === 'string' && state.error !== '' ? state.error : '(no message)'}</pre>
            <Button size="sm" onClick={retype(RETRY_PROMPT)}>
              ↻ もう一度試す
            </Button>
          </div>
        )}
        {withTabs && <PluginTabBar handler={handler} state={state ?? null} session={session} workspace={workspace} onShownTab={setShownTab} />}
      </div>
      {!tile && AssistantDrawer && <AssistantDrawer session={session} />}
    </div>
  );
}

function Waiting({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <div className="plugin-waiting">
      <span className="plugin-spinner" aria-hidden />
      <span>{text}</span>
      {children}
    </div>
  );
}
