import { configure } from '@testing-library/svelte';

// jsdom lacks a few browser pieces the components touch.
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};

// waitFor/findBy give up after this long. The default second is short on a
// shared machine that is building beside the tests; a page that is right
// answers at once either way.
configure({ asyncUtilTimeout: 5000 });
