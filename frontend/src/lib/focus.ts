// Keyboard focus that stays with the work. When the focused control inside a
// region is disabled or removed (Install becomes a progress bar, Cancel goes
// away when the run ends) the browser drops focus to <body>, and a keyboard
// player is lost. This action puts it on the control the region names instead.

/** The control that carries the region's work now, or null when it has none. */
export type FocusPick = () => HTMLElement | null | undefined;

function usable(el: Element | null): boolean {
  if (!(el instanceof HTMLElement) || el === document.body || !el.isConnected) return false;
  return !(el as HTMLButtonElement).disabled;
}

export function keepFocus(node: HTMLElement, pick: FocusPick) {
  let current = pick;
  // The region holds focus from a focus inside it until focus or a pointer press goes elsewhere.
  let owned = node.contains(document.activeElement);
  let queued = false;

  const onFocusIn = () => (owned = true);
  const onFocusOut = (e: FocusEvent) => {
    const to = e.relatedTarget;
    if (to instanceof Node && !node.contains(to)) owned = false;
  };
  const onPointerDown = (e: Event) => {
    if (!(e.target instanceof Node) || !node.contains(e.target)) owned = false;
  };

  function check() {
    queued = false;
    if (!owned) return;
    const active = document.activeElement;
    if (usable(active)) {
      if (!node.contains(active)) owned = false;
      return;
    }
    const target = current();
    if (target && usable(target)) target.focus();
  }

  const observer = new MutationObserver(() => {
    if (queued) return;
    queued = true;
    queueMicrotask(check);
  });
  observer.observe(node, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden'] });
  node.addEventListener('focusin', onFocusIn);
  node.addEventListener('focusout', onFocusOut);
  document.addEventListener('pointerdown', onPointerDown, true);

  return {
    update(next: FocusPick) {
      current = next;
    },
    destroy() {
      observer.disconnect();
      node.removeEventListener('focusin', onFocusIn);
      node.removeEventListener('focusout', onFocusOut);
      document.removeEventListener('pointerdown', onPointerDown, true);
    },
  };
}

/** The first of the candidates that can take focus now. */
export function firstUsable(...candidates: (HTMLElement | null | undefined)[]): HTMLElement | null {
  return candidates.find((c): c is HTMLElement => !!c && usable(c)) ?? null;
}
