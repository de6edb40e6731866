// Where the end-to-end runs find the demo build, the demo realm's working
// folder and their own scratch space. Everything can be set from the
// environment (tests/e2e/run.sh does), with defaults that match
// scripts/demo-build.sh and demo/realm.sh.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function demoBinDir() {
  return process.env.TALDROVE_DEMO_BIN || path.join(repoRoot, 'build', 'demo', 'bin');
}

export function demoWorkDir() {
  if (process.env.TALDROVE_DEMO_DIR) return process.env.TALDROVE_DEMO_DIR;
  const cache = process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache');
  return path.join(cache, 'taldrove-demo');
}

// The run's scratch folder: the realm's content and every launcher's private
// home live here, on one file system, so profiles get real hard links.
export function runRoot() {
  let root = process.env.TALDROVE_E2E_ROOT;
  if (!root) {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'taldrove-e2e-'));
    process.env.TALDROVE_E2E_ROOT = root;
    process.env.TALDROVE_E2E_OWN_ROOT = '1';
  }
  fs.mkdirSync(root, { recursive: true });
  return root;
}

export function realmScript() {
  return path.join(repoRoot, 'demo', 'realm.sh');
}
