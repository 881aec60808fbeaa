// A tab of the user's own: a page the librarian designs from the notes.

import { useEffect, useMemo, useRef, useState } from 'react';
import { memoryAsk, memoryHubTabRead, memoryHubTabWrite } from '../../bridge/commands/records';
import type { HubSummary } from '../../bridge/types';
import { Button } from '../common/Button';
import { FRAME_LOADER_URL, LOADER_MESSAGE_TYPE } from '../plugins/protocol';
import { defaultTabPage, designRequest, tabDocument, type CustomTab } from './memoryRules';
import { errorText, keepKeys } from './hubParts';

interface CustomTabViewProps {
  tab: CustomTab;
  summary: HubSummary | null;
  // Escape typed in the page, which the frame hands back since the hub never sees it.
  onEscape: () => void;
  onRename: (name: string) => void;
  onDelete: () => void;
}

export function CustomTabView({ tab, summary, onEscape, onRename, onDelete }: CustomTabViewProps) {
  const [page, setPage] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);
  const [request, setRequest] = useState('');
  const [working, setWorking] = useState(false);
  const [message, setMessage] = useState('');
  const conversation = useRef<string | null>(null);
  // The page runs in the plugin pages' loader document, under its own policy (inline
  // script, no network, no frames) rather than the window's, which would block the
  // page's scripts; sandboxed without our origin, it has no way to the window's commands.
  const frame = useRef<HTMLIFrameElement>(null);
  const doc = useMemo(() => (page === null ? null : tabDocument(summary, page)), [summary, page]);
  const offer = () => {
    if (doc !== null) frame.current?.contentWindow?.postMessage({ type: LOADER_MESSAGE_TYPE, html: doc }, '*');
  };
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (e.source === null || e.source !== frame.current?.contentWindow) return;
      if ((e.data as { type?: unknown } | null)?.type === 'korvane:blur') escape.current();
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, []);
  // New notes reach a shown page by loading it again with them.
  const shownSummary = useRef(summary);
  useEffect(() => {
    if (shownSummary.current === summary) return;
    shownSummary.current = summary;
    setGeneration((g) => g + 1);
  }, [summary]);

  const read = async (fallback: boolean) => {
    let text = '';
    try {
      text = await memoryHubTabRead(tab.id);
    } catch {
      text = '';
    }
    if (text.trim()) {
      setPage(text);
    } else if (fallback) {
      const initial = defaultTabPage(tab.name);
      setPage(initial);
      memoryHubTabWrite(tab.id, initial).catch(() => {});
    }
    setGeneration((g) => g + 1);
  };
  useEffect(() => {
    void read(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- read once per tab (keyed by id)
  }, []);

  const design = async () => {
    const text = request.trim();
    if (!text || working) return;
    setWorking(true);
    setMessage('');
    try {
      const path = String(await memoryHubTabWrite(tab.id, page ?? defaultTabPage(tab.name)));
      const answer = await memoryAsk(designRequest(path, text), conversation.current);
      if (answer.session_id) conversation.current = answer.session_id;
      if (answer.is_error) setMessage(answer.answer || '生成に失敗しました');
      setRequest('');
      await read(false);
    } catch (e) {
      setMessage(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  return (
    <div className="mh-tab">
      <div className="mh-tab-bar">
        <input className="input" aria-label="タブ名" spellCheck={false} value={tab.name} onChange={(e) => onRename(e.target.value)} onKeyDown={keepKeys} />
        <Button size="sm" icon="refresh" onClick={() => void read(false)}>
          再読み込み
        </Button>
        <Button size="sm" variant="danger" title="このタブを削除" onClick={onDelete}>
          削除
        </Button>
      </div>
      {page === null ? (
        <div className="mh-tab-frame" />
      ) : (
        <iframe key={generation} ref={frame} className="mh-tab-frame" title="自作タブ" sandbox="allow-scripts" src={FRAME_LOADER_URL} onLoad={offer} />
      )}
      <div className="mh-tab-request">
        <input
          className="input"
          placeholder="このタブのデザインを依頼（例: 記憶の種類を円グラフで、プロジェクト別に一覧…）"
          value={request}
          disabled={working}
          onChange={(e) => setRequest(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) void design();
          }}
        />
        <Button variant="primary" disabled={working || !request.trim()} onClick={() => void design()}>
          {working ? '作成中…' : '依頼'}
        </Button>
      </div>
      {message && <div className="mh-error">{message}</div>}
    </div>
  );
}
