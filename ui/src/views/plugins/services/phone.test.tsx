import { act } from 'react';
import { createRoot } from 'react-dom/client';
import jsQR from 'jsqr';
import { describe, expect, it, vi } from 'vitest';
import { PhoneSetupPage, PhoneSidebar } from './PhoneSetup';
import { phoneReady, phoneReport, qrCards, statusMark } from './phoneRules';

(globalThis as any).IS_REACT_ACT_ENVIRONMENT = true;

// A recorded state file of the phone set-up agent, its pairing value still the template's.
const recorded = {
  host: '100.64.1.2',
  port: 47100,
  steps: [
    { id: 'bridge', label: 'korvane ブリッジ起動', status: 'done' },
    { id: 'fw', label: 'ファイアウォール許可', status: 'todo', detail: 'sudo ufw allow 47100/tcp' },
    { id: 'pair', label: 'ペアリング (QRで自動接続)', status: 'ready' },
  ],
  qr: { pairing: 'korvane://connect?host=<IP>&port=47100&token=abc', spApp: 'https://example.test/sp', tailscaleIos: 'https://example.test/ts' },
};

// Paints the SVG's unit squares into pixels, 4 to a module, and reads them as a QR code.
function decodeSvg(svg: Element): string | null {
  const span = Number(svg.getAttribute('viewBox')!.split(' ')[2]);
  const scale = 4;
  const size = span * scale;
  const pixels = new Uint8ClampedArray(size * size * 4).fill(255);
  for (const [, x, y] of svg.querySelector('path')!.getAttribute('d')!.matchAll(/M(\d+) (\d+)h1v1h-1z/g))
    for (let dy = 0; dy < scale; dy++)
      for (let dx = 0; dx < scale; dx++) {
        const at = ((Number(y) * scale + dy) * size + Number(x) * scale + dx) * 4;
        pixels.fill(0, at, at + 3);
      }
  return jsQR(pixels, size, size)?.data ?? null;
}

describe('phone set-up', () => {
  it('leaves out a card whose value is still a placeholder, keeping the app cards', () => {
    expect(qrCards(phoneReport(recorded)).map((c) => c.title)).toEqual(['② KorvaneSP アプリ', '③ Tailscale (出先用)']);
    expect(qrCards(phoneReport({ ...recorded, qr: { pairing: 'korvane://connect?host=1.2.3.4&port=1&token=t', spApp: '' } })).map((c) => c.key)).toEqual(['pairing']);
    expect(qrCards(phoneReport({ host: 'h' }))).toEqual([]);
  });

  it.each([
    ['done', '✓', '#3fb950'],
    ['ready', '◆', '#58a6ff'],
    ['todo', '○', '#8b949e'],
    ['', '○', '#8b949e'],
  ])('marks the status %j with %s', (status, glyph, color) => expect(statusMark(status)).toEqual({ glyph, color }));

  it('is ready only with both host and port', () => {
    expect(phoneReady(phoneReport(recorded))).toBe(true);
    expect(phoneReady(phoneReport({ host: 'h' }))).toBe(false);
  });

  it('draws the steps, the cards as QR codes and the compact card', async () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () =>
      root.render(
        <>
          <PhoneSetupPage state={{ view: 'report', report: recorded }} />
          <PhoneSidebar state={{ view: 'report', report: { host: 'h' } }} />
        </>,
      ),
    );
    await vi.waitFor(() => expect(host.querySelectorAll('svg.phone-qr-code path')).toHaveLength(2));
    expect([...host.querySelectorAll('.phone-step-mark')].map((m) => m.textContent)).toEqual(['✓', '○', '◆']);
    expect(host.querySelector('.phone-step-detail')!.textContent).toBe('sudo ufw allow 47100/tcp');
    const svg = host.querySelector('svg.phone-qr-code')!;
    // A symbol of 17 + 4 × version modules and a quiet zone of 2 on each side.
    const span = Number(svg.getAttribute('viewBox')!.split(' ')[2]);
    expect((span - 4 - 17) % 4).toBe(0);
    expect(svg.getAttribute('width')).toBe('150');
    // The drawing reads back as the text it was made from.
    expect(decodeSvg(svg)).toBe('https://example.test/sp');
    expect(host.querySelector('.plugin-card')!.textContent).toContain('未設定');
    expect(host.querySelector('.plugin-card')!.textContent).toContain('セットアップが必要です');
    act(() => root.unmount());
  });
});
