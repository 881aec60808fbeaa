// The embedded browser view, the dev preview and Chrome.

import { invoke } from '../shell';
import type { Bounds } from '../types';

export const browserOpen = (url: string, bounds: Bounds) => invoke<void>('browser_open', { url, bounds });
export const browserSetBounds = (bounds: Bounds) => invoke<void>('browser_set_bounds', { bounds });
export const browserNavigate = (url: string) => invoke<void>('browser_navigate', { url });
export const browserBack = () => invoke<void>('browser_back');
export const browserForward = () => invoke<void>('browser_forward');
export const browserReload = () => invoke<void>('browser_reload');
export const browserClose = () => invoke<void>('browser_close');
export const browserHide = () => invoke<void>('browser_hide');
export const browserShow = (bounds: Bounds) => invoke<void>('browser_show', { bounds });
export const browserSnapshot = (bounds: Bounds, dpr: number) => invoke<unknown>('browser_snapshot', { bounds, dpr });
export const devviewOpen = (url: string, bounds: Bounds) => invoke<void>('devview_open', { url, bounds });
export const devviewSetBounds = (bounds: Bounds) => invoke<void>('devview_set_bounds', { bounds });
export const devviewNavigate = (url: string) => invoke<void>('devview_navigate', { url });
export const devviewHide = () => invoke<void>('devview_hide');
export const devviewDestroy = () => invoke<void>('devview_destroy');
export const devviewReload = () => invoke<void>('devview_reload');
export const devviewSetPicker = (enabled: boolean) => invoke<void>('devview_set_picker', { enabled });
export const focusChrome = (preferUrlPrefix: string | null) => invoke<void>('focus_chrome', { preferUrlPrefix });
export const activateChromeTab = (windowTitle: string, tabIndex: number) =>
  invoke<void>('activate_chrome_tab', { windowTitle, tabIndex });
export const activateChromeTabByUrl = (windowTitle: string, url: string) =>
  invoke<void>('activate_chrome_tab_by_url', { windowTitle, url });
export const chromeActiveTab = () => invoke<unknown>('chrome_active_tab');
export const listChromeWindows = () => invoke<unknown[]>('list_chrome_windows');
export const captureChromeWindow = (windowId?: number | null) =>
  invoke<unknown>('capture_chrome_window', { windowId: windowId ?? null });
export const cdpCaptureTab = (tabId: string) => invoke<unknown>('cdp_capture_tab', { tabId });
