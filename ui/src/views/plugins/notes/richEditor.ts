// The rich-text editor of a note tab, loaded on demand: a block editor that reads and
// writes the note's Markdown (blocks, the "/" insertion menu, the selection toolbar,
// tables, math, pictures).

import { Crepe } from '@milkdown/crepe';
import '@milkdown/crepe/theme/common/style.css';
import { editorViewCtx } from '@milkdown/kit/core';
import { toggleEmphasisCommand, toggleStrongCommand, turnIntoTextCommand, wrapInHeadingCommand } from '@milkdown/kit/preset/commonmark';
import { callCommand } from '@milkdown/kit/utils';
import { plainMarkdown } from './notes';

export const RICH_PLACEHOLDER = '「/」でブロックや見出しを挿入 ・ テキストを選択 or 右クリックで書式変更';

export type RichCommand = 'h1' | 'h2' | 'h3' | 'paragraph' | 'bold' | 'italic';

export interface RichEditor {
  run(command: RichCommand): void;
  selection(): string;
  destroy(): void;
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
