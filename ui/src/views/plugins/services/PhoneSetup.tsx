// The phone set-up plugin: its compact card and the page with the diagnosed steps and
// the QR codes to scan. The QR generator loads on demand.

import { useEffect, useState } from 'react';
import { PluginSidebarCard } from '../parts';
import type { PluginState } from '../types';
import { phoneReady, phoneReport, qrCards, statusMark } from './phoneRules';
import './services.css';

export function PhoneSidebar({ state }: { state: PluginState | null }) {
  const r = phoneReport(state?.report);
  const ready = phoneReady(r);
  return (
    <PluginSidebarCard
      icon="📱"
      title="スマホ de Korvane"
      stat={ready ? { value: '接続可', tone: 'ok' } : { value: '未設定', tone: 'dim' }}
      lines={[{ text: ready ? `${r.host}:${r.port}` : 'セットアップが必要です', dim: true }]}
    />
  );
}

export function PhoneSetupPage({ state }: { state: PluginState }) {
  if (!state.report) return null;
  const r = phoneReport(state.report);
  const cards = qrCards(r);
  return (
    <div className="phone-setup">
      {r.steps.length > 0 && (
        <ol className="phone-steps">
          {r.steps.map((step) => {
            const mark = statusMark(step.status);
            return (
              <li key={step.id} className="phone-step" data-status={step.status}>
                <span className="phone-step-mark" style={{ color: mark.color }}>
                  {mark.glyph}
                </span>
                <span className="phone-step-text">
                  <span className="phone-step-label">{step.label}</span>
                  {step.detail && <span className="phone-step-detail">{step.detail}</span>}
                </span>
              </li>
            );
          })}
        </ol>
      )}
      {cards.length > 0 && (
        <div className="phone-qr-cards">
          {cards.map((card) => (
            <div key={card.key} className="phone-qr-card" data-qr={card.key}>
              <div className="phone-qr-title">{card.title}</div>
              <QrCode value={card.value} />
              <div className="phone-qr-hint">{card.hint}</div>
            </div>
          ))}
        </div>
      )}
      <p className="phone-note">うまくいかない時は上の入力欄から「更新」または状況を伝えると再診断します。</p>
    </div>
  );
}

type Modules = { size: number; dark: (row: number, col: number) => boolean };
const QUIET = 2;

// The text as a QR code (level L, a quiet zone of two modules), black on white.
export function QrCode({ value }: { value: string }) {
  const [modules, setModules] = useState<Modules | null>(null);
  useEffect(() => {
    let alive = true;
    import('qrcode').then(
      ({ create }) => {
        if (!alive) return;
        const qr = create(value, { errorCorrectionLevel: 'L' });
        const { size, data } = qr.modules;
        setModules({ size, dark: (row, col) => data[row * size + col] === 1 });
      },
      (error) => console.warn('[plugin] qr failed', error),
    );
    return () => {
      alive = false;
    };
  }, [value]);
  if (!modules) return <div className="phone-qr-code" style={{ width: 150, height: 150 }} />;
  const span = modules.size + QUIET * 2;
  const cells: string[] = [];
  for (let row = 0; row < modules.size; row++)
    for (let col = 0; col < modules.size; col++) if (modules.dark(row, col)) cells.push(`M${col + QUIET} ${row + QUIET}h1v1h-1z`);
  return (
    <svg className="phone-qr-code" width={150} height={150} viewBox={`0 0 ${span} ${span}`} shapeRendering="crispEdges" role="img" aria-label="QR コード">
      <rect width={span} height={span} fill="#ffffff" />
      <path d={cells.join('')} fill="#000000" />
    </svg>
  );
}
