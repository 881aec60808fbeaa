// The recording panel at the top of an audio tab: the back end's input, its meter,
// monitor, gain and buffer, and recordings saved into the page's folder.

import { useState, useSyncExternalStore } from 'react';
import { alertFailure } from '../alert/alert';
import { Icon } from '../common/Icon';
import { BUFFER_SIZES } from './audioRecorder';
import { recordingName } from './audioRules';
import { audioRecorder } from './audioShared';

const two = (n: number) => String(n).padStart(2, '0');
const elapsed = (ms: number) => `${Math.floor(ms / 60000)}:${two(Math.floor(ms / 1000) % 60)}`;

export function RecordingPanel({ folder, onSaved }: { folder: string; onSaved: (path: string) => void }) {
  const rec = useSyncExternalStore(audioRecorder.subscribe, audioRecorder.getSnapshot);
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);

  const stopAndSave = async () => {
    const path = `${folder}/${recordingName(new Date())}`;
    setSaving(true);
    try {
      await audioRecorder.stopRec(path);
      onSaved(path);
    } catch (error) {
      alertFailure('録音の保存に失敗しました', error);
    } finally {
      setSaving(false);
    }
  };

  const latency = rec.sampleRate ? `~${Math.round((rec.bufferFrames / rec.sampleRate) * 1000)}ms` : '-';
  return (
    <div className="rec-panel">
      <button type="button" className="rec-head" title="オーディオ入力の録音" onClick={() => setOpen(!open)}>
        <Icon name="mic" />
        <span>録音 (オーディオ入力)</span>
        {rec.recording && <span className="rec-dot" />}
        <span className="rec-caret">{open ? '▾' : '▸'}</span>
      </button>
      {open && !rec.enabled && (
        <div className="rec-body">
          <button type="button" className="audio-btn primary" onClick={() => void audioRecorder.enable()}>
            オーディオ入力を有効化
          </button>
          {rec.error && <div className="rec-error">{rec.error}</div>}
        </div>
      )}
      {open && rec.enabled && (
        <div className="rec-body">
          <label className="rec-row">
            <span className="rec-label">入力</span>
            <select className="input" value={rec.deviceId ?? ''} onChange={(e) => void audioRecorder.setDevice(e.target.value)}>
              {rec.devices.map((d) => (
                <option key={d.id} value={d.id}>
                  {d.label}
                </option>
              ))}
            </select>
          </label>
          <div className={`rec-meter${rec.level > 0.98 ? ' clip' : ''}`}>
            <div className="rec-meter-fill" style={{ width: `${Math.min(1, rec.level) * 100}%` }} />
          </div>
          <div className="rec-row">
            <span className="rec-label">モニター</span>
            <button
              type="button"
              className={`audio-btn rec-toggle${rec.monitor ? ' on' : ''}`}
              title="入力音をスピーカー/ヘッドホンに流す (ハウリング注意)"
              onClick={() => void audioRecorder.setMonitor(!rec.monitor)}
            >
              {rec.monitor ? 'ON' : 'OFF'}
            </button>
            <span className="rec-label">ゲイン</span>
            <input
              type="range"
              min={0}
              max={2}
              step={0.05}
              value={rec.gain}
              aria-label="ゲイン"
              onChange={(e) => void audioRecorder.setGain(Number(e.target.value))}
            />
            <span className="rec-value">{rec.gain.toFixed(2)}x</span>
          </div>
          <div className="rec-row">
            <span className="rec-label">バッファ</span>
            <select className="input" title="小さいほど低遅延 (CPU負荷↑)" value={rec.bufferFrames} onChange={(e) => void audioRecorder.setBuffer(Number(e.target.value))}>
              {BUFFER_SIZES.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
            <span className="rec-value">{latency}</span>
            <span className="rec-value">{rec.sampleRate ? rec.sampleRate : '-'}Hz</span>
          </div>
          <div className="rec-row rec-actions">
            {saving ? (
              <span className="rec-saving">保存中…</span>
            ) : rec.recording ? (
              <button type="button" className="audio-btn rec-stop" onClick={() => void stopAndSave()}>
                ■ 停止して保存 {elapsed(rec.elapsedMs)}
              </button>
            ) : (
              <button type="button" className="audio-btn rec-start" disabled={saving} onClick={() => void audioRecorder.startRec()}>
                ● 録音開始
              </button>
            )}
            <button type="button" className="audio-btn" title="入力を解放する" onClick={() => void audioRecorder.disable()}>
              入力をオフ
            </button>
          </div>
          {rec.error && <div className="rec-error">{rec.error}</div>}
        </div>
      )}
    </div>
  );
}
