// The unsent texts of the request field and the drawer's composer, kept per session
// in local storage; an empty draft removes its key.

import { useState } from 'react';
import { readKey, removeKey, writeKey } from '../../../lib/storage';

export const freeInputDraftKey = (sessionId: string) => `korvane:draft:freeinput:${sessionId}`;
export const composerDraftKey = (sessionId: string) => `korvane:draft:assistant:${sessionId}`;

export function saveDraft(key: string, text: string): void {
  if (text === '') removeKey(key);
  else writeKey(key, text);
}

export function useDraft(key: string): [string, (text: string) => void] {
  const [text, setText] = useState(() => readKey(key) ?? '');
  const [shownKey, setShownKey] = useState(key);
  if (shownKey !== key) {
    setShownKey(key);
    setText(readKey(key) ?? '');
  }
  return [
    text,
    (next: string) => {
      setText(next);
      saveDraft(key, next);
    },
  ];
}
