import { afterEach, describe, expect, it, vi } from 'vitest';

const reads: Array<Array<{ id: string; shared: boolean }>> = [];
const files: Record<string, [string | null, string | null]> = {};
vi.mock('../../bridge/commands/sessions', () => ({
  sessionStatusFiles: async (requests: Array<{ id: string; shared: boolean }>) => {
    reads.push(requests.map(({ id, shared }) => ({ id, shared })));
    return requests.map((r) => files[r.id] ?? [null, null]);
  },
}));

const { recordOf, watchStatus } = await import('./statusHub');

afterEach(() => vi.useRealTimers());

describe('status hub', () => {
  it.each([
    ['the own record', '{"task":"own"}', '{"task":"shared"}', { task: 'own' }],
    ['the shared one when the own is not an object', '[1]', '{"task":"shared"}', { task: 'shared' }],
    ['the shared one when the own is broken', '{"task":', '{"task":"shared"}', { task: 'shared' }],
    ['none when neither reads', null, 'null', null],
  ])('takes %s', (_, own, shared, record) => {
    expect(recordOf(own, shared)).toEqual(record);
  });

  it('reads every session of a period in one call, and tells a listener only of changes', async () => {
    vi.useFakeTimers();
    files.a = ['{"task":"a"}', null];
    files.b = [null, '{"task":"b"}'];
    const heard: Record<string, unknown[]> = { a: [], b: [] };
    const offA = watchStatus(1500, { id: 'a', cwd: '/w', shared: false }, (r) => heard.a.push(r));
    const offB = watchStatus(1500, { id: 'b', cwd: '/v', shared: true }, (r) => heard.b.push(r));
    await vi.advanceTimersByTimeAsync(0);
    reads.length = 0;
    await vi.advanceTimersByTimeAsync(1500);
    expect(reads).toEqual([[{ id: 'a', shared: false }, { id: 'b', shared: true }]]);
    expect(heard).toEqual({ a: [{ task: 'a' }], b: [{ task: 'b' }] });
    files.a = ['{"task":"a2"}', null];
    await vi.advanceTimersByTimeAsync(1500);
    expect(heard.a).toEqual([{ task: 'a' }, { task: 'a2' }]);
    expect(heard.b).toHaveLength(1);
    offA();
    offB();
    reads.length = 0;
    await vi.advanceTimersByTimeAsync(3000);
    expect(reads).toEqual([]);
  });

  it('reads at once a subscriber that joins while another read is under way', async () => {
    vi.useFakeTimers();
    files.c = ['{"task":"c"}', null];
    files.d = ['{"task":"d"}', null];
    const heard: unknown[] = [];
    const offC = watchStatus(2500, { id: 'c', cwd: '/c', shared: false }, (r) => heard.push(r));
    const offD = watchStatus(2500, { id: 'd', cwd: '/d', shared: false }, (r) => heard.push(r));
    await vi.advanceTimersByTimeAsync(0);
    expect(heard).toEqual([{ task: 'c' }, { task: 'd' }]);
    offC();
    offD();
  });
});
