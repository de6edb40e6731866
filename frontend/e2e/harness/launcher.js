// One taldrove-web process per test, with a private home: its own HOME,
// XDG_DATA_HOME (profiles and manifest state), a Wine prefix whose D: drive
// holds the demo installation (so the launcher's search finds it) and a stub
// `wine` first on PATH that records how the game was started.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { demoBinDir, runRoot } from './paths.js';

let counter = 0;

const STUB_WINE = `#!/bin/sh
# Stands in for Wine in the end-to-end tests: records how it was started.
log="$TALDROVE_E2E_WINE_LOG"
{
  printf 'cwd=%s\\n' "$PWD"
  for a in "$@"; do printf 'arg=%s\\n' "$a"; done
  if [ -f "$1" ]; then printf 'exe=%s\\n' "$(head -c 64 "$1")"; fi
} >"$log.tmp" && mv "$log.tmp" "$log"
`;

function waitForFirstLine(child, stderr, timeoutMs) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(
      () => fail(new Error(`taldrove-web printed no address within ${timeoutMs} ms`)),
      timeoutMs,
    );
    const onData = (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) done(out.slice(0, nl).trim());
    };
    const onExit = (code, signal) =>
      fail(new Error(`taldrove-web exited (${code ?? signal}) before printing its address`));
    function cleanup() {
      clearTimeout(timer);
      child.stdout.off('data', onData);
      child.off('exit', onExit);
    }
    function done(line) {
      cleanup();
      resolve(line);
    }
    function fail(err) {
      cleanup();
      reject(new Error(`${err.message}\n--- stderr ---\n${stderr()}`));
    }
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.on('exit', onExit);
  });
}

export async function startLauncher(realm, extraEnv = {}) {
  const home = path.join(runRoot(), 'launchers', `${process.pid}-${++counter}`);
  const dirs = {
    home: path.join(home, 'home'),
    dataHome: path.join(home, 'data'),
    bin: path.join(home, 'bin'),
    winePrefix: path.join(home, 'wine'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  fs.mkdirSync(path.join(dirs.winePrefix, 'dosdevices'), { recursive: true });
  fs.symlinkSync(path.join(realm.root, 'install'), path.join(dirs.winePrefix, 'dosdevices', 'd:'));
  const wineLog = path.join(home, 'wine.log');
  fs.writeFileSync(path.join(dirs.bin, 'wine'), STUB_WINE, { mode: 0o755 });

  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.dataHome,
    XDG_CACHE_HOME: path.join(dirs.home, '.cache'),
    XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
    WINEPREFIX: dirs.winePrefix,
    PATH: `${dirs.bin}:${process.env.PATH}`,
    TALDROVE_E2E_WINE_LOG: wineLog,
    // Marks this process tree, so tests/e2e/run.sh can find a launcher that a
    // crashed worker left behind.
    TALDROVE_E2E_CHILD: runRoot(),
    ...extraEnv,
  };
  delete env.WINE;
  delete env.TALDROVE_WEB_PORT;
  delete env.TALDROVE_E2E_OWN_ROOT;

  const child = spawn(path.join(demoBinDir(), 'taldrove-web'), [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (c) => {
    stderr += c;
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  // keepFiles: end the process only, for a test whose next launcher works
  // in this one's data folder (removing it under a running launcher races
  // with its writes).
  async function stop({ keepFiles = false } = {}) {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
    if (!keepFiles) fs.rmSync(home, { recursive: true, force: true });
  }

  let url;
  try {
    url = await waitForFirstLine(child, () => stderr, 30_000);
    if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32,}$/.test(url)) {
      throw new Error(`taldrove-web printed an unexpected first line: ${url}`);
    }
  } catch (err) {
    await stop();
    throw err;
  }

  // A caller may hand in another launcher's XDG_DATA_HOME, to start the
  // launcher again over the same profiles and manifest state.
  const dataHome = env.XDG_DATA_HOME;
  const profilesRoot = path.join(dataHome, 'Taldrove Demo', 'profiles');
  return {
    url,
    origin: new URL(url).origin,
    token: new URL(url).searchParams.get('token'),
    ...dirs,
    dataHome,
    detectedInstallDir: path.join(dirs.winePrefix, 'dosdevices', 'd:', 'World of Warcraft 3.3.5a'),
    profilesRoot,
    profilesFile: path.join(profilesRoot, 'profiles.json'),
    stateFile: path.join(dataHome, 'Taldrove Demo', 'state', 'manifest-state.json'),
    wineLog,
    stderr: () => stderr,
    stop,
  };
}
