import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import { get } from 'svelte/store';
import RealmSelect from '../src/components/RealmSelect.svelte';
import { resetStores, selectedServerId, servers } from '../src/lib/stores';
import { realm, settle } from './mockBridge';

const trigger = () => screen.getByRole('button', { name: /^Realm / });
const options = () => screen.getAllByRole('option');
const focusedName = () => document.activeElement?.textContent?.trim();

async function key(el: Element, k: string) {
  const notCancelled = await fireEvent.keyDown(el, { key: k });
  await settle();
  return !notCancelled;
}

beforeEach(() => {
  resetStores();
  servers.set([realm('a', 'Alpha'), realm('b', 'Bravo'), realm('c', 'Charlie')]);
  selectedServerId.set('b');
});

describe('RealmSelect', () => {
  it('names the current realm and opens on the selected option', async () => {
    render(RealmSelect);
    expect(trigger().textContent?.trim()).toBe('Bravo');
    expect(trigger().getAttribute('aria-expanded')).toBe('false');
    await fireEvent.click(trigger());
    await waitFor(() => {
      expect(trigger().getAttribute('aria-expanded')).toBe('true');
      expect(focusedName()).toBe('Bravo');
      expect(options().map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true', 'false']);
      expect(options().map((o) => o.tabIndex)).toEqual([-1, 0, -1]);
    });
  });

  it('moves focus with wrapping arrows and Home/End without changing the selection', async () => {
    render(RealmSelect);
    expect(await key(trigger(), 'ArrowDown')).toBe(true);
    const steps: [string, string][] = [
      ['ArrowDown', 'Charlie'],
      ['ArrowDown', 'Alpha'],
      ['ArrowUp', 'Charlie'],
      ['Home', 'Alpha'],
      ['ArrowUp', 'Charlie'],
      ['End', 'Charlie'],
      ['Home', 'Alpha'],
    ];
    for (const [k, expected] of steps) {
      expect(await key(document.activeElement!, k)).toBe(true);
      expect(focusedName()).toBe(expected);
    }
    expect(get(selectedServerId)).toBe('b');
  });

  it.each(['Enter', ' '])('chooses the focused realm with %j and returns focus', async (k) => {
    render(RealmSelect);
    await key(trigger(), 'Enter');
    await key(document.activeElement!, 'ArrowDown');
    await key(document.activeElement!, k);
    expect(get(selectedServerId)).toBe('c');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(trigger());
  });

  it('Escape closes without choosing and returns focus to the trigger', async () => {
    render(RealmSelect);
    await key(trigger(), ' ');
    await key(document.activeElement!, 'ArrowDown');
    expect(await key(document.activeElement!, 'Escape')).toBe(true);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(trigger());
    expect(get(selectedServerId)).toBe('b');
  });

  it('leaves other keys alone', async () => {
    render(RealmSelect);
    expect(await key(trigger(), 'ArrowUp')).toBe(false);
    expect(screen.queryByRole('listbox')).toBeNull();
    await key(trigger(), 'ArrowDown');
    expect(await key(document.activeElement!, 'Tab')).toBe(false);
    expect(screen.getByRole('listbox')).toBeTruthy();
  });

  it('choosing the selected realm again notifies nobody', async () => {
    render(RealmSelect);
    const seen: string[] = [];
    const stop = selectedServerId.subscribe((id) => seen.push(id));
    await fireEvent.click(trigger());
    await screen.findByRole('listbox');
    await fireEvent.click(options()[1]);
    await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
    stop();
    expect(seen).toEqual(['b']);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('a press outside closes the list and leaves focus alone; a press inside does not', async () => {
    render(RealmSelect);
    const outside = document.body.appendChild(document.createElement('button'));
    await fireEvent.click(trigger());
    await screen.findByRole('listbox');
    await fireEvent.mouseDown(options()[0]);
    expect(screen.getByRole('listbox')).toBeTruthy();
    outside.focus();
    await fireEvent.mouseDown(outside);
    await waitFor(() => {
      expect(screen.queryByRole('listbox')).toBeNull();
      expect(document.activeElement).toBe(outside);
    });
    outside.remove();
  });

  it('a second click on the trigger closes the list', async () => {
    render(RealmSelect);
    await fireEvent.click(trigger());
    await screen.findByRole('listbox');
    await fireEvent.click(trigger());
    await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
  });

  it('with one realm the arrows keep focus on it', async () => {
    servers.set([realm('solo', 'Solo')]);
    selectedServerId.set('solo');
    render(RealmSelect);
    await key(trigger(), 'ArrowDown');
    for (const k of ['ArrowDown', 'ArrowUp', 'End', 'Home']) {
      await key(document.activeElement!, k);
      expect(focusedName()).toBe('Solo');
    }
  });

  it.each([
    { list: [], selected: '', text: '— No realms configured —', disabled: true },
    { list: [realm('a', 'Alpha')], selected: '', text: 'Select realm', disabled: false },
    { list: [realm('a', 'Alpha')], selected: 'gone', text: 'Select realm', disabled: false },
  ])('reads $text without a current realm', async ({ list, selected, text, disabled }) => {
    servers.set(list);
    selectedServerId.set(selected);
    render(RealmSelect);
    expect(trigger().textContent?.trim()).toBe(text);
    expect((trigger() as HTMLButtonElement).disabled).toBe(disabled);
  });

  it('without a current realm the first option is the tab stop', async () => {
    selectedServerId.set('');
    render(RealmSelect);
    await fireEvent.click(trigger());
    await waitFor(() => expect(focusedName()).toBe('Alpha'));
  });
});
