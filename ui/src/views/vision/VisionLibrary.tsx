// The vision section of the settings: the library of learned images that template
// matching finds and clicks, screen text recognition and search, region capture and
// clipboard import to learn an image or read its text, and whether the screen can be
// captured at all.

import { useEffect, useRef, useState } from 'react';
import {
  visionCaptureInteractive,
  visionDeleteLearned,
  visionFindLearned,
  visionFindText,
  visionLearnImage,
  visionListLearned,
  visionOcrImage,
  visionPermissions,
  visionReadClipboard,
  visionRenameLearned,
  visionScreenOcr,
} from '../../bridge/commands/desktop';
import { readImageDataUrl } from '../../bridge/commands/workspace';
import { Button } from '../common/Button';
import {
  allowed as isAllowed,
  errorText,
  foundText,
  learnedList,
  ocrLines,
  readCapture,
  screenOcrText,
  sizeLine,
  textMatchText,
  withoutErrorPrefix,
  type Capture,
  type Permissions,
  type TemplateMeta,
} from './visionRules';
import './vision.css';

type Purpose = 'learn' | 'ocr';

export default function VisionLibrary() {
  const [records, setRecords] = useState<TemplateMeta[]>([]);
  const [status, setStatus] = useState('');
  const [tests, setTests] = useState<Record<string, string>>({});
  const [armed, setArmed] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ name: string; value: string } | null>(null);
  const [ocrConsole, setOcrConsole] = useState('');
  const [query, setQuery] = useState('');
  const [searchOut, setSearchOut] = useState('');
  const [capture, setCapture] = useState<{ capture: Capture; purpose: Purpose } | null>(null);
  const [learnName, setLearnName] = useState('');
  const [captureText, setCaptureText] = useState('');
  const [enlarged, setEnlarged] = useState<string | null>(null);
  const [permissions, setPermissions] = useState<Permissions | null>(null);
  const allowed = isAllowed(permissions);

  const reload = () =>
    visionListLearned().then(
      (answer) => setRecords(learnedList(answer)),
      (e) => setStatus('一覧取得失敗: ' + errorText(e)),
    );
  const readPermissions = () =>
    visionPermissions().then(
      (p) => setPermissions(p as Permissions),
      () => {},
    );
  useEffect(() => {
    void reload();
    void readPermissions();
  }, []);

  const ocrCapture = async (c: Capture) => {
    setCaptureText('OCR中…');
    try {
      const lines = ocrLines(await visionOcrImage(c.path));
      setCaptureText(lines.length === 0 ? '(文字は検出されませんでした)' : lines.join('\n'));
    } catch (e) {
      setCaptureText('失敗: ' + errorText(e));
    }
  };

  const take = async (purpose: Purpose, from: 'region' | 'clipboard') => {
    setStatus(from === 'region' ? '画面で覚えたい範囲をドラッグして選択してください（Escで取消）…' : 'クリップボードから取り込み中…');
    try {
      const c = readCapture(from === 'region' ? await visionCaptureInteractive() : await visionReadClipboard());
      setCapture({ capture: c, purpose });
      setLearnName('');
      setCaptureText('');
      setStatus('');
      if (purpose === 'ocr') await ocrCapture(c);
    } catch (e) {
      setStatus(from === 'region' ? withoutErrorPrefix(e) : '取り込み失敗: ' + errorText(e));
    }
  };

  const learn = async () => {
    if (!capture) return;
    const name = learnName.trim();
    if (!name) {
      setStatus('名前を入力してください');
      return;
    }
    try {
      await visionLearnImage(name, capture.capture.path);
      setStatus(`「${name}」を覚えました (${capture.capture.width}×${capture.capture.height}px)`);
      setCapture(null);
      await reload();
    } catch (e) {
      setStatus('保存失敗: ' + errorText(e));
    }
  };

  const rename = async () => {
    if (!renaming) return;
    const next = renaming.value.trim();
    const old = renaming.name;
    setRenaming(null);
    if (!next || next === old) return;
    try {
      await visionRenameLearned(old, next);
      setStatus(`「${old}」→「${next}」に改名`);
      await reload();
    } catch (e) {
      setStatus('改名失敗: ' + errorText(e));
    }
  };

  const remove = async (name: string) => {
    setArmed(null);
    try {
      await visionDeleteLearned(name);
      setStatus(`「${name}」を削除しました`);
      await reload();
    } catch (e) {
      setStatus('削除失敗: ' + errorText(e));
    }
  };

  const test = async (name: string) => {
    setStatus(`「${name}」を画面から探しています…`);
    setTests((t) => ({ ...t, [name]: '検索中…' }));
    try {
      const answer = await visionFindLearned(name);
      setTests((t) => ({ ...t, [name]: foundText(answer) }));
      setStatus('');
      await reload();
    } catch (e) {
      setTests((t) => ({ ...t, [name]: '見つからず: ' + errorText(e) }));
      setStatus('');
    }
  };

  const screenOcr = async () => {
    setOcrConsole('OCR中…');
    try {
      setOcrConsole(screenOcrText(await visionScreenOcr()));
    } catch (e) {
      setOcrConsole('失敗: ' + errorText(e));
    }
  };

  const findText = async () => {
    if (!query.trim()) return;
    setSearchOut('検索中…');
    try {
      setSearchOut(textMatchText(await visionFindText(query)));
    } catch (e) {
      setSearchOut('見つからず: ' + errorText(e));
    }
  };

  return (
    <section className="vision-library">
      <h3 className="vl-title">korvane Vision — 画面を見て操作</h3>
      <PermissionPanel permissions={permissions} onRecheck={() => void readPermissions()} />
      {status && (
        <div className="vl-status" role="status">
          {status}
        </div>
      )}

      {capture && (
        <div className="vl-capture">
          <div className="vl-subtitle">{capture.purpose === 'learn' ? '選択した画像を覚える' : '選択した範囲をOCR'}</div>
          {capture.capture.preview && <img className="vl-capture-preview" src={capture.capture.preview} alt="" />}
          {capture.purpose === 'learn' ? (
            <div className="vl-row">
              <input
                className="input vl-name"
                placeholder="このボタンの名前 (例: 設定アイコン)"
                value={learnName}
                autoFocus
                onChange={(e) => setLearnName(e.target.value)}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if (e.key === 'Enter' && !e.nativeEvent.isComposing) void learn();
                }}
              />
              <Button size="sm" variant="primary" onClick={() => void learn()}>
                覚える
              </Button>
              <Button size="sm" onClick={() => setCapture(null)}>
                取消
              </Button>
            </div>
          ) : (
            <div className="vl-row">
              <Button size="sm" onClick={() => void ocrCapture(capture.capture)}>
                この範囲をOCR
              </Button>
              <Button size="sm" onClick={() => setCapture(null)}>
                閉じる
              </Button>
            </div>
          )}
          {captureText && <pre className="vl-pre">{captureText}</pre>}
        </div>
      )}

      <div className="vl-subtitle">画像メモリ — 覚えたボタン ({records.length})</div>
      {records.length === 0 ? (
        <p className="vl-hint">
          まだ何も覚えていません。下の「新規キャプチャ」でボタンを覚えさせると、 画像認識でクリックしに行けるようになります。
        </p>
      ) : (
        <div className="vl-cards">
          {records.map((t) => (
            <div key={t.name} className="vl-card" data-name={t.name}>
              <Thumbnail file={t.file} onEnlarge={setEnlarged} />
              <div className="vl-card-body">
                {renaming?.name === t.name ? (
                  <div className="vl-row">
                    <input
                      className="input vl-rename"
                      value={renaming.value}
                      autoFocus
                      onChange={(e) => setRenaming({ name: t.name, value: e.target.value })}
                      onKeyDown={(e) => {
                        e.stopPropagation();
                        if (e.key === 'Enter' && !e.nativeEvent.isComposing) void rename();
                        if (e.key === 'Escape') {
                          // Claimed: it cancels the rename and leaves the drawer open.
                          e.preventDefault();
                          setRenaming(null);
                        }
                      }}
                    />
                    <Button size="sm" variant="primary" onClick={() => void rename()}>
                      保存
                    </Button>
                    <Button size="sm" onClick={() => setRenaming(null)}>
                      取消
                    </Button>
                  </div>
                ) : (
                  <strong className="vl-card-name">{t.name}</strong>
                )}
                <div className="vl-card-size">{sizeLine(t)}</div>
                {tests[t.name] && <div className="vl-card-test">{tests[t.name]}</div>}
                <div className="vl-row">
                  <Button size="sm" className="vl-test" disabled={!allowed} onClick={() => void test(t.name)}>
                    テスト当て
                  </Button>
                  <Button size="sm" onClick={() => setRenaming({ name: t.name, value: t.name })}>
                    名前変更
                  </Button>
                  <Button
                    size="sm"
                    variant="danger"
                    className="vl-delete"
                    onClick={() => (armed === t.name ? void remove(t.name) : setArmed(t.name))}
                    onBlur={() => setArmed((a) => (a === t.name ? null : a))}
                    onMouseLeave={() => setArmed((a) => (a === t.name ? null : a))}
                  >
                    {armed === t.name ? '本当に削除?' : '削除'}
                  </Button>
                </div>
              </div>
            </div>
          ))}
        </div>
      )}

      <div className="vl-subtitle">動作確認 — できる操作を試す</div>
      <div className="vl-row">
        <Button size="sm" disabled={!allowed} onClick={() => void take('ocr', 'region')}>
          範囲を選んでOCR
        </Button>
        <Button size="sm" disabled={!allowed} onClick={() => void screenOcr()}>
          画面OCR (全体)
        </Button>
        <Button size="sm" onClick={() => void take('ocr', 'clipboard')}>
          クリップボードをOCR
        </Button>
      </div>
      {ocrConsole && <pre className="vl-pre vl-console">{ocrConsole}</pre>}
      <div className="vl-row">
        <input
          className="input vl-query"
          placeholder="画面から探す文字…"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter' && !e.nativeEvent.isComposing && allowed) void findText();
          }}
        />
        <Button size="sm" disabled={!allowed} onClick={() => void findText()}>
          文字検索
        </Button>
      </div>
      {searchOut && <div className="vl-search-out">{searchOut}</div>}
      <p className="vl-hint">検索結果の「クリック座標」はスケール補正済みで、そのまま click 操作に渡せる値です。</p>

      <div className="vl-subtitle">新規キャプチャ — ボタンを覚えさせる</div>
      <p className="vl-hint">
        「範囲を選んで覚える」を押すと十字カーソルで画面から範囲を選べます → 切り抜きに名前を付けて保存。
        文字のないアイコンボタンも見た目を覚えれば画像認識(テンプレートマッチ)で押せます。
      </p>
      <div className="vl-row">
        <Button size="sm" variant="primary" className="vl-learn-region" disabled={!allowed} onClick={() => void take('learn', 'region')}>
          範囲を選んで覚える
        </Button>
        <Button size="sm" className="vl-learn-clipboard" onClick={() => void take('learn', 'clipboard')}>
          クリップボードから覚える
        </Button>
      </div>

      {enlarged && (
        <div className="vl-enlarged" onClick={() => setEnlarged(null)}>
          <img src={enlarged} alt="" title="クリックで閉じる" />
        </div>
      )}
    </section>
  );
}

// Screen capture and input need no permission on X11; the panel says so, and says
// plainly when the screen could not be captured after all.
function PermissionPanel({ permissions, onRecheck }: { permissions: Permissions | null; onRecheck: () => void }) {
  if (permissions === null) return null;
  if (permissions.screen_recording)
    return <p className="vl-permission ok">X11 では画面の取り込みにもマウス・キー入力にも権限は要りません。そのまま使えます。</p>;
  return (
    <div className="vl-permission warn" role="alert">
      ⚠️ <strong>画面を取り込めませんでした。</strong>
      X11 では権限は要りませんが、いまの画面 (X ディスプレイ) を取り込めません。Wayland のセッションでは X のウィンドウしか見えません。取り込めるまで OCR・キャプチャは使えません。
      <Button size="sm" onClick={onRecheck}>
        再チェック
      </Button>
    </div>
  );
}

function Thumbnail({ file, onEnlarge }: { file: string; onEnlarge: (url: string) => void }) {
  const [url, setUrl] = useState<string | null>(null);
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    setUrl(null);
    readImageDataUrl(file).then(
      (u) => !gone.current && setUrl(u),
      () => {},
    );
    return () => {
      gone.current = true;
    };
  }, [file]);
  return (
    <button className="vl-thumb" title="クリックで拡大プレビュー" onClick={() => url && onEnlarge(url)}>
      {url ? <img src={url} alt="" /> : '?'}
    </button>
  );
}
