// Lint rules for the page. Layout is Prettier's business, so the rules that
// would argue with it are switched off by eslint-config-prettier at the end.
// The shells' bridge bootstrap (src/shell/bridge/launcher-bridge.js) runs in
// the same page and is held to the same rules (npm run lint:bridge).
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import prettier from 'eslint-config-prettier';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';

export default defineConfig(
  // Built and test-run output, as in .gitignore.
  { ignores: ['dist/', 'test-artifacts/', 'test-results/', 'playwright-report/'] },
  js.configs.recommended,
  ts.configs.recommended,
  svelte.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: ts.parser } },
  },
  {
    // The browser-test harness and the build configuration run in Node.
    files: ['e2e/**', '*.config.{js,ts}'],
    languageOptions: { globals: { ...globals.node } },
  },
  svelte.configs.prettier,
  prettier,
);
