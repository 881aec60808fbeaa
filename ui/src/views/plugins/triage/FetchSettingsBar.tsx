// The fetch conditions of a service plugin at the right of its tab bar: how many
// recent days and how many items the agent fetches next time.

import { useEffect, useRef, useState } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { jsonText, usePluginFile, writeWorkspaceText } from '../files';
import { fetchSettings, MAX_ITEMS, RANGE_DAYS } from './rules';

const SAVED_MS = 2500;

export function FetchSettingsBar({ session, days, max }: { session: SessionRecord; days: number; max: number }) {
  const workspace = session.cwd.replace(/\/+$/, '');
  const settings = usePluginFile<Record<string, unknown>>(workspace, 'settings.json');
  const current = fetchSettings(settings, { days, max });
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const change = (key: 'range_days' | 'max', value: number) => {
    const base = settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : {};
    const next = { ...base, range_days: current.days, max: current.max, [key]: value };
    writeWorkspaceText(workspace, 'settings.json', jsonText(next)).then(
      () => {
        setSaved(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setSaved(false), SAVED_MS);
      },
      (error) => console.warn('[plugin] settings write failed', error),
    );
  };
  return (
    <div className="fetch-settings">
      <span className="fetch-settings-label">取得条件</span>
      <label>
        直近
        <select className="input" value={current.days} onChange={(e) => change('range_days', Number(e.target.value))}>
          {RANGE_DAYS.map((d) => (
            <option key={d} value={d}>
              {d}日
            </option>
          ))}
        </select>
      </label>
      <label>
        最大
        <select className="input" value={current.max} onChange={(e) => change('max', Number(e.target.value))}>
          {MAX_ITEMS.map((n) => (
            <option key={n} value={n}>
              {n}件
            </option>
          ))}
        </select>
      </label>
      <span className={`fetch-settings-note${saved ? ' saved' : ''}`}>{saved ? '✓ 保存（次の更新で反映）' : '変更は次の更新で反映'}</span>
    </div>
  );
}
