// Drives the bridge from the page side and reports what it saw through
// ProbeReport, which the probe prints for the test script.
const out = document.getElementById('out');
const report = (text) => {
  out.textContent += '\n' + text;
  return window.launcher.call('ProbeReport', [text]);
};

// Leaving this page at any point of the run is a failure the test script
// sees (it looks for FAIL after its later steps): no wait for a navigation
// that may come late.
window.addEventListener('pagehide', () => report('FAIL the probe page was left for ' + location.href));

// Calls the test wants made from the page (ProbePageCall), with their answers.
window.launcher.on('probe:call', ({ op, args }) => {
  window.launcher.call(op, JSON.parse(args)).then(
    (answer) => report('CALLED ' + op + ' ' + JSON.stringify(answer)),
    (err) => report('CALLED ' + op + ' ERROR ' + err.message),
  );
});

for (const name of ['drop:install', 'drop:error']) {
  window.launcher.on(name, (payload) => report(name + ' ' + JSON.stringify(payload)));
}

async function main() {
  const problems = [];
  const branding = await window.launcher.call('GetBranding', []);
  if (!branding || typeof branding.windowTitle !== 'string') problems.push('no branding');

  try {
    await window.launcher.call('Nope', []);
    problems.push('unknown operation resolved');
  } catch (err) {
    // A failed call rejects with its text and the kind the backend gave it.
    if (!err || err.message !== 'unknown operation "Nope"' || err.kind !== 'invalid-argument')
      problems.push('rejection was ' + JSON.stringify(err));
  }

  const ticks = [];
  const done = new Promise((resolve) => {
    window.launcher.on('probe:tick', (p) => {
      ticks.push(p.i);
      if (ticks.length === 200) resolve();
    });
  });
  await window.launcher.call('ProbeEmit', ['200']);
  await Promise.race([done, new Promise((r) => setTimeout(r, 10000))]);
  if (ticks.length !== 200 || ticks.some((v, i) => v !== i)) problems.push('events out of order or lost: ' + ticks.length);

  // A link the page did not get from a click must leave the page where it
  // is; the pagehide listener above reports it if it ever does.
  const a = document.createElement('a');
  a.href = 'file:///etc/passwd';
  document.body.appendChild(a);
  a.click();
  if (location.href !== 'app://localhost/') problems.push('navigated to ' + location.href);

  // The page's policy holds in the window too: no script from elsewhere, no
  // inline script, no request to another origin.
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(inline);
  await fetch('http://127.0.0.1:9/').then(
    () => problems.push('a request to another origin went out'),
    () => {},
  );
  await new Promise((r) => setTimeout(r, 300));
  if (window.__inlineRan) problems.push('an inline script ran');
  for (const d of ['script-src', 'connect-src']) {
    if (!violations.some((v) => v.startsWith(d))) problems.push('no ' + d + ' violation (saw ' + violations.join(',') + ')');
  }

  await report(problems.length ? 'FAIL ' + problems.join('; ') : 'OK ' + branding.windowTitle);
}

main().catch((err) => report('FAIL ' + String(err)));
