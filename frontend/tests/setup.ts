import { configure } from '@testing-library/svelte';

// jsdom lacks a few browser pieces the components touch.
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};

// waitFor/findBy give up after this long. The default second is short on a
// shared machine that is building beside the tests; a page that is right
// answers at once either way.
configure({ asyncUtilTimeout: 5000 });

// jsdom has no modal dialog. This stand-in keeps the parts the page relies
// on: open/close state, the "close" event, and Escape closing it.
if (typeof HTMLDialogElement !== 'undefined' && !HTMLDialogElement.prototype.showModal) {
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    this.setAttribute('open', '');
    // Like the browser: focus goes to the first control inside.
    queueMicrotask(() =>
      this.querySelector<HTMLElement>('button:not([disabled]), input:not([disabled]), select, [href]')?.focus(),
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !this.open) return;
      document.removeEventListener('keydown', onKey);
      this.close();
    };
    document.addEventListener('keydown', onKey);
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute('open')) return;
    this.removeAttribute('open');
    this.dispatchEvent(new Event('close'));
  };
  Object.defineProperty(HTMLDialogElement.prototype, 'open', {
    get(this: HTMLDialogElement) {
      return this.hasAttribute('open');
    },
  });
}
