// Bench of the Markdown viewer in the real window under Xvfb: a 1 MB Markdown file,
// from the request to open it to the first frame drawn with its text, beside the bare
// renderer (markdown-it alone, the same options, its HTML put into an element of the
// same size and styles) doing the same work: read the file through the back end, render,
// insert, paint. The viewer draws the file's start first; the time until its last part
// is drawn too is given beside. Each configuration runs in a korvane of its own,
// interleaved round by round; both warm up on a small file first, so neither counts
// loading its code. The viewer's time also holds the request's way through the back end.
// Run: cd ui && KORVANE_BUILD_DIR=../build xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" node ../bench/markdown_bench.mjs
// ROUNDS (default 7), CONFIGS (default "viewer,bare"). SMOKE=1: one round, to show the
// bench still runs (no figure judged).

import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { invokeInPage, launchFromWelcome, standInAgents, startKorvane, waitInPage } from '../ui/e2e/harness.mjs';

const rounds = process.env.SMOKE ? 1 : Number(process.env.ROUNDS ?? 7);
const configs = (process.env.CONFIGS ?? 'viewer,bare').split(',');
const TARGET_BYTES = 1 << 20;
const library = readFileSync(path.join(import.meta.dirname, '../ui/node_modules/markdown-it/dist/markdown-it.min.js'), 'utf8');

// A document like an agent's long notes: headings, prose with links and code, lists,
// tables and fenced code, about 1 MiB.
function megabyteOfMarkdown(marker) {
  const parts = [`# ${marker}\n\n`];
  let size = parts[0].length;
  for (let i = 0; size < TARGET_BYTES; i++) {
    const section = [
      `## Section ${i}: the plan for module ${i % 37}\n\n`,
      `The module **${i}** reads its input with \`read_${i}()\`, checks it against [the notes](https://example.com/notes/${i}) and writes _one_ record per line. `,
      `Nothing here is ~~final~~ settled; see https://example.com/issue/${i} for the discussion.\n\n`,
      `- [x] parse the header of part ${i}\n- [ ] check the limits\n  - nested item with \`code\`\n- plain item ${i}\n\n`,
      `| step | owner | state |\n|---|---|--:|\n| read | agent ${i % 5} | ${i} |\n| write | agent ${(i + 1) % 5} | ${i * 2} |\n\n`,
      '```ts\n' + `export function step${i}(input: string): number {\n  return input.length * ${i};\n}\n` + '```\n\n',
      `> Note ${i}: <b>raw html</b> stays text.\n\n`,
    ].join('');
    parts.push(section);
    size += Buffer.byteLength(section);
  }
  parts.push(`## End of ${marker}\n`);
  return parts.join('');
}

async function startWindow() {
  const k = await startKorvane({ env: standInAgents });
  await launchFromWelcome(k.browser, k.home);
  await waitInPage(k.browser, () => document.querySelector('.term-host-main .xterm-rows')?.textContent.includes('? for shortcuts'), 'the prompt');
  const { result } = await invokeInPage(k.browser, 'session_list');
  return { k, sessionId: result[0].id };
}

// Opens the file in the viewer as an agent's request does, and answers the ms until the
// first frame after its heading is in the page, and until the frame after its last one is.
function openInViewer(browser, sessionId, file, marker) {
  return browser.executeAsync(
    (sessionId, file, marker, done) => {
      const shell = window.__KORVANE_SHELL__;
      const start = performance.now();
      const headings = (tag, text) => [...document.querySelectorAll(`.md-viewer-body ${tag}`)].some((h) => h.textContent === text);
      let first = null;
      const frame = (then) => requestAnimationFrame(() => setTimeout(() => then(performance.now() - start), 0));
      const observer = new MutationObserver(() => {
        if (first === null && headings('h1', marker)) {
          first = 0;
          frame((ms) => (first = ms));
        }
        if (first !== null && (marker === 'warm' || headings('h2', `End of ${marker}`))) {
          observer.disconnect();
          frame((ms) => {
            const report = () => (first ? done({ first, complete: ms }) : setTimeout(report, 5));
            report();
          });
        }
      });
      observer.observe(document.body, { childList: true, subtree: true });
      shell.invoke('plugin:event|emit', { event: 'mcp://open-markdown', payload: { sessionId, path: file, layout: null } });
    },
    sessionId,
    file,
    marker,
  );
}

// The bare renderer in the same place: read, render, insert, first frame.
function openBare(browser, file) {
  return browser.executeAsync(
    (file, done) => {
      const shell = window.__KORVANE_SHELL__;
      const md = window.__bareRenderer;
      const slot = document.querySelector('.pane-dock .dock-body') ?? document.body;
      const box = slot.getBoundingClientRect();
      const start = performance.now();
      shell.invoke('read_text_file', { path: file }).then((text) => {
        const el = document.createElement('div');
        el.className = 'md-viewer-body bare-bench';
        Object.assign(el.style, { position: 'fixed', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`, zIndex: 50 });
        el.innerHTML = md.render(text);
        document.body.appendChild(el);
        requestAnimationFrame(() => setTimeout(() => {
          const ms = performance.now() - start;
          done({ first: ms, complete: ms });
        }, 0));
      });
    },
    file,
  );
}

async function installBare(browser) {
  const ok = await browser.execute(
    `${library}
     const md = globalThis.markdownit({ html: false, linkify: true, typographer: false });
     md.validateLink = (url) => /^https?:\\/\\//i.test(url.trim());
     window.__bareRenderer = md;
     return typeof window.__bareRenderer.render;`,
  );
  if (ok !== 'function') throw new Error('markdown-it did not load in the page');
}

async function runOnce(config, round) {
  const { k, sessionId } = await startWindow();
  try {
    const small = path.join(k.home, 'warm.md');
    writeFileSync(small, '# warm\n\ntext\n');
    const marker = `Bench ${config} ${round}`;
    const big = path.join(k.home, 'big.md');
    writeFileSync(big, megabyteOfMarkdown(marker));
    if (config === 'viewer') {
      // Warm: the viewer's code is loaded and has drawn once; the big file takes its place.
      await openInViewer(k.browser, sessionId, small, 'warm');
      return await openInViewer(k.browser, sessionId, big, marker);
    }
    await installBare(k.browser);
    // The same dock layout as the viewer: a Markdown tab open beside the terminal.
    await openInViewer(k.browser, sessionId, small, 'warm');
    await openBare(k.browser, small);
    await k.browser.execute(() => document.querySelectorAll('.bare-bench').forEach((el) => el.remove()));
    return await openBare(k.browser, big);
  } finally {
    await k.stop();
  }
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { median: mid, min: s[0], max: s[s.length - 1] };
};

const results = Object.fromEntries(configs.flatMap((c) => [[`${c} first paint`, []], [`${c} all drawn`, []]]));
console.log(`1 MB Markdown (${Buffer.byteLength(megabyteOfMarkdown('x'))} bytes), ${rounds} rounds, configurations: ${configs.join(', ')}`);
for (let round = 0; round < rounds; round++) {
  for (const config of round % 2 ? [...configs].reverse() : configs) {
    const { first, complete } = await runOnce(config, round);
    results[`${config} first paint`].push(first);
    results[`${config} all drawn`].push(complete);
    console.log(`round ${round + 1} ${config}: first paint ${first.toFixed(1)} ms, all drawn ${complete.toFixed(1)} ms`);
  }
}
for (const [name, values] of Object.entries(results)) {
  const { median, min, max } = stats(values);
  console.log(`${name}: median ${median.toFixed(1)} ms, range ${min.toFixed(1)}–${max.toFixed(1)} ms`);
}
