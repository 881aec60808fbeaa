// What the interface root keeps for the life of the page besides the session store.

import { createStore } from 'zustand/vanilla';
import type { UpdaterStatus } from '../updater/updater';

export interface FollowCountdown {
  id: string;
  label: string;
  from: string;
  delay: number;
}

export interface RootFields {
  isDev: boolean;
  appVersion: string;
  socketConflict: string | null;
  updaterOpen: boolean;
  updaterState: UpdaterStatus;
  lastUpdateCheckAt: number;
  windowFocused: boolean;
  followCountdown: FollowCountdown | null;
  pickerOpen: boolean;
  dupOpen: boolean;
  restored: boolean;
}

export const rootState = createStore<RootFields>()(() => ({
  isDev: false,
  appVersion: '',
  socketConflict: null,
  updaterOpen: false,
  updaterState: { status: 'idle' },
  lastUpdateCheckAt: 0,
  windowFocused: true,
  followCountdown: null,
  pickerOpen: false,
  dupOpen: false,
  restored: false,
}));
