// The phone set-up page's rules: what the agent's diagnosis says, the status marks of
// its steps, and which texts become QR codes.

export interface SetupStep {
  id: string;
  label: string;
  status: string;
  detail?: string;
}

export interface PhoneSetupReport {
  host: string;
  port: string;
  steps: SetupStep[];
  qr: { pairing?: string; spApp?: string; tailscaleIos?: string };
}

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export function phoneReport(report: unknown): PhoneSetupReport {
  const r = report && typeof report === 'object' ? (report as Record<string, unknown>) : {};
  const steps = Array.isArray(r.steps)
    ? r.steps
        .filter((s): s is Record<string, unknown> => !!s && typeof s === 'object')
        .map((s, i) => ({ id: text(s.id) || String(i), label: text(s.label), status: text(s.status), detail: text(s.detail) || undefined }))
    : [];
  const q = r.qr && typeof r.qr === 'object' ? (r.qr as Record<string, unknown>) : {};
  return {
    host: text(r.host),
    port: text(r.port),
    steps,
    qr: { pairing: text(q.pairing) || undefined, spApp: text(q.spApp) || undefined, tailscaleIos: text(q.tailscaleIos) || undefined },
  };
}

export const STATUS_MARKS: Record<string, { glyph: string; color: string }> = {
  done: { glyph: '✓', color: '#3fb950' },
  ready: { glyph: '◆', color: '#58a6ff' },
};
export const statusMark = (status: string) => STATUS_MARKS[status] ?? { glyph: '○', color: '#8b949e' };

export const phoneReady = (r: PhoneSetupReport) => r.host !== '' && r.port !== '';

export interface QrCard {
  key: string;
  title: string;
  hint: string;
  value: string;
}

// The cards in their order; a value still holding a placeholder of the template
// ("<" in it) or none at all leaves its card out.
export function qrCards(r: PhoneSetupReport): QrCard[] {
  const cards = [
    { key: 'pairing', title: '① ペアリング', hint: 'KorvaneSP アプリで「QRスキャン」して自動接続', value: r.qr.pairing },
    { key: 'spApp', title: '② KorvaneSP アプリ', hint: 'iPhone のカメラで開いてインストール', value: r.qr.spApp },
    { key: 'tailscaleIos', title: '③ Tailscale (出先用)', hint: 'iPhone のカメラで開いてインストール', value: r.qr.tailscaleIos },
  ];
  return cards.filter((c): c is QrCard => !!c.value && !c.value.includes('<'));
}

export const PHONE_REFRESH_PROMPT = 'セットアップ状況を再診断して state.json を更新してください (CLAUDE.md の手順)。';
