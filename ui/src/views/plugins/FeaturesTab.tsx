// The features tab of plugins the user made: the host's messages as ready snippets for
// the plugin's pages, copied with one click.

import { useEffect, useState } from 'react';
import { writeClipboardText } from '../../bridge/shell';

export interface FeatureSnippet {
  id: string;
  title: string;
  desc: string;
  code: string;
}

export const FEATURE_SNIPPETS: FeatureSnippet[] = [
  {
    id: 'chat-send',
    title: 'AIチャット送信 (Claudeに依頼)',
    desc: 'キャンバス内のボタン/入力から Claude に依頼する。返信は assistant.json 経由で届く。',
    code: `function askClaude(text) {
  parent.postMessage({ type: 'korvane:chat-send', text }, '*');
}`,
  },
  {
    id: 'chat-recv',
    title: '会話の受信 (返信を描画)',
    desc: 'Claude が assistant.json を更新するたび会話全体が届く。吹き出し等に描画する。',
    code: `// messages: [{ role: 'user' | 'assistant', text, at }]
window.addEventListener('message', (e) => {
  if (e.data?.type !== 'korvane:messages' || !Array.isArray(e.data.messages)) return;
  render(e.data.messages);
});
parent.postMessage({ type: 'korvane:ready' }, '*');`,
  },
  {
    id: 'refresh',
    title: 'データ再取得を依頼',
    desc: '「更新」相当。Claude に最新データの取得と artifact.html / state.json の更新を頼む。',
    code: `function refreshData() {
  parent.postMessage({ type: 'korvane:refresh' }, '*');
}`,
  },
  {
    id: 'files',
    title: 'ファイルD&D (画像/PDF)',
    desc: 'OSから画像/PDFをドロップすると host が data:URL 化して届ける。PDFは1ページずつ画像化される。',
    code: `// files: [{ name, mime, size, dataUrl }] (PDF のページは mime "image/png")
window.addEventListener('message', (e) => {
  if (e.data?.type !== 'korvane:files') return;
  for (const f of e.data.files) {
    if (!f.mime.startsWith('image/')) continue;
    const img = document.createElement('img');
    img.src = f.dataUrl;
    img.alt = f.name;
    document.body.appendChild(img);
  }
});`,
  },
  {
    id: 'drag',
    title: 'ドラッグ中のハイライト',
    desc: 'ファイルをドロップ領域に重ねている間の見た目を切り替える。',
    code: `window.addEventListener('message', (e) => {
  if (e.data?.type !== 'korvane:drag') return;
  document.body.classList.toggle('drag', e.data.state === 'over');
});`,
  },
  {
    id: 'state',
    title: '状態表示 (state.json)',
    desc: '取得中/エラー/準備完了をシェルに伝える。Claude が更新する側だが、仕様を知っておくと便利。',
    code: `{
  "view": "loading" | "report" | "error",
  "updated_at": "2026-01-01T09:00:00+09:00",
  "report": { "note": "1行メモ" }
}`,
  },
  {
    id: 'memory',
    title: '記憶 (memory.md)',
    desc: 'このプラグインの仕様・ユーザーの好みを永続化。Claude は毎回これに従う。',
    code: `// memory.md に書いたプラグインの仕様・好みは毎回反映されます
// 例: 「表示は新しい順」「金額は円表記」`,
  },
  {
    id: 'icon',
    title: 'ヘッダーアイコン (meta.json)',
    desc: 'ヘッダーのアイコン。絵文字より SVG/画像 (data:URL) 推奨。ユーザーはクリックで変更も可。',
    code: `{
  "label": "プラグイン名",
  "icon": "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'%3E...%3C/svg%3E"
}`,
  },
];

export const snippetClipboardText = (s: FeatureSnippet) => [`// [korvane機能] ${s.title}`, `// ${s.desc}`, s.code].join('\n');

export function FeaturesTab() {
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(null), 1600);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = (s: FeatureSnippet) =>
    writeClipboardText(snippetClipboardText(s)).then(
      () => setCopied(s.id),
      (error) => console.warn('[plugin] clipboard failed', error),
    );
  return (
    <div className="plugin-features">
      <p className="plugin-features-lead">
        ただの JS では出来ない <b>korvane 本体のネイティブ機能</b>
        の一覧です （メインセッションの Claude を使う・OSのファイルを取り込む・PDFをページ画像に分解する 等）。
        キャンバスの HTML から postMessage で呼び出します。項目をクリックすると、 そのまま貼れるスニペット（説明つき）がコピーされ、Claude
        への依頼にも HTML への 貼り付けにも使えます。
      </p>
      {FEATURE_SNIPPETS.map((s) => (
        <section key={s.id} className="plugin-feature">
          <button type="button" className="plugin-feature-head" title="クリックでスニペットをコピー" onClick={() => void copy(s)}>
            <span className="plugin-feature-title">{s.title}</span>
            <span className="plugin-feature-copy">{copied === s.id ? 'コピーしました ✓' : 'コピー'}</span>
          </button>
          <p className="plugin-feature-desc">{s.desc}</p>
          <pre className="plugin-feature-code">{s.code}</pre>
        </section>
      ))}
    </div>
  );
}
