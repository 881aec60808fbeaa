// The one way the interface raises a desktop notification; failures are only printed.
export { notifyNative as notifyDesktop } from '../../bridge/commands/app';
