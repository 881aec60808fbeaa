// The analytics daily report: its compact card, the set-up form, and the report as
// cards, a table and a chart, each with the focus event and the anomalies.

import { useState, type FormEvent } from 'react';
import type { SessionRecord } from '../../../lib/sessionList';
import { Button } from '../../common/Button';
import { PluginSidebarCard } from '../parts';
import { serviceSettings } from '../serviceSettings';
import { typePrompt } from '../typePrompt';
import type { PluginState } from '../types';
import { analyticsCompact, analyticsReport, CHART, chartLayout, productName, type AnalyticsReport } from './rules';
import './reports.css';
import '../connector/connector.css';

const env = import.meta.env;
// The service's addresses are settings of the build.
export const analyticsAddresses = {
  us: serviceSettings.posthogHost,
  eu: (env.VITE_KORVANE_POSTHOG_EU_HOST as string | undefined) ?? 'https://eu.posthog.com',
  keyPage: `${serviceSettings.posthogHost.replace(/\/+$/, '')}/account/api/personal`,
};

const localNumber = (n: number) => n.toLocaleString('ja-JP');

export function PostHogSidebar({ state }: { state: PluginState | null }) {
  const card = analyticsCompact(analyticsReport(state?.report));
  return (
    <PluginSidebarCard
      icon="📊"
      iconUrl="/plugin-icons/posthog.svg"
      title="PostHog"
      stat={{ value: card.stat.value, unit: card.stat.unit }}
      lines={card.lines.map((text) => ({ text }))}
      footer={card.footer}
    />
  );
}

function ReportFrame({ report, children }: { report: AnalyticsReport; children: React.ReactNode }) {
  return (
    <div className="report">
      {report.date && <div className="report-date">{report.date}</div>}
      {children}
      {report.focus && (
        <div className="report-focus">
          <span className="report-focus-name">{report.focus.event_name}</span>
          <span>
            今日 <b>{localNumber(report.focus.today)}</b>
          </span>
          <span className="dim">/ 昨日 {localNumber(report.focus.yesterday)}</span>
        </div>
      )}
      {report.anomalies.length > 0 && (
        <div className="report-anomalies">
          <h4>⚠️ 異常値ハイライト</h4>
          <ul>
            {report.anomalies.map((a, i) => (
              <li key={i}>{a}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

const withReport = (view: (r: AnalyticsReport) => React.ReactNode) => (state: PluginState) => {
  const report = analyticsReport(state.report);
  return report ? <ReportFrame report={report}>{view(report)}</ReportFrame> : null;
};

export const cardsTab = withReport((report) => (
  <div className="report-cards">
    {report.cards.map((c, i) => (
      <div key={i} className="report-card">
        <div className="report-card-product">{productName(c.product)}</div>
        <div className="report-card-today">{localNumber(c.today)}</div>
        <div className="report-card-yesterday">昨日 {localNumber(c.yesterday)}</div>
        <div className={`report-change ${c.delta_pct >= 0 ? 'up' : 'down'}`}>
          {c.delta_pct >= 0 ? `+${c.delta_pct}% ↑` : `${c.delta_pct}% ↓`}
        </div>
      </div>
    ))}
  </div>
));

export const tableTab = withReport((report) => (
  <table className="report-table">
    <thead>
      <tr>
        <th>product</th>
        <th className="num">今日</th>
        <th className="num">昨日</th>
        <th className="num">変化</th>
      </tr>
    </thead>
    <tbody>
      {report.cards.map((c, i) => (
        <tr key={i}>
          <td className="mono">{productName(c.product)}</td>
          <td className="num">{c.today}</td>
          <td className="num dim">{c.yesterday}</td>
          <td className={`num report-change ${c.delta_pct >= 0 ? 'up' : 'down'}`}>
            {c.delta_pct >= 0 ? '+' : ''}
            {c.delta_pct}%
          </td>
        </tr>
      ))}
    </tbody>
  </table>
));

export const chartTab = withReport((report) => {
  const { height, rows } = chartLayout(report.cards);
  return (
    <>
      <svg className="report-chart" viewBox={`0 0 ${CHART.width} ${height}`} preserveAspectRatio="xMinYMin meet" role="img" aria-label="今日と昨日の比較">
        {rows.map((r, i) => (
          <g key={i}>
            <text x={0} y={r.y + 9.8} className="label">
              {r.label}
            </text>
            <rect x={CHART.barX} y={r.y} width={r.todayWidth} height={CHART.barHeight} className="bar today" />
            <text x={CHART.barX + r.todayWidth + CHART.valueGap} y={r.y + 10.5} className="value">
              {r.today}
            </text>
            <rect x={CHART.barX} y={r.y + 20} width={r.yesterdayWidth} height={CHART.barHeight} className="bar yesterday" />
            <text x={CHART.barX + r.yesterdayWidth + CHART.valueGap} y={r.y + 30.5} className="value">
              {r.yesterday}
            </text>
          </g>
        ))}
      </svg>
      <div className="report-legend">
        <span className="today">今日</span>
        <span className="yesterday">昨日</span>
      </div>
    </>
  );
});

export const analyticsConnectPrompt = (fields: { api_key: string; project_id: string; focus_event: string; host: string }) =>
  `PostHog 接続情報を受け取りました。CLAUDE.md の手順に従い settings.json に保存してレポートを生成してください。データ: ${JSON.stringify({
    api_key: fields.api_key.trim(),
    project_id: fields.project_id.trim(),
    focus_event: fields.focus_event.trim(),
    host: fields.host.trim(),
  })}`;

export function PostHogSetup({ session }: { session: SessionRecord }) {
  const [key, setKey] = useState('');
  const [project, setProject] = useState('');
  const [focus, setFocus] = useState('');
  const [host, setHost] = useState(analyticsAddresses.us);
  const [sent, setSent] = useState(false);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (sent || key.trim() === '' || project.trim() === '') return;
    setSent(true);
    typePrompt(session.id, analyticsConnectPrompt({ api_key: key, project_id: project, focus_event: focus, host })).catch((error) =>
      console.warn('[plugin] typePrompt failed', error),
    );
  };
  return (
    <form className="setup-form connector-setup" onSubmit={submit}>
      <p className="setup-form-note">PostHog の接続情報を入力してください。次回以降は記憶されるので再入力不要です。</p>
      <label>
        Personal API Key
        <input className="input" type="password" required autoFocus autoComplete="off" placeholder="phx_xxxxxxxxxxxxxxxxxxxxxxxx" value={key} onChange={(e) => setKey(e.target.value)} />
        <a href={analyticsAddresses.keyPage} target="_blank" rel="noopener noreferrer">
          ここで発行 →
        </a>
      </label>
      <label>
        Project ID
        <input className="input" required placeholder="398811" value={project} onChange={(e) => setProject(e.target.value)} />
      </label>
      <label>
        注目イベント (任意)
        <input className="input" placeholder="dl_button_clicked" value={focus} onChange={(e) => setFocus(e.target.value)} />
      </label>
      <label>
        Host
        <input className="input" value={host} onChange={(e) => setHost(e.target.value)} />
        <span className="hint">
          US: {analyticsAddresses.us} / EU: {analyticsAddresses.eu}
        </span>
      </label>
      <Button type="submit" variant="primary" disabled={sent}>
        {sent ? '送信中…' : '接続して試す →'}
      </Button>
    </form>
  );
}
