export function installShortcuts(): () => void {
  return () => {};
}
