// The page's own alert, confirm and prompt, drawn as the interface's Modal. The shell
// layer's script routes the page's dialog calls here; failures of user actions come
// here too.

import { useEffect, useRef, useState } from 'react';
import { createStore, useStore } from 'zustand';
import { Button } from './Button';
import { Modal } from './Modal';

export type DialogKind = 'alert' | 'confirm' | 'prompt' | 'choice';

// One answer of a choice dialog; the first is the default.
export interface DialogChoice {
  value: string;
  label: string;
}

interface Pending {
  kind: DialogKind;
  message: string;
  value: string;
  choices: DialogChoice[];
  resolve: (answer: boolean | string | null) => void;
}

const queue = createStore<{ items: Pending[] }>(() => ({ items: [] }));

function ask(kind: DialogKind, message: string, value = '', choices: DialogChoice[] = []): Promise<boolean | string | null> {
  return new Promise((resolve) => queue.setState((s) => ({ items: [...s.items, { kind, message, value, choices, resolve }] })));
}

// The messages of the dialogs waiting to be answered, oldest first.
export const pendingDialogs = () => queue.getState().items.map((i) => ({ kind: i.kind, message: i.message }));

export const showAlert = (message: string) => ask('alert', message).then(() => undefined);
export const showConfirm = (message: string) => ask('confirm', message).then((a) => a === true);
export const showPrompt = (message: string, value = '') => ask('prompt', message, value).then((a) => (typeof a === 'string' ? a : null));
// The value of the chosen answer, or null when the dialog was cancelled.
export const showChoice = (message: string, choices: DialogChoice[]) =>
  ask('choice', message, '', choices).then((a) => (typeof a === 'string' ? a : null));

// One call for a script outside React: the kind, the message and the default value.
export function pageDialog(kind: Exclude<DialogKind, 'choice'>, message: unknown, value?: unknown): Promise<boolean | string | null | undefined> {
  const text = message === undefined ? '' : String(message);
  if (kind === 'alert') return showAlert(text);
  if (kind === 'confirm') return showConfirm(text);
  return showPrompt(text, value === undefined || value === null ? '' : String(value));
}

// The shell's script calls the page's dialogs through this name.
export function installPageDialogs(): () => void {
  const target = window as unknown as { __KORVANE_DIALOG__?: typeof pageDialog };
  target.__KORVANE_DIALOG__ = pageDialog;
  return () => {
    if (target.__KORVANE_DIALOG__ === pageDialog) delete target.__KORVANE_DIALOG__;
  };
}

function answer(item: Pending, value: boolean | string | null): void {
  queue.setState((s) => ({ items: s.items.filter((i) => i !== item) }));
  item.resolve(value);
}

export function PageDialogs() {
  const item = useStore(queue, (s) => s.items[0]);
  const [value, setValue] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    setValue(item?.value ?? '');
    if (item?.kind === 'prompt') requestAnimationFrame(() => field.current?.select());
  }, [item]);
  if (!item) return null;
  const cancel = () => answer(item, item.kind === 'confirm' ? false : null);
  const ok = () => answer(item, item.kind === 'prompt' ? value : true);
  return (
    <Modal
      open
      onClose={cancel}
      label={item.kind === 'alert' ? 'お知らせ' : '確認'}
      className="page-dialog"
      footer={
        item.kind === 'choice' ? (
          <>
            <Button onClick={cancel}>キャンセル</Button>
            {item.choices.map((c, i) => (
              <Button key={c.value} variant={i === 0 ? 'primary' : undefined} autoFocus={i === 0} onClick={() => answer(item, c.value)}>
                {c.label}
              </Button>
            ))}
          </>
        ) : (
          <>
            {item.kind !== 'alert' && <Button onClick={cancel}>キャンセル</Button>}
            <Button variant="primary" autoFocus={item.kind !== 'prompt'} onClick={ok}>
              OK
            </Button>
          </>
        )
      }
    >
      <p className="page-dialog-text">{item.message}</p>
      {item.kind === 'prompt' && (
        <input
          ref={field}
          className="input"
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              ok();
            }
          }}
        />
      )}
    </Modal>
  );
}
