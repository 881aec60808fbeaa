// The growing text field of the assistant: Enter sends, Shift+Enter breaks the line,
// and Enter that confirms an input method's composition (or comes right after one)
// sends nothing.

import { forwardRef, useEffect, useImperativeHandle, useRef, type KeyboardEvent } from 'react';

export const COMPOSITION_GRACE_MS = 80;

interface Props {
  value: string;
  onChange: (text: string) => void;
  onSend: () => void;
  placeholder: string;
  maxHeight: number;
  disabled?: boolean;
  className?: string;
  label?: string;
}

// Whether an Enter press belongs to an input method rather than to the field.
export function composingEnter(e: { isComposing?: boolean; keyCode?: number }, lastCompositionEnd: number, now: number): boolean {
  return !!e.isComposing || e.keyCode === 229 || now - lastCompositionEnd < COMPOSITION_GRACE_MS;
}

export const ChatTextArea = forwardRef<HTMLTextAreaElement, Props>(function ChatTextArea(
  { value, onChange, onSend, placeholder, maxHeight, disabled, className, label },
  ref,
) {
  const field = useRef<HTMLTextAreaElement>(null);
  const compositionEnd = useRef(0);
  useImperativeHandle(ref, () => field.current!);
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(maxHeight, el.scrollHeight)}px`;
    el.style.overflowY = el.scrollHeight > maxHeight ? 'auto' : 'hidden';
  }, [value, maxHeight]);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    if (composingEnter(e.nativeEvent, compositionEnd.current, Date.now())) return;
    e.preventDefault();
    onSend();
  };
  return (
    <textarea
      ref={field}
      className={`input chat-textarea${className ? ` ${className}` : ''}`}
      rows={1}
      value={value}
      placeholder={placeholder}
      aria-label={label ?? placeholder}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={onKeyDown}
      onCompositionEnd={() => (compositionEnd.current = Date.now())}
    />
  );
});
