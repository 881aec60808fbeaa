import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  configureAnalyticsForTests,
  feedbackText,
  FIRST_LAUNCH_KEY,
  sendFeedback,
  startAnalytics,
  trackEvent,
  type AnalyticsClient,
} from './analytics';
import { settingsStore } from './settingsStore';
import { COPY_LOG_LONGEST_MS, COPY_LOG_QUIET_MS, CopyLog } from '../lib/copyLog';

function fakeClient() {
  const captured: string[] = [];
  let hook: ((e: any) => void) | null = null;
  const client: AnalyticsClient & { captured: string[]; fire: (e: any) => void } = {
    captured,
    init: vi.fn(),
    register: vi.fn(),
    capture: (event) => void captured.push(event),
    opt_out_capturing: vi.fn(),
    opt_in_capturing: vi.fn(),
    reset: vi.fn(),
    on: (_: string, h: (e: any) => void) => void (hook = h),
    fire: (e) => hook?.(e),
  };
  return client;
}

beforeEach(() => {
  localStorage.clear();
  settingsStore.setState({ telemetry: true });
});

describe('analytics', () => {
  it('sends nothing at all while no endpoint is configured', async () => {
    const client = fakeClient();
    configureAnalyticsForTests({ host: '', key: '' }, client);
    await startAnalytics(true, '0.40.0');
    trackEvent('app_heartbeat', {});
    expect(client.captured).toEqual([]);
    expect(client.init).not.toHaveBeenCalled();
  });

  it('sends the first launch once, and stops and resumes with the setting', async () => {
    const client = fakeClient();
    configureAnalyticsForTests({ host: 'https://a.example', key: 'k' }, client);
    await startAnalytics(true, '0.40.0');
    expect(client.captured).toEqual(['app_first_launch', 'app_opened']);
    expect(localStorage.getItem(FIRST_LAUNCH_KEY)).toBe('1');
    settingsStore.getState().setTelemetry(false);
    trackEvent('ui_action');
    expect(client.captured).toHaveLength(2);
    settingsStore.getState().setTelemetry(true);
    await vi.waitFor(() => expect(client.captured).toEqual(['app_first_launch', 'app_opened', 'app_opened']));
  });

  it('starts nothing with the setting off', async () => {
    const client = fakeClient();
    configureAnalyticsForTests({ host: 'https://a.example', key: 'k' }, client);
    await startAnalytics(false, '1');
    trackEvent('app_heartbeat');
    expect(client.captured).toEqual([]);
  });

  it('forwards only non-blank survey answers', async () => {
    const client = fakeClient();
    const posted: any[] = [];
    const fetcher = vi.fn(async (_: string, init: RequestInit) => {
      posted.push(JSON.parse(String(init.body)));
      return new Response('', { status: 200 });
    });
    configureAnalyticsForTests(
      { host: 'https://a.example', key: 'k', surveyUrl: 'https://s.example/voc_ingest', surveySecret: 's', productId: 'p' },
      client,
      fetcher,
    );
    await startAnalytics(true, '1');
    client.fire({ event: 'survey sent', properties: { $survey_response: '  ' } });
    client.fire({ event: 'survey sent', properties: { $survey_response_2: 'good', $insert_id: 'ins' } });
    await vi.waitFor(() => expect(posted).toHaveLength(1));
    expect(posted[0]).toEqual({ secret: 's', product_id: 'p', text: 'good', external_id: 'ins', stage_name: '' });
  });
});

describe('feedback', () => {
  it('adds the version line only for a known version', () => {
    expect(feedbackText(' idea ', '0.40.0')).toBe('idea\n\n---\nkorvane 0.40.0');
    expect(feedbackText('idea', 'unknown')).toBe('idea');
  });

  it('refuses blanks and reports a failed status', async () => {
    configureAnalyticsForTests(
      { surveyUrl: 'https://s.example/voc_ingest', surveySecret: 's', productId: 'p' },
      undefined,
      async () => new Response('', { status: 502 }),
    );
    await expect(sendFeedback('   ', '1')).rejects.toThrow('空です');
    await expect(sendFeedback('hi', '1')).rejects.toThrow('送信に失敗しました (502)');
  });
});

describe('copy log', () => {
  afterEach(() => vi.useRealTimers());

  it('writes a burst of lines once, after a quiet moment, and a steady stream at least every few seconds', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const written: string[] = [];
    const log = new CopyLog(async (text) => void written.push(text), () => new Date(0));
    for (let i = 0; i < 20; i++) log.add(`key ${i}`);
    await vi.advanceTimersByTimeAsync(COPY_LOG_QUIET_MS - 1);
    expect(written).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(written).toHaveLength(1);
    expect(written[0].split('\n')).toHaveLength(21);
    // A line every half second never leaves the log quiet; it is still written.
    for (let t = 0; t < COPY_LOG_LONGEST_MS; t += 500) {
      log.add('click');
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(written).toHaveLength(2);
  });

  it('keeps the last lines and never overlaps writes', async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    let release: () => void = () => {};
    const log = new CopyLog(
      (text) =>
        new Promise<void>((resolve) => {
          written.push(text);
          release = resolve;
        }),
      () => new Date(0),
      2,
    );
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    log.add('a');
    await vi.advanceTimersByTimeAsync(COPY_LOG_QUIET_MS);
    log.add('b');
    log.add('c');
    await vi.advanceTimersByTimeAsync(COPY_LOG_QUIET_MS);
    expect(written).toHaveLength(1);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(written).toHaveLength(2);
    expect(written[1]).toBe('1970-01-01T00:00:00.000Z b\n1970-01-01T00:00:00.000Z c\n');
    release();
  });
});
