// The settings panel of the side drawer: the interface settings (each change is saved
// at once by the settings store), the canvas policy that the agents' instruction files
// carry, and the phone bridge's LAN access.

import { useEffect, useState, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { mobileLanAllowed, setMobileLanAllowed } from '../../bridge/commands/phone';
import { keyLabel } from '../../lib/keyLabel';
import { readPolicy, setSummaryAsCanvas } from '../../lib/agentPolicy';
import { analyticsConfigured } from '../../stores/analytics';
import { DEFAULT_SETTINGS, settingsStore, type AgentKind, type Appearance } from '../../stores/settingsStore';
import { TERMINAL_PALETTES } from '../../styles/palettes';
import { Button } from '../common/Button';
import { syncInstructionFiles } from '../launcher/instructions';
import { View, viewBuilt } from '../common/View';
import { LOOPBACK_ONLY, PairingBlock } from './PairingBlock';
import { applyPolicyChange, followDelayText, SAVE_FAILED } from './policyChange';
import './drawer.css';

const FONT_MIN = 9;
const FONT_MAX = 24;

function Section({ title, children, className }: { title: string; children: ReactNode; className?: string }) {
  return (
    <section className={`settings-section${className ? ` ${className}` : ''}`}>
      <h3 className="settings-title">{title}</h3>
      {children}
    </section>
  );
}

interface ChoiceProps<T> {
  value: T;
  options: Array<[T, string]>;
  onChoose: (value: T) => void;
  disabled?: boolean;
  className?: string;
}

function Choice<T>({ value, options, onChoose, disabled, className }: ChoiceProps<T>) {
  return (
    <div className={`choice-row${className ? ` ${className}` : ''}`} role="group">
      {options.map(([v, label]) => (
        <Button key={label} size="sm" className={v === value ? 'active' : ''} active={v === value} disabled={disabled} onClick={() => onChoose(v)}>
          {label}
        </Button>
      ))}
    </div>
  );
}

function AgentSection() {
  const agent = useStore(settingsStore, (s) => s.defaultAgent);
  const fullAccess = useStore(settingsStore, (s) => s.codexFullAccess);
  return (
    <Section title="既定のエージェント" className="settings-agent">
      <Choice<AgentKind>
        value={agent}
        options={[
          ['claude', 'Claude Code'],
          ['codex', 'Codex'],
        ]}
        onChoose={(v) => settingsStore.getState().setDefaultAgent(v)}
      />
      <label className="settings-check">
        <input type="checkbox" checked={fullAccess} onChange={(e) => settingsStore.getState().setCodexFullAccess(e.target.checked)} />
        Codex を Full Access で起動
      </label>
      <p className="settings-hint">
        {keyLabel(
          '新しいセッションで既定で起動する CLI。⌘N のピッカーでは 1 回ごとに 切り替えられる。Codex は初回起動時に korvane の MCP と指示 (~/.codex/) を自動セットアップする。 Full Access は承認確認とサンドボックスを省略し、この設定はアプリ再起動や セッション復元後も保持される。',
        )}
        <br />
        注意: 状態の検出 (実行中 / 承認待ち / トークン / コンテキスト) は Claude Code の画面表示に依存しているため、Codex セッションでは
        終了まで「実行中」のまま表示される。プラグインは常に Claude Code で起動する。
      </p>
    </Section>
  );
}

function FollowSection() {
  const delay = useStore(settingsStore, (s) => s.followDelayMs);
  return (
    <Section title="自動入れ替え — 次の指示待ちへの切替猶予" className="settings-follow">
      <div className="settings-slider">
        <input
          type="range"
          min={0}
          max={10000}
          step={500}
          value={delay}
          aria-label="切替猶予"
          onChange={(e) => settingsStore.getState().setFollowDelayMs(Number(e.target.value))}
        />
        <span className="settings-value">{followDelayText(delay)}</span>
      </div>
      <p className="settings-hint">指示送信後、この時間カウントダウンしてから次の指示待ちセッションへ 自動で切り替わる。ESC でキャンセル可能。</p>
    </Section>
  );
}

function AppearanceSection() {
  const appearance = useStore(settingsStore, (s) => s.appearance);
  return (
    <Section title="外観" className="settings-appearance">
      <Choice<Appearance>
        value={appearance}
        options={[
          ['light', 'ライト'],
          ['dark', 'ダーク'],
          ['system', 'システムに合わせる'],
        ]}
        onChoose={(v) => settingsStore.getState().setAppearance(v)}
      />
    </Section>
  );
}

function PaletteSection() {
  const theme = useStore(settingsStore, (s) => s.terminalTheme);
  return (
    <Section title="ターミナル配色" className="settings-palette">
      <div className="swatch-row" role="group">
        {TERMINAL_PALETTES.map((p) => (
          <button
            key={p.id}
            type="button"
            className={`swatch${p.id === theme ? ' active' : ''}`}
            aria-pressed={p.id === theme}
            data-palette={p.id}
            onClick={() => settingsStore.getState().setTerminalTheme(p.id)}
          >
            <span className="swatch-screen" style={{ background: p.background, color: p.foreground }}>
              <span>$ ls</span>
              <span>src package.json README</span>
              <span>
                ${' '}
                <span className="swatch-cursor" style={{ background: p.cursor }} />
              </span>
            </span>
            <span className="swatch-label">{p.label}</span>
          </button>
        ))}
      </div>
    </Section>
  );
}

function FontSection() {
  const size = useStore(settingsStore, (s) => s.terminalFontSize);
  const fallback = DEFAULT_SETTINGS.terminalFontSize;
  const store = settingsStore.getState();
  return (
    <Section title="文字サイズ" className="settings-font">
      <div className="settings-slider">
        <Button size="sm" className="font-smaller" title="小さく (⌘−)" disabled={size <= FONT_MIN} onClick={() => store.bumpTerminalFontSize(-1)}>
          −
        </Button>
        <input
          type="range"
          min={FONT_MIN}
          max={FONT_MAX}
          step={1}
          value={size}
          aria-label="ターミナルの文字サイズ"
          onChange={(e) => store.setTerminalFontSize(Number(e.target.value))}
        />
        <Button size="sm" className="font-larger" title="大きく (⌘+)" disabled={size >= FONT_MAX} onClick={() => store.bumpTerminalFontSize(1)}>
          +
        </Button>
        <span className="settings-value">{size}px</span>
        <Button size="sm" className="font-reset" title={`既定値 (${fallback}px) に戻す (⌘0)`} disabled={size === fallback} onClick={() => store.resetTerminalFontSize()}>
          リセット
        </Button>
      </div>
    </Section>
  );
}

function CanvasSection() {
  // Read once when the panel opens.
  const [summary, setSummary] = useState(() => readPolicy().summaryAsCanvas);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const choose = async (next: boolean) => {
    if (next === summary || busy) return;
    const old = summary;
    setSummary(next);
    setError(null);
    setBusy(true);
    const failure = await applyPolicyChange(setSummaryAsCanvas, next, old, syncInstructionFiles);
    setBusy(false);
    if (failure) {
      setSummary(old);
      setError(failure);
    }
  };
  return (
    <Section title="キャンバス — 調査結果の出し方" className="settings-canvas">
      <Choice
        value={summary}
        options={[
          [true, '毎回キャンバスで出す (既定)'],
          [false, '頼んだ時だけ'],
        ]}
        disabled={busy}
        onChoose={(v) => void choose(v)}
      />
      <p className="settings-hint">
        毎回キャンバスにすると、依頼の締めくくりのまとめが長いチャットの文章ではなく 1 枚のスライド (キャンバス) で届く。キャンバスは
        ~/korvane/canvases/ に残り、上のバーの ✦ ボタンからいつでも開き直せる。切り替えは次に起こすセッションから効く
        (動いているセッションは指示を読み直さない)。
      </p>
      {error && <p className="settings-error">{error}</p>}
    </Section>
  );
}

function PhoneSection() {
  const [allowed, setAllowed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    mobileLanAllowed().then(
      (v) => live && setAllowed(v),
      () => live && setError('設定を読めませんでした。'),
    );
    return () => {
      live = false;
    };
  }, []);
  const choose = async (next: boolean) => {
    if (next === allowed) return;
    const old = allowed;
    setError(null);
    setAllowed(next);
    try {
      await setMobileLanAllowed(next);
    } catch {
      setAllowed(old);
      setError(SAVE_FAILED);
    }
  };
  return (
    <Section title="スマホ — korvane-sp から接続を許可" className="settings-phone">
      <Choice
        value={allowed}
        options={[
          [false, `${LOOPBACK_ONLY} (既定)`],
          [true, 'LAN / Tailscale から許可'],
        ]}
        onChoose={(v) => void choose(v)}
      />
      <PairingBlock />
      <p className="settings-hint">
        スマホの korvane-sp で「QR スキャンして接続」から QR を読めば、何も打たずに繋がる。既定では 127.0.0.1 だけで待ち受けるので、同じ Wi-Fi
        の実機からも届かない。許可すると、その網にポートを開く (守りはランダムな 32 文字のトークン)。待ち受けは起動時に 1 回だけ開くので、切り替えは
        korvane の再起動後に効く。ポートとトークンは再起動しても変わらず、~/.config/korvane/mobile-info.json を消して再起動すると新しいトークンになる。
        Tailscale のアドレス (100.x.x.x) で繋げば、家でも外でも同じように使える。
      </p>
      {error && <p className="settings-error">{error}</p>}
    </Section>
  );
}

function PrivacySection() {
  const telemetry = useStore(settingsStore, (s) => s.telemetry);
  // A build without an analytics endpoint sends nothing, whatever the setting holds: a
  // choice of sending would only mislead.
  if (!analyticsConfigured())
    return (
      <Section title="プライバシー — 利用状況の送信" className="settings-privacy">
        <p className="settings-hint">このビルドには送信先が設定されていないので、利用状況は何も送信しない。</p>
      </Section>
    );
  return (
    <Section title="プライバシー — 利用状況の送信" className="settings-privacy">
      <Choice
        value={telemetry}
        options={[
          [false, '送らない'],
          [true, '匿名で送る (既定)'],
        ]}
        onChoose={(v) => settingsStore.getState().setTelemetry(v)}
      />
      <p className="settings-hint">
        korvane の改善のために匿名の利用統計を送信する (起動・セッション作成・送信回数・見張りの作動回数など)。
        「送らない」を選べばいつでも停止できる。
        <br />
        <strong>ターミナルの入出力、プロンプトの本文、ファイルの内容、ディレクトリの パス、セッション名は送信しない。</strong>
        アカウントは無いので、送信されるのは匿名の識別子のみ。オフにすれば その識別子も破棄される。
      </p>
    </Section>
  );
}

export default function SettingsDrawer() {
  return (
    <div className="settings-panel">
      <AgentSection />
      <FollowSection />
      <AppearanceSection />
      <PaletteSection />
      <FontSection />
      <CanvasSection />
      <PhoneSection />
      {/* The vision library heads its own section. */}
      {viewBuilt('VisionLibrary') && (
        <div className="settings-section settings-vision">
          <View name="VisionLibrary" />
        </div>
      )}
      <PrivacySection />
    </div>
  );
}
