// The note preview's Markdown: tables, task lists, strike-through, footnotes and bare
// links; raw HTML stays text. Links to other notes keep their address and are marked;
// a fenced block tagged "artifact" becomes a slot that the preview fills with a
// sandboxed frame of the block's page.

import MarkdownIt from 'markdown-it';
import footnote from 'markdown-it-footnote';
import taskLists from 'markdown-it-task-lists';
import { NOTE_LINK_PREFIX } from './notes';

export interface RenderedNote {
  html: string;
  artifacts: string[];
}

const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
md.use(footnote).use(taskLists, { enabled: false });
md.validateLink = (url) => {
  const u = url.trim();
  return /^(https?:|mailto:|#)/i.test(u) || u.startsWith(NOTE_LINK_PREFIX);
};
// Note links must keep their address as written, not percent-encoded.
const normalizeLink = md.normalizeLink.bind(md);
md.normalizeLink = (url) => (url.startsWith(NOTE_LINK_PREFIX) ? url : normalizeLink(url));

const defaultLinkOpen = md.renderer.rules.link_open ?? ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
  const token = tokens[idx];
  const href = token.attrGet('href') ?? '';
  if (href.startsWith(NOTE_LINK_PREFIX)) {
    token.attrJoin('class', 'note-link');
  } else if (!href.startsWith('#')) {
    token.attrSet('target', '_blank');
    token.attrSet('rel', 'noopener noreferrer');
  }
  return defaultLinkOpen(tokens, idx, options, env, self);
};

const defaultFence = md.renderer.rules.fence!;
md.renderer.rules.fence = (tokens, idx, options, env, self) => {
  const token = tokens[idx];
  if (token.info.trim().split(/\s+/)[0] === 'artifact') {
    const list = (env as { artifacts: string[] }).artifacts;
    list.push(token.content);
    return `<div class="note-artifact-slot" data-artifact="${list.length - 1}"></div>\n`;
  }
  return defaultFence(tokens, idx, options, env, self);
};

export function renderNote(text: string): RenderedNote {
  const env = { artifacts: [] as string[] };
  const html = md.render(text, env);
  return { html, artifacts: env.artifacts };
}
