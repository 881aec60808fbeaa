import { showAlert } from '../common/dialogs';

// The page's alert for a failed user action: the action, a blank line, the error.
export function alertFailure(action: string, error: unknown): void {
  void showAlert(`${action}\n\n${error instanceof Error ? error.message : String(error)}`);
}
