// Bench of the real window under Xvfb: the round trip of a trivial command from the
// page (1,000 calls, p50 and p99) and the throughput of a session's output into the
// page through the byte channel for a program that writes 64 MiB, order checked in the
// page. The reference is the same program writing to /dev/null in the same run.
// Run: cd ui && KORVANE_BUILD_DIR=../build xvfb-run -a node ../bench/window_bench.mjs

import { execFileSync } from 'node:child_process';
import { startKorvane } from '../ui/e2e/harness.mjs';

// seq 1 N writes at least 64 MiB.
const target = 64 * 1024 * 1024;
let lines = 0;
let bytes = 0;
for (let digits = 1; bytes < target; digits++) {
  const first = 10 ** (digits - 1);
  const count = 9 * first;
  const take = Math.min(count, Math.ceil((target - bytes) / (digits + 1)));
  lines += take;
  bytes += take * (digits + 1);
}

const k = await startKorvane();
try {
  const rounds = await k.browser.executeAsync((done) => {
    const shell = window.__KORVANE_SHELL__;
    const times = [];
    const loop = async () => {
      for (let i = 0; i < 100; i++) await shell.invoke('app_channel');
      // The page's clock ticks in whole milliseconds, so calls are timed ten at a time.
      for (let i = 0; i < 100; i++) {
        const start = performance.now();
        for (let j = 0; j < 10; j++) await shell.invoke('app_channel');
        times.push((performance.now() - start) / 10);
      }
      done(times);
    };
    loop();
  });
  rounds.sort((a, b) => a - b);
  const pick = (q) => rounds[Math.min(rounds.length - 1, Math.floor(q * rounds.length))];

  const referenceStart = process.hrtime.bigint();
  execFileSync('/bin/sh', ['-c', `seq 1 ${lines} > /dev/null`]);
  const referenceMs = Number(process.hrtime.bigint() - referenceStart) / 1e6;

  const stream = await k.browser.executeAsync(
    (cwd, lines, done) => {
      const shell = window.__KORVANE_SHELL__;
      let expectedIndex = 0;
      let expectedNumber = 1;
      let received = 0;
      let messages = 0;
      let partial = '';
      let fault = null;
      let start = 0;
      const decoder = new TextDecoder();
      const handler = shell.registerCallback(({ index, bytes }) => {
        if (index !== expectedIndex++) fault ??= `message ${index} came in place of ${expectedIndex - 1}`;
        if (messages++ === 0) start = performance.now();
        received += bytes.length;
        const parts = (partial + decoder.decode(bytes, { stream: true })).split('\r\n');
        partial = parts.pop();
        for (const part of parts) {
          if (Number(part) !== expectedNumber++) fault ??= `line ${expectedNumber - 1} read ${part}`;
        }
        if (expectedNumber > lines || fault) {
          done({ ms: performance.now() - start, received, messages, fault });
        }
      });
      // The program waits a second so the page is attached before it writes; the clock
      // starts with the first message.
      shell
        .invoke('session_create', {
          args: { cwd, cols: 200, rows: 50, command: '/bin/sh', claudeArgs: ['-c', `sleep 1; seq 1 ${lines}; sleep 60`] },
        })
        .then((info) => shell.invoke('session_attach', { id: info.id, onOutput: `korvane-channel:${handler}` }))
        .catch((e) => done({ fault: String(e) }));
    },
    k.home,
    lines,
  );
  const mb = (n) => n / 1e6;
  console.log(`round trip of app_channel, 1000 calls timed in 100 runs of 10: p50 ${pick(0.5).toFixed(3)} ms, p99 ${pick(0.99).toFixed(3)} ms`);
  console.log(`session output: seq 1 ${lines} writes ${bytes} bytes (${(bytes / 1048576).toFixed(1)} MiB); the page received ${stream.received} bytes (line ends as CR LF) in ${stream.messages} messages`);
  console.log(`  into the page: ${stream.ms.toFixed(0)} ms, ${(mb(stream.received) / (stream.ms / 1000)).toFixed(1)} MB/s, order ${stream.fault ? 'BROKEN: ' + stream.fault : 'kept'}`);
  console.log(`  reference, the same program into /dev/null: ${referenceMs.toFixed(0)} ms, ${(mb(bytes) / (referenceMs / 1000)).toFixed(1)} MB/s`);
} finally {
  await k.stop();
}
