// A QR code drawn into a canvas. The encoder is loaded the first time a code is shown.

import { useEffect, useRef, useState } from 'react';

export function QrCode({ text, size = 188, className }: { text: string; size?: number; className?: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setFailed(null);
    import('qrcode')
      .then((qr) => {
        if (!live || !canvas.current) return;
        return qr.toCanvas(canvas.current, text, {
          errorCorrectionLevel: 'M',
          width: size,
          margin: 0,
          color: { dark: '#000000', light: '#ffffff' },
        });
      })
      .catch((error: unknown) => {
        console.warn('[pairing] QR code failed', error);
        if (live) setFailed(String(error));
      });
    return () => {
      live = false;
    };
  }, [text, size]);
  return (
    <div className={`qr-code${className ? ` ${className}` : ''}`} role="img" aria-label="ペアリング QR コード">
      {failed ? <span className="qr-failed">QR コードを描けませんでした</span> : <canvas ref={canvas} width={size} height={size} style={{ width: size, height: size }} />}
    </div>
  );
}
