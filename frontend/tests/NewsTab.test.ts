import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import NewsTab from '../src/components/tabs/NewsTab.svelte';
import type { NewsItem } from '../src/lib/bridge';
import { categoryColor, meansNoFeed } from '../src/lib/news';
import { SAMPLE_NEWS } from '../src/lib/sampleNews';
import { resetStores, selectedServerId } from '../src/lib/stores';
import { deferred, installMockBridge, settle, type MockBridge } from './mockBridge';

it.each([
  ['news feed returned 404', true],
  ['HTTP 404: Not Found', true],
  ['status 404', true],
  ['feed NOT FOUND on server', true],
  ['Not found', true],
  ['dial tcp 127.0.0.1:8080: connect: connection refused', false],
  ['status 4040', false],
  ['error1404x', false],
  ['status 500: internal error', false],
])('%j means no feed: %s', (text, noFeed) => {
  expect(meansNoFeed(text)).toBe(noFeed);
});

it.each([
  ['patch', '--accent'],
  ['PATCH', '--accent'],
  ['Event', '--c-green-400'],
  ['news', '--fg-soft'],
  ['Lore', '--c-amber-400'],
  ['maintenance', '--fg-mute'],
])('category %s is coloured %s', (category, token) => {
  expect(categoryColor(category)).toBe(token);
});

it('the sample list is ten items, newest first, links only under .invalid', () => {
  expect(SAMPLE_NEWS).toHaveLength(10);
  const dates = SAMPLE_NEWS.map((n) => n.date);
  expect([...dates].sort().reverse()).toEqual(dates);
  const links = SAMPLE_NEWS.filter((n) => n.url);
  expect(links).toHaveLength(6);
  for (const n of links) expect(new URL(n.url!).hostname.endsWith('.invalid')).toBe(true);
});

describe('NewsTab', () => {
  let bridge: MockBridge;
  let feed: () => unknown;
  beforeEach(() => {
    resetStores();
    feed = () => null;
    bridge = installMockBridge({ FetchNews: () => feed() });
  });
  afterEach(() => cleanup());

  const item = (title: string, extra: Partial<NewsItem> = {}): NewsItem => ({
    title,
    date: '2026-05-12',
    body: `${title} body`,
    ...extra,
  });

  it('shows a feed: featured first, the rest in the grid, in feed order', async () => {
    feed = () => [
      item('First', { category: 'PATCH', url: 'https://realm.test/a', body: 'Line one\nLine two' }),
      item('Second', { date: '' }),
      item('Third', { date: 'next Tuesday', category: 'lore', url: 'https://realm.test/c' }),
    ];
    selectedServerId.set('realm-a');
    render(NewsTab);
    await waitFor(() => {
      expect(bridge.callsOf('FetchNews')).toEqual([['realm-a']]);
      expect(screen.queryByText('Sample data — no live feed configured.')).toBeNull();
    });
    const articles = screen.getAllByRole('article');
    expect(articles.map((a) => a.querySelector('h3')!.textContent)).toEqual(['First', 'Second', 'Third']);

    const [first, second, third] = articles;
    expect(first.textContent).toContain('Featured');
    expect(first.textContent).toContain('PATCH');
    expect(first.querySelector('.body')!.textContent).toBe('Line one\nLine two');
    const full = first.querySelector('a')!;
    expect(full.textContent).toContain('Read the full article');
    expect(full.rel).toBe('noopener noreferrer');
    expect(full.target).toBe('_blank');

    // No url: no link; no category: no pill; an empty date stays empty.
    expect(second.querySelector('a')).toBeNull();
    expect(second.querySelector('.pill')).toBeNull();
    expect(second.querySelector('.date')!.textContent).toBe('');
    expect(third.querySelector('.date')!.textContent).toBe('next Tuesday');
    expect(third.querySelector('a')!.textContent).toContain('Read more');
    expect(third.querySelector('a')!.rel).toBe('noopener noreferrer');
  });

  it('only http and https addresses become links; any other address is shown as text', async () => {
    feed = () => [
      item('Featured trap', { url: 'javascript:alert(document.cookie)' }),
      item('Local file', { url: 'file:///etc/passwd' }),
      item('Web page', { url: 'https://realm.test/ok' }),
      item('Sneaky', { url: ' JavaScript:alert(1)' }),
    ];
    selectedServerId.set('realm-a');
    render(NewsTab);
    await waitFor(() => {
      const links = [...document.querySelectorAll('a')].map((a) => a.getAttribute('href'));
      expect(links).toEqual(['https://realm.test/ok']);
    });
    const [featured, local, , sneaky] = screen.getAllByRole('article');
    expect(featured.querySelector('.address')?.textContent).toBe('javascript:alert(document.cookie)');
    expect(local.querySelector('.address')?.textContent).toBe('file:///etc/passwd');
    expect(sneaky.querySelector('.address')?.textContent).toBe(' JavaScript:alert(1)');
  });

  it('a single item is featured with no grid', async () => {
    feed = () => [item('Only')];
    selectedServerId.set('realm-a');
    render(NewsTab);
    await waitFor(() => {
      expect(screen.getAllByRole('article')).toHaveLength(1);
      expect(document.querySelector('.grid')).toBeNull();
    });
  });

  it.each([
    { why: 'no feed (none)', answer: () => null, error: null },
    { why: 'an empty feed', answer: () => [], error: null },
    {
      why: 'a 404',
      answer: () => {
        throw 'news feed: HTTP 404';
      },
      error: null,
    },
    {
      why: 'a refused connection',
      answer: () => {
        throw 'dial tcp: connection refused';
      },
      error: 'dial tcp: connection refused',
    },
  ])('$why', async ({ answer, error }) => {
    feed = answer;
    selectedServerId.set('realm-a');
    render(NewsTab);
    await waitFor(() => {
      if (error === null) {
        expect(screen.getByText('Sample data — no live feed configured.')).toBeTruthy();
        expect(screen.getAllByRole('article')).toHaveLength(10);
        expect(screen.queryByText('The ravens return with ill tidings:')).toBeNull();
      } else {
        expect(screen.getByText('The ravens return with ill tidings:')).toBeTruthy();
        expect(document.querySelector('pre')!.textContent).toBe(error);
        expect(screen.queryAllByRole('article')).toHaveLength(0);
        expect(screen.queryByText('Sample data — no live feed configured.')).toBeNull();
      }
    });
  });

  it('a realm change clears the old news at once and disables refresh while loading; refresh retries', async () => {
    feed = () => [item('Realm A news')];
    selectedServerId.set('realm-a');
    render(NewsTab);
    await waitFor(() => expect(screen.getByText('Realm A news')).toBeTruthy());

    const pending = deferred<NewsItem[]>();
    feed = () => pending.promise;
    selectedServerId.set('realm-b');
    await waitFor(() => {
      expect(screen.getByText('Consulting the seers…')).toBeTruthy();
      expect(screen.queryByText('Realm A news')).toBeNull();
      expect(screen.queryByText('Sample data — no live feed configured.')).toBeNull();
    });
    const refresh = screen.getByRole('button', { name: 'Refresh news' }) as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    expect(refresh.title).toBe('Refresh');
    pending.reject('status 503');
    await waitFor(() => expect(document.querySelector('pre')!.textContent).toBe('status 503'));

    feed = () => [item('Realm B news')];
    await fireEvent.click(refresh);
    await waitFor(() => {
      expect(screen.getByText('Realm B news')).toBeTruthy();
      expect(bridge.callsOf('FetchNews')).toEqual([['realm-a'], ['realm-b'], ['realm-b']]);
    });
  });

  it('nothing is fetched while no realm is selected', async () => {
    render(NewsTab);
    await settle();
    expect(bridge.callsOf('FetchNews')).toEqual([]);
  });
});
