// The focused widget's cursor blinks by a class on its wrapper (see the styles): one
// timer for the page, running only while a widget has the focus. Each blink restyles
// the whole screen, so, as the desktop's own text fields do, the cursor stops blinking
// and stays shown once the user has not typed for BLINK_IDLE_MS; a key or the focus
// starts it again.

export const BLINK_MS = 500;
export const BLINK_IDLE_MS = 10_000;
let blinking: { wrapper: HTMLElement; timer: ReturnType<typeof setInterval> | null; lastInput: number } | null = null;

export function startBlink(wrapper: HTMLElement): void {
  if (blinking?.wrapper === wrapper) return;
  if (blinking) stopBlink(blinking.wrapper);
  restartBlink(wrapper, true);
}

// Shows the cursor at once; `typed` (a key or the focus) also wakes a resting blink.
function restartBlink(wrapper: HTMLElement, typed: boolean): void {
  const lastInput = typed || !blinking ? Date.now() : blinking.lastInput;
  if (blinking?.timer) clearInterval(blinking.timer);
  wrapper.classList.remove('blink-off');
  if (Date.now() - lastInput >= BLINK_IDLE_MS) {
    blinking = { wrapper, timer: null, lastInput };
    return;
  }
  const timer = setInterval(() => {
    if (document.hidden) return;
    if (blinking && Date.now() - blinking.lastInput >= BLINK_IDLE_MS) {
      clearInterval(timer);
      blinking.timer = null;
      wrapper.classList.remove('blink-off');
      return;
    }
    wrapper.classList.toggle('blink-off');
  }, BLINK_MS);
  blinking = { wrapper, timer, lastInput };
}

export function stopBlink(wrapper: HTMLElement): void {
  wrapper.classList.remove('blink-off');
  if (blinking?.wrapper !== wrapper) return;
  if (blinking.timer) clearInterval(blinking.timer);
  blinking = null;
}

// Shows the cursor at once, for the widget that has the blink only.
export function wakeBlink(wrapper: HTMLElement, typed: boolean): void {
  if (blinking?.wrapper === wrapper) restartBlink(wrapper, typed);
}
