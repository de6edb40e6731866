// Makes a fresh demo realm for this run and starts it; the returned function
// (Playwright's teardown, which also runs after failed tests) stops it and
// removes the run's scratch folder when this process made it.
import fs from 'node:fs';
import path from 'node:path';
import { demoBinDir } from './paths.js';
import { Realm } from './realm.js';

export default async function globalSetup() {
  const web = path.join(demoBinDir(), 'taldrove-web');
  if (!fs.existsSync(web)) {
    throw new Error(`${web} is missing: build the demo build first (scripts/demo-build.sh)`);
  }
  const realm = new Realm();
  realm.generate();
  realm.start();
  let stopped = false;
  const teardown = () => {
    if (stopped) return;
    stopped = true;
    try {
      realm.stop();
    } finally {
      if (process.env.TALDROVE_E2E_OWN_ROOT === '1') {
        fs.rmSync(process.env.TALDROVE_E2E_ROOT, { recursive: true, force: true });
      }
    }
  };
  // An interrupted run (Ctrl-C) still stops nginx and the realm's services.
  process.once('exit', teardown);
  return async () => teardown();
}
