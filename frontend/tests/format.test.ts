import { describe, expect, it } from 'vitest';
import { formatBytes, installPathExample, plural, roundPct, shortWebsite, webLink } from '../src/lib/format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [2.5 * 1024 ** 3, '2.5 GB'],
    [1024 ** 4, '1.0 TB'],
    [1024 ** 5, '1024.0 TB'],
  ])('%d bytes reads %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('progress percentage', () => {
  it.each([
    [0, 0],
    [49.4, 49],
    [49.5, 50],
    [99.5, 100],
    [100, 100],
  ])('%d%% shows as %d', (pct, shown) => {
    expect(roundPct(pct)).toBe(shown);
  });
});

describe('website shown in the realm hero', () => {
  it.each([
    ['https://taldrove.example', 'taldrove.example'],
    ['http://taldrove.example/', 'taldrove.example/'],
    ['https://taldrove.example/path?x=1', 'taldrove.example/path?x=1'],
    ['HTTPS://taldrove.example', 'HTTPS://taldrove.example'],
    ['https://http://odd', 'http://odd'],
    ['taldrove.example', 'taldrove.example'],
  ])('%s shows as %s', (url, shown) => {
    expect(shortWebsite(url)).toBe(shown);
  });
});

it('says "file" only for exactly one', () => {
  expect([0, 1, 2].map((n) => plural(n, 'file'))).toEqual(['0 files', '1 file', '2 files']);
});

describe('links from the realm', () => {
  it.each([
    ['https://realm.test/news/1', 'https://realm.test/news/1'],
    ['http://realm.test', 'http://realm.test'],
    ['HTTPS://REALM.TEST/a', 'HTTPS://REALM.TEST/a'],
    ['  https://realm.test/padded ', 'https://realm.test/padded'],
    ['javascript:alert(document.cookie)', null],
    [' JavaScript:alert(1)', null],
    ['java\tscript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<script>alert(1)</script>', null],
    ['app://localhost/index.html', null],
    ['/news/1', null],
    ['realm.test/news', null],
    ['', null],
  ])('%j may be a link: %j', (url, href) => {
    expect(webLink(url)).toBe(href);
  });
});

describe('example path in the manual field', () => {
  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', '/home/player/Games/WoW 3.3.5a'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/156.0 Safari/537.36', '/home/player/Games/WoW 3.3.5a'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/140.0', 'C:\\WoW 3.3.5a'],
  ])('%s → %s', (ua, example) => {
    expect(installPathExample(ua)).toBe(example);
  });
});
