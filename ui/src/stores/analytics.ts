// Usage analytics and the feedback form's post. The analytics endpoint and its public
// project key are settings of the build (Vite environment values), empty by default,
// and then nothing leaves the page: no client, no event, no heartbeat. The survey
// service's access secret is never built into the page: the feedback form stays
// disabled until the secret is supplied at run time with `configureFeedback`.

import { readKey, writeKey } from '../lib/storage';
import { onTelemetryChanged, settingsStore } from './settingsStore';

export interface AnalyticsConfig {
  host: string;
  key: string;
  surveyUrl: string;
  surveySecret: string;
  productId: string;
}

const env = (import.meta as unknown as { env?: Record<string, string | undefined> }).env ?? {};
let config: AnalyticsConfig = {
  host: env.VITE_KORVANE_ANALYTICS_HOST ?? '',
  key: env.VITE_KORVANE_ANALYTICS_KEY ?? '',
  surveyUrl: '',
  surveySecret: '',
  productId: '',
};

export function configureFeedback(surveyUrl: string, surveySecret: string, productId: string): void {
  config = { ...config, surveyUrl, surveySecret, productId };
}

// The part of the analytics client that the page uses; tests give a fake.
export interface AnalyticsClient {
  init(key: string, options: Record<string, unknown>): void;
  register(props: Record<string, unknown>): void;
  capture(event: string, props?: Record<string, unknown>): void;
  opt_out_capturing(): void;
  opt_in_capturing(): void;
  reset(): void;
  on?(event: 'eventCaptured', handler: (e: { event: string; properties?: Record<string, unknown>; uuid?: string }) => void): void;
}

let loadClient: () => Promise<AnalyticsClient> = async () =>
  (await import('posthog-js')).default as unknown as AnalyticsClient;

export const FIRST_LAUNCH_KEY = 'korvane.analytics.firstLaunchSent.v1';

const state = {
  started: false,
  version: '',
  hooked: false,
  client: null as AnalyticsClient | null,
  initialised: false,
  fetch: (url: string, init: RequestInit) => fetch(url, init),
};

export const analyticsConfigured = () => config.host !== '' && config.key !== '';
export const feedbackConfigured = () => config.surveyUrl !== '' && config.surveySecret !== '' && config.productId !== '';

// Tests set the configuration, the client and the network.
export function configureAnalyticsForTests(next: Partial<AnalyticsConfig>, client?: AnalyticsClient, fetcher?: typeof state.fetch) {
  config = { ...config, ...next };
  if (client) loadClient = async () => client;
  if (fetcher) state.fetch = fetcher;
  Object.assign(state, { started: false, version: '', hooked: false, client: null, initialised: false });
}

export async function startAnalytics(enabled: boolean, version: string): Promise<void> {
  state.version = version;
  if (!enabled || state.started || !analyticsConfigured()) return;
  state.started = true;
  const client = (state.client ??= await loadClient());
  if (!state.initialised) {
    client.init(config.key, {
      api_host: config.host,
      person_profiles: 'identified_only',
      capture_pageview: false,
      capture_pageleave: false,
      autocapture: false,
      disable_session_recording: true,
      disable_external_dependency_loading: true,
    });
    state.initialised = true;
  } else {
    client.opt_in_capturing();
  }
  client.register({ product: 'korvane', surface: 'app', app_version: version });
  if (!state.hooked && client.on) {
    state.hooked = true;
    client.on('eventCaptured', (e) => void forwardSurvey(e));
  }
  if (readKey(FIRST_LAUNCH_KEY) === null) {
    writeKey(FIRST_LAUNCH_KEY, '1');
    if (readKey(FIRST_LAUNCH_KEY) === '1') client.capture('app_first_launch', { app_version: version });
  }
  client.capture('app_opened', { app_version: version });
}

export function stopAnalytics(): void {
  if (!state.started) return;
  try {
    state.client?.opt_out_capturing();
    state.client?.reset();
  } catch {
    // stopping still counts
  }
  state.started = false;
}

onTelemetryChanged((on) => {
  if (on) void startAnalytics(true, state.version);
  else stopAnalytics();
});

export function trackEvent(event: string, props: Record<string, unknown> = {}): void {
  if (!state.started || !settingsStore.getState().telemetry) return;
  state.client?.capture(event, props);
}
export const trackUiAction = (control: string, method: string, extra: Record<string, unknown> = {}) =>
  trackEvent('ui_action', { control, method, ...extra });
export const trackModeChange = (mode: string, value: unknown, method: string) =>
  trackEvent('mode_changed', { mode, value, method });

async function postSurvey(body: Record<string, unknown>): Promise<Response> {
  return state.fetch(config.surveyUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ secret: config.surveySecret, product_id: config.productId, ...body }),
  });
}

async function forwardSurvey(e: { event: string; properties?: Record<string, unknown>; uuid?: string }) {
  if (e.event !== 'survey sent' || !e.properties || !feedbackConfigured()) return;
  const answer = Object.entries(e.properties).find(
    ([k, v]) => k.startsWith('$survey_response') && typeof v === 'string' && v.trim() !== '',
  );
  if (!answer) return;
  const insertId = e.properties.$insert_id;
  try {
    await postSurvey({
      text: answer[1],
      external_id: typeof insertId === 'string' ? insertId : (e.uuid ?? crypto.randomUUID()),
      stage_name: '',
    });
  } catch {
    // survey forwarding is best effort
  }
}

export function feedbackText(text: string, version: string): string {
  const trimmed = text.trim();
  if (!version || version === '?' || version === 'unknown') return trimmed;
  return `${trimmed}\n\n---\nkorvane ${version}`;
}

export async function sendFeedback(text: string, version: string): Promise<void> {
  if (text.trim() === '') throw new Error('空です');
  if (!feedbackConfigured()) throw new Error('送信先が設定されていません');
  const response = await postSurvey({
    source: 'in_app',
    text: feedbackText(text, version),
    external_id: crypto.randomUUID(),
    stage_name: '',
  });
  if (!response.ok) throw new Error(`送信に失敗しました (${response.status})`);
}
