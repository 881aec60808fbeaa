// The embedded browser view, the dev preview and Chrome.

import { invoke } from '../shell';
import type { Bounds } from '../types';

export const browserOpen = (url: string, bounds: Bounds) => invoke('browser_open', { url, bounds });
export const browserSetBounds = (bounds: Bounds) => invoke('browser_set_bounds', { bounds });
export const browserNavigate = (url: string) => invoke('browser_navigate', { url });
export const browserBack = () => invoke('browser_back');
export const browserForward = () => invoke('browser_forward');
export const browserReload = () => invoke('browser_reload');
export const browserClose = () => invoke('browser_close');
export const browserHide = () => invoke('browser_hide');
export const browserShow = (bounds: Bounds) => invoke('browser_show', { bounds });
export const browserSnapshot = (bounds: Bounds, dpr: number) => invoke('browser_snapshot', { bounds, dpr });
export const devviewOpen = (url: string, bounds: Bounds) => invoke('devview_open', { url, bounds });
export const devviewSetBounds = (bounds: Bounds) => invoke('devview_set_bounds', { bounds });
export const devviewNavigate = (url: string) => invoke('devview_navigate', { url });
export const devviewHide = () => invoke('devview_hide');
export const devviewDestroy = () => invoke('devview_destroy');
export const devviewReload = () => invoke('devview_reload');
export const devviewSetPicker = (enabled: boolean) => invoke('devview_set_picker', { enabled });
export const focusChrome = (preferUrlPrefix: string | null) => invoke('focus_chrome', { preferUrlPrefix });
export const activateChromeTab = (windowTitle: string, tabIndex: number) =>
  invoke('activate_chrome_tab', { windowTitle, tabIndex });
export const activateChromeTabByUrl = (windowTitle: string, url: string) =>
  invoke('activate_chrome_tab_by_url', { windowTitle, url });
export const chromeActiveTab = () => invoke('chrome_active_tab');
export const listChromeWindows = () => invoke('list_chrome_windows');
export const captureChromeWindow = (windowId?: number | null) =>
  invoke('capture_chrome_window', { windowId: windowId ?? null });
export const cdpCaptureTab = (tabId: string) => invoke('cdp_capture_tab', { tabId });
