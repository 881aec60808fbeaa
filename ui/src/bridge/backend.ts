// The interface's one way to the back end: a wrapper per command, grouped by the
// subsystem that serves it, the wrapped event subscriptions and the byte channel of
// session_attach. Inside the desktop shell every call is invoked by name; outside it a
// few are served by the phone bridge, some give fixed empty values and the rest fail.

export { isDesktopShell } from './fallbacks';
export * from './types';
export * from './events';
export * from './commands/sessions';
export * from './commands/toolhost';
export * from './commands/app';
export * from './commands/desktop';
export * from './commands/records';
export * from './commands/phone';
export * from './commands/workspace';
export * from './commands/browser';
