// The rich-text editor of a note tab, loaded on demand: a block editor that reads and
// writes the note's Markdown (blocks, the "/" insertion menu, the selection toolbar,
// tables, math, pictures).

import { Crepe } from '@milkdown/crepe';
import '@milkdown/crepe/theme/common/style.css';
import { editorViewCtx } from '@milkdown/kit/core';
import { toggleEmphasisCommand, toggleStrongCommand, turnIntoTextCommand, wrapInHeadingCommand } from '@milkdown/kit/preset/commonmark';
import type { EditorView, NodeViewConstructor } from '@milkdown/kit/prose/view';
import { callCommand } from '@milkdown/kit/utils';
import { plainMarkdown } from './notes';

export const RICH_PLACEHOLDER = '「/」でブロックや見出しを挿入 ・ テキストを選択 or 右クリックで書式変更';

export type RichCommand = 'h1' | 'h2' | 'h3' | 'paragraph' | 'bold' | 'italic';

export interface RichEditor {
  run(command: RichCommand): void;
  selection(): string;
  destroy(): void;
}

// A list item's view, when it is made, puts back the selection it saw then one frame
// later. Typed fast (Enter, then the next keys within that frame), the caret has moved
// on by then and is sent back, so the later keys land before the earlier ones. Its
// put-back is let through only while the selection is still the one it saw.
function keepCaretInNewListItems(view: EditorView): void {
  const make = view.props.nodeViews?.list_item;
  if (!make) return;
  const guarded: NodeViewConstructor = (node, inner, getPos, decorations, innerDecorations) => {
    const seen = inner.state.selection;
    const frame = window.requestAnimationFrame;
    window.requestAnimationFrame = (callback) => frame((time) => inner.state.selection.eq(seen) && callback(time));
    try {
      return make(node, inner, getPos, decorations, innerDecorations);
    } finally {
      window.requestAnimationFrame = frame;
    }
  };
  view.setProps({ nodeViews: { ...view.props.nodeViews, list_item: guarded } });
}

export async function createRichEditor(root: HTMLElement, markdown: string, onChange: (markdown: string) => void): Promise<RichEditor> {
  const crepe = new Crepe({
    root,
    defaultValue: markdown,
    featureConfigs: { [Crepe.Feature.Placeholder]: { text: RICH_PLACEHOLDER, mode: 'block' } },
  });
  crepe.on((listener) => {
    listener.markdownUpdated((_ctx, next, prev) => {
      if (next !== prev) onChange(plainMarkdown(next));
    });
  });
  await crepe.create();
  crepe.editor.action((ctx) => keepCaretInNewListItems(ctx.get(editorViewCtx)));
  const run = (command: RichCommand) => {
    switch (command) {
      case 'h1':
      case 'h2':
      case 'h3':
        return crepe.editor.action(callCommand(wrapInHeadingCommand.key, Number(command.slice(1))));
      case 'paragraph':
        return crepe.editor.action(callCommand(turnIntoTextCommand.key));
      case 'bold':
        return crepe.editor.action(callCommand(toggleStrongCommand.key));
      case 'italic':
        return crepe.editor.action(callCommand(toggleEmphasisCommand.key));
    }
  };
  return {
    run,
    selection: () =>
      crepe.editor.action((ctx) => {
        const { state } = ctx.get(editorViewCtx);
        return state.doc.textBetween(state.selection.from, state.selection.to, '\n');
      }),
    destroy: () => void crepe.destroy(),
  };
}
