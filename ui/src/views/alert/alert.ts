// The page's alert for a failed user action: the action, a blank line, the error.
export function alertFailure(action: string, error: unknown): void {
  window.alert(`${action}\n\n${error instanceof Error ? error.message : String(error)}`);
}
