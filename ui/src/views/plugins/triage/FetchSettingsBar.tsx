// The fetch conditions of a service plugin at the right of its tab bar: how many
// recent days and how many items the agent fetches next time.

import { useEffect, useRef, useState } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { alertFailure } from '../../alert/alert';
import { usePluginFile } from '../files';
import { updateJsonObject } from '../services/workspaceJson';
import { fetchSettings, MAX_ITEMS, RANGE_DAYS } from './rules';

const SAVED_MS = 2500;

interface FormProps {
  days: number;
  max: number;
  dayChoices: readonly number[];
  maxChoices: readonly number[];
  // Stores the new conditions; the bar shows for a while that they were saved.
  save: (days: number, max: number) => Promise<unknown>;
}

// The two choices and the note, for plugins that keep their conditions their own way.
export function FetchSettingsForm({ days, max, dayChoices, maxChoices, save }: FormProps) {
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const change = (nextDays: number, nextMax: number) => {
    save(nextDays, nextMax).then(
      () => {
        setSaved(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setSaved(false), SAVED_MS);
      },
      (error) => alertFailure('取得条件を保存できませんでした。', error),
    );
  };
  return (
    <div className="fetch-settings">
      <span className="fetch-settings-label">取得条件</span>
      <label>
        直近
        <select className="input" value={days} onChange={(e) => change(Number(e.target.value), max)}>
          {dayChoices.map((d) => (
            <option key={d} value={d}>
              {d}日
            </option>
          ))}
        </select>
      </label>
      <label>
        最大
        <select className="input" value={max} onChange={(e) => change(days, Number(e.target.value))}>
          {maxChoices.map((n) => (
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

export function FetchSettingsBar({ session, days, max }: { session: SessionRecord; days: number; max: number }) {
  const workspace = session.cwd.replace(/\/+$/, '');
  const settings = usePluginFile<Record<string, unknown>>(workspace, 'settings.json');
  const current = fetchSettings(settings, { days, max });
  const save = (nextDays: number, nextMax: number) =>
    updateJsonObject(workspace, 'settings.json', (base) => ({ ...base, range_days: nextDays, max: nextMax }));
  return <FetchSettingsForm days={current.days} max={current.max} dayChoices={RANGE_DAYS} maxChoices={MAX_ITEMS} save={save} />;
}
