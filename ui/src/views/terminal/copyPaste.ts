// Copy and paste in a terminal: the widget's key handler (which also hands the office
// its navigation keys), the middle button's primary selection, and the log of copy
// operations that diagnoses a copy that did nothing.

import { readClipboardText } from '../../bridge/commands/app';
import { writeTextFile } from '../../bridge/commands/workspace';
import { homeDir, writeClipboardText } from '../../bridge/shell';
import { CopyLog } from '../../lib/copyLog';
import { showAlert } from '../common/dialogs';
import { classifyKey, isAppModifier } from './keys';
import type { Widget } from './widget';

// Diagnostics of copy operations, kept under the user's own folder.
export const copyLog = new CopyLog(async (text) => {
  const home = await homeDir();
  await writeTextFile(`${home}/korvane/copy-debug.log`, text);
});

function describe(el: Element | null): string {
  if (!el) return 'null';
  return [el.tagName.toLowerCase(), ...Array.from(el.classList).slice(0, 2)].join('.');
}

async function copySelection(text: string): Promise<void> {
  await writeClipboardText(text).then(
    () => copyLog.add('⌘C: plugin writeText OK'),
    (error) => copyLog.add(`⌘C: plugin writeText FAILED: ${error}`),
  );
  await Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .then(
      () => copyLog.add('⌘C: navigator writeText OK'),
      (error) => copyLog.add(`⌘C: navigator writeText FAILED: ${error}`),
    );
}

// The middle button pastes the primary selection, not the clipboard. The web view's own
// middle-click paste into the widget's text area is kept out, and a program that asked
// for the mouse gets the click unless Shift is held.
export function pasteOnMiddleClick(wrapper: HTMLElement, widget: Widget): void {
  const ours = (e: MouseEvent) => e.button === 1 && (widget.modes.mouseTrackingMode === 'none' || e.shiftKey);
  wrapper.addEventListener(
    'mousedown',
    (e) => {
      if (!ours(e)) return;
      e.preventDefault();
      e.stopPropagation();
      readClipboardText('primary')
        .then((text) => text && widget.paste(text))
        .catch((error) => copyLog.add(`primary paste FAILED: ${error}`));
    },
    true,
  );
  for (const type of ['mouseup', 'auxclick'] as const) {
    wrapper.addEventListener(
      type,
      (e) => {
        if (!ours(e)) return;
        e.preventDefault();
        e.stopPropagation();
      },
      true,
    );
  }
}

export function keyHandler(widget: Widget) {
  return (e: KeyboardEvent): boolean => {
    const officeOpen = document.querySelector('.vo-overlay') !== null;
    if (e.type === 'keydown' && isAppModifier(e)) {
      copyLog.add(`key=${e.key} hasSelection=${widget.hasSelection()} len=${widget.getSelection().length}`);
    }
    switch (classifyKey(e, widget.hasSelection(), officeOpen)) {
      case 'office-navigate':
        e.preventDefault();
        e.stopPropagation();
        if (!(e as unknown as { __korvaneOfficeHandled?: boolean }).__korvaneOfficeHandled) {
          window.dispatchEvent(new CustomEvent('korvane:office-navigate', { detail: { key: e.key } }));
        }
        return false;
      case 'copy':
        e.preventDefault();
        void copySelection(widget.getSelection());
        return false;
      case 'paste':
        e.preventDefault();
        void readClipboardText()
          .then((text) => text && widget.paste(text))
          .catch((error) => {
            copyLog.add(`paste FAILED: ${error}`);
            // A refused paste (too large, an owner that never answered) says why rather than doing nothing.
            void showAlert(`貼り付けできませんでした: ${error instanceof Error ? error.message : String(error)}`);
          });
        return false;
      default:
        return true;
    }
  };
}

// Logs the page's copy keys, copy events and unhandled rejections until the returned
// function is called.
export function installCopyDiagnostics(): () => void {
  copyLog.add('copy-debug installed');
  const onKey = (e: KeyboardEvent) => {
    if (!isAppModifier(e) && e.key.toLowerCase() !== 'c') return;
    copyLog.add(
      `keydown key=${e.key} cmd=${isAppModifier(e)} ctrl=${e.ctrlKey} alt=${e.altKey} prevented=${e.defaultPrevented} target=${describe(e.target as Element)} active=${describe(document.activeElement)}`,
    );
  };
  const onCopy = () => copyLog.add('copy event');
  const onRejection = (e: PromiseRejectionEvent) => copyLog.add(`unhandledrejection: ${e.reason}`);
  window.addEventListener('keydown', onKey, true);
  document.addEventListener('copy', onCopy);
  window.addEventListener('unhandledrejection', onRejection);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    document.removeEventListener('copy', onCopy);
    window.removeEventListener('unhandledrejection', onRejection);
  };
}
