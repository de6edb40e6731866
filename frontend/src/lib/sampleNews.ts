// Shown while the realm publishes no news of its own, so a new realm's
// launcher does not open on an empty page. The links point into the reserved
// .invalid domain on purpose: they can never reach anyone's real site.
import type { NewsItem } from './bridge';

const article = (slug: string) => `https://news.taldrove.invalid/articles/${slug}`;

export const SAMPLE_NEWS: readonly NewsItem[] = [
  {
    title: 'Patch 3.3.5a — Fall of the Lich King',
    date: '2026-05-12',
    category: 'patch',
    url: article('fall-of-the-lich-king'),
    body: 'The Frozen Throne awaits. Icecrown Citadel opens all four wings this week, and the Ashen Verdict has set up its quartermaster at the foot of the citadel.\nBring frost resistance and a steady healer.',
  },
  {
    title: "Hallow's End returns to Azeroth",
    date: '2026-05-08',
    category: 'event',
    url: article('hallows-end'),
    body: "The Headless Horseman rides again over Scarlet Monastery. Candy buckets are filled in every inn from Goldshire to Dalaran, and the Forsaken's wickerman burns each night outside the Undercity.",
  },
  {
    title: 'Realm restart Thursday 04:00 server time',
    date: '2026-05-05',
    category: 'news',
    url: '',
    body: 'The realm goes down for about twenty minutes for hardware maintenance. Log out somewhere safe: the Argent Tournament grounds are not.',
  },
  {
    title: 'Cross-faction battlegrounds — beta opt-in',
    date: '2026-04-29',
    category: 'news',
    url: article('cross-faction-battlegrounds'),
    body: 'Queues at night have grown long, so Alliance and Horde may now fight beside each other in Warsong Gulch and Arathi Basin. Speak to any battlemaster to join the trial; your faction stays yours everywhere else.',
  },
  {
    title: 'Hotfix — Ruby Sanctum trash respawn',
    date: '2026-04-24',
    category: 'patch',
    url: '',
    body: 'The Sanctum guardians no longer return while Halion is engaged. Raids that lost a wipe to the respawn may ask a game master for a lockout reset.',
  },
  {
    title: 'Noblegarden — eggs hidden across the realm',
    date: '2026-04-19',
    category: 'event',
    url: article('noblegarden'),
    body: 'Brightly coloured eggs have turned up outside every starting town. Collect chocolate, trade it for a spring robe, and keep an eye out for the rare rabbit costume.',
  },
  {
    title: 'Arena Season 8 concludes — Wrathful gear unlocked',
    date: '2026-04-14',
    category: 'news',
    url: article('arena-season-8'),
    body: 'The gates of the Ring of Valor close on Season 8. Titles are granted at the next restart, and Wrathful Gladiator pieces can now be bought for honor by anyone with the rating requirement behind them.',
  },
  {
    title: "Lorewalker chronicle — The Lich King's Final Hours",
    date: '2026-04-08',
    category: 'lore',
    url: article('the-lich-kings-final-hours'),
    body: 'A retelling of the last stand atop the Frozen Throne: how Tirion broke Frostmourne, and why a crown still must be worn for the Scourge to stay leashed.',
  },
  {
    title: 'Anti-cheat sweep — 412 accounts actioned',
    date: '2026-04-02',
    category: 'news',
    url: '',
    body: 'Speed and teleport hacks were caught across Northrend this month. Gold and items gained by the banned accounts have been removed from the economy.',
  },
  {
    title: 'Mid-Summer Fire Festival — early calendar notice',
    date: '2026-03-28',
    category: 'event',
    url: '',
    body: 'The bonfires are being stacked early this year. Flame wardens in every capital will be handing out quests from the first day of summer.',
  },
];
