// Hooks that the plugin page's parts share.

import { useEffect, useRef } from 'react';
import { useStore } from 'zustand';
import { sessionStore } from '../../stores/sessionStore';

// A session's plugin view setting, kept in the store and saved with the snapshot.
export function usePluginUi<T>(sessionId: string, key: string, fallback: T): [T, (value: T) => void] {
  const stored = useStore(sessionStore, (s) => s.pluginUi[sessionId]?.[key]);
  const set = (value: T) => sessionStore.getState().setPluginUi(sessionId, { [key]: value });
  return [stored === undefined ? fallback : (stored as T), set];
}

// Tab cycling and tab links reach only mounted pages; the host keeps them here.
export function useWindowEvent<T>(name: string, handler: (detail: T) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    const listener = (e: Event) => ref.current((e as CustomEvent<T>).detail);
    window.addEventListener(name, listener);
    return () => window.removeEventListener(name, listener);
  }, [name]);
}
