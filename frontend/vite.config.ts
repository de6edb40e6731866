import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';

export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  base: '/',
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    // The shells serve the page from memory; inlining small images would only
    // hide them from the asset set the shells expect.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
    // Well above the 5 s that waitFor/findBy may wait (tests/setup.ts): a
    // test whose wait is slow on a loaded machine fails on what it waited
    // for, never on the runner's clock.
    testTimeout: 30_000,
  },
});
