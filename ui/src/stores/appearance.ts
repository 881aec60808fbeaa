// Applies the appearance setting to the root element's `data-theme`; "system" follows
// the system's colour preference while it is chosen.

import { settingsStore, type Appearance } from './settingsStore';

export function effectiveScheme(appearance: Appearance, prefersDark: boolean): 'light' | 'dark' {
  return appearance === 'system' ? (prefersDark ? 'dark' : 'light') : appearance;
}

export function installAppearance(): () => void {
  const query = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const apply = () => {
    document.documentElement.dataset.theme = effectiveScheme(settingsStore.getState().appearance, !!query?.matches);
  };
  let following = false;
  const follow = (on: boolean) => {
    if (!query || on === following) return;
    following = on;
    if (on) query.addEventListener('change', apply);
    else query.removeEventListener('change', apply);
  };
  apply();
  follow(settingsStore.getState().appearance === 'system');
  const unsubscribe = settingsStore.subscribe((state, prev) => {
    if (state.appearance === prev.appearance) return;
    apply();
    follow(state.appearance === 'system');
  });
  return () => {
    unsubscribe();
    follow(false);
  };
}
