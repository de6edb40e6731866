// window.launcher: the page's one view of the backend, the same in both shells.
//   launcher.call(op, args) -> Promise (resolves with the JSON result, rejects
//                                     with a plain object {message, kind}: the
//                                     error text and its kind, "internal" when
//                                     the answer named none)
//   launcher.on(event, fn)   -> fn(payload) for every later event of that name
//   launcher.settings        -> the build's realmWebsiteBase, defaultLogonAddress
//                               and communityChatUrl
// In the desktop window, calls go through WebKit's script message handler and
// replies and events come back through window.__launcherNative. In the web
// shell, calls are POSTs to /bridge/call and events arrive as Server-Sent
// Events from /bridge/events, read with fetch so that the token travels in
// the X-Launcher-Token header of both and never in an address. The token
// comes in the address the shell printed (?token=); it is taken out of the
// address bar at once and kept in sessionStorage, which only this origin
// (127.0.0.1 and this port) can read, so a reload still works and no other
// server on 127.0.0.1 ever sees it. This file runs before any script of the page.
(function () {
  'use strict';
  if (window.launcher) return;

  const listeners = new Map();
  function dispatch(name, payload) {
    const set = listeners.get(name);
    if (!set) return; // nobody listens: the event is lost, as it should be
    for (const fn of Array.from(set)) {
      try {
        fn(payload);
      } catch (err) {
        console.error('launcher event listener for ' + name + ' failed', err);
      }
    }
  }

  function on(name, fn) {
    if (typeof fn !== 'function') throw new TypeError('launcher.on needs a function');
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(fn);
    return function off() {
      set.delete(fn);
    };
  }

  const kinds = [
    'cancelled',
    'stalled',
    'network',
    'http-status',
    'digest',
    'signature',
    'disk-full',
    'permission',
    'not-found',
    'invalid-argument',
    'busy',
    'needs-repair',
    'internal',
  ];
  // The rejection of a failed call, from the shell's {"error", "kind"}
  // answer or from a failure on the way to the shell.
  function failure(text, kind) {
    return {
      message: typeof text === 'string' ? text : String(text),
      kind: kinds.includes(kind) ? kind : 'internal',
    };
  }
  function errorText(err) {
    return String(err && err.message ? err.message : err);
  }

  function argsArray(args) {
    if (args === undefined || args === null) return [];
    if (!Array.isArray(args)) throw new TypeError('launcher.call needs an array of arguments');
    return args;
  }

  // Drops count only over elements that carry the drop-target mark (the page
  // puts it on its root); anywhere else the drop is refused. Either way the
  // web view never opens the dropped file itself.
  function dropTargetAt(x, y) {
    const el = document.elementFromPoint(x, y);
    if (!el) return false;
    return getComputedStyle(el).getPropertyValue('--launcher-drop-target').trim() === 'drop';
  }
  function carriesFiles(event) {
    const types = event.dataTransfer ? Array.from(event.dataTransfer.types || []) : [];
    return types.includes('Files') || types.includes('text/uri-list');
  }
  function watchDrops(report) {
    const over = function (event) {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = dropTargetAt(event.clientX, event.clientY) ? 'copy' : 'none';
    };
    window.addEventListener('dragenter', over, true);
    window.addEventListener('dragover', over, true);
    window.addEventListener(
      'drop',
      function (event) {
        if (!carriesFiles(event)) return;
        event.preventDefault();
        report(dropTargetAt(event.clientX, event.clientY), event.clientX, event.clientY);
      },
      true,
    );
  }

  // The web shell's token: from the address the shell printed, else from an
  // earlier load of this page in this tab (a reload). The address bar keeps
  // everything but the token.
  function takeToken() {
    const key = 'taldrove.launcher.token';
    let token = '';
    try {
      const url = new URL(window.location.href);
      const given = url.searchParams.get('token');
      if (given !== null) {
        token = given;
        url.searchParams.delete('token');
        window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
      }
    } catch (err) {
      console.error('launcher: cannot read the address', err);
    }
    let store;
    try {
      store = window.sessionStorage;
    } catch {
      store = null; // storage switched off: this load works, a reload will not
    }
    if (store) {
      if (token) store.setItem(key, token);
      else token = store.getItem(key) || '';
    }
    return token;
  }

  const native = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.launcher;
  let call;

  if (native) {
    const pending = new Map();
    let nextId = 1;
    const post = (message) => native.postMessage(JSON.stringify(message));
    call = function (op, args) {
      return new Promise(function (resolve, reject) {
        const id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          post({ kind: 'call', id: id, op: String(op), args: argsArray(args) });
        } catch (err) {
          pending.delete(id);
          reject(failure(errorText(err), 'invalid-argument'));
        }
      });
    };
    Object.defineProperty(window, '__launcherNative', {
      value: Object.freeze({
        reply: function (id, answer) {
          const p = pending.get(id);
          if (!p) return;
          pending.delete(id);
          if (Object.prototype.hasOwnProperty.call(answer, 'error')) p.reject(failure(answer.error, answer.kind));
          else p.resolve(answer.result);
        },
        event: function (message) {
          dispatch(message.name, message.payload);
        },
      }),
    });
    // The window keeps the dropped paths itself (a page cannot see them);
    // it only needs to learn whether the drop landed on a marked element.
    watchDrops(function (accepted, x, y) {
      post({ kind: 'drop', accepted: accepted, x: Math.round(x), y: Math.round(y) });
    });
  } else {
    const token = takeToken();
    const tokenHeader = 'X-Launcher-Token';
    // The web shell numbers its events; an answer names the last event sent
    // before it, and is held back until this page's stream has delivered that
    // one (or began after it), so listeners see an operation's events before
    // its answer. A stream that does not catch up in time does not hold the
    // answer for longer than that.
    const catchUpLimitMs = 3000;
    let seen = -1; // number of the last event delivered here; -1 before the stream opens
    const held = [];
    function caughtUp() {
      for (let i = held.length - 1; i >= 0; i--) {
        if (held[i].last <= seen) {
          const h = held.splice(i, 1)[0];
          clearTimeout(h.timer);
          h.release();
        }
      }
    }
    function afterEvent(last) {
      if (!(last > seen)) return Promise.resolve();
      return new Promise(function (release) {
        const h = { last: last, release: release, timer: 0 };
        h.timer = setTimeout(function () {
          const i = held.indexOf(h);
          if (i >= 0) held.splice(i, 1);
          release();
        }, catchUpLimitMs);
        held.push(h);
      });
    }
    call = function (op, args) {
      let body;
      try {
        body = JSON.stringify({ op: String(op), args: argsArray(args) });
      } catch (err) {
        return Promise.reject(failure(errorText(err), 'invalid-argument'));
      }
      return fetch('/bridge/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [tokenHeader]: token },
        body: body,
        credentials: 'omit',
        cache: 'no-store',
      }).then(
        function (res) {
          // Answers the shell refused before any operation ran carry no number.
          const header = res.headers.get('X-Launcher-Events');
          const last = header === null ? -1 : Number(header);
          return res.json().then(
            function (answer) {
              return afterEvent(last).then(function () {
                if (answer && Object.prototype.hasOwnProperty.call(answer, 'error'))
                  throw failure(answer.error, answer.kind);
                if (!res.ok) throw failure('launcher call failed: HTTP ' + res.status);
                return answer.result;
              });
            },
            function () {
              throw failure('launcher call failed: HTTP ' + res.status);
            },
          );
        },
        function (err) {
          throw failure('launcher call failed: ' + errorText(err));
        },
      );
    };
    function hello(data) {
      // Events before this stream opened will never come through it (also
      // after a reconnect).
      try {
        seen = Math.max(seen, Number(JSON.parse(data).before));
      } catch (err) {
        console.error('launcher: malformed hello', err);
      }
      caughtUp();
    }
    function message(data, lastId) {
      let m;
      try {
        m = JSON.parse(data);
      } catch (err) {
        console.error('launcher: malformed event', err);
        m = null;
      }
      if (m) dispatch(m.name, m.payload);
      const id = Number(lastId);
      if (id > seen) seen = id;
      caughtUp();
    }
    // One frame of the stream (the lines before a blank line), read by the
    // rules of Server-Sent Events; comments (":" lines) are keep-alives.
    function frame(text) {
      let event = 'message';
      let id = null;
      const data = [];
      for (const line of text.split(/\r\n|\r|\n/)) {
        if (line === '' || line.charAt(0) === ':') continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        let value = colon < 0 ? '' : line.slice(colon + 1);
        if (value.charAt(0) === ' ') value = value.slice(1);
        if (field === 'event') event = value;
        else if (field === 'data') data.push(value);
        else if (field === 'id') id = value;
      }
      if (data.length === 0) return;
      if (event === 'hello') hello(data.join('\n'));
      else if (event === 'message') message(data.join('\n'), id);
    }
    // The stream opens again after it ends or fails, as an EventSource would;
    // its hello says which events it can no longer deliver.
    const reconnectMs = 1000;
    function openStream() {
      fetch('/bridge/events', {
        headers: { [tokenHeader]: token, Accept: 'text/event-stream' },
        credentials: 'omit',
        cache: 'no-store',
      })
        .then(function (res) {
          if (!res.ok || !res.body) throw new Error('HTTP ' + res.status);
          const reader = res.body.getReader();
          const decoder = new TextDecoder();
          let buffered = '';
          function pump() {
            return reader.read().then(function (chunk) {
              if (chunk.done) return;
              buffered += decoder.decode(chunk.value, { stream: true });
              let end;
              while ((end = buffered.search(/\r\n\r\n|\n\n|\r\r/)) >= 0) {
                const text = buffered.slice(0, end);
                buffered = buffered.slice(end + (buffered.startsWith('\r\n\r\n', end) ? 4 : 2));
                frame(text);
              }
              return pump();
            });
          }
          return pump();
        })
        .catch(function (err) {
          console.error('launcher: event stream failed', String(err && err.message ? err.message : err));
        })
        .then(function () {
          setTimeout(openStream, reconnectMs);
        });
    }
    openStream();
    // A browser cannot tell the page where a dropped file lives; tests post
    // drops to /bridge/drop directly. Still keep the browser from opening it.
    watchDrops(function () {});
  }

  // The build's fixed settings (realm website, logon address, chat link); the
  // shell writes them in place of the marker when it serves this script.
  const settings = Object.freeze(/*@BUILD_SETTINGS@*/ {});

  Object.defineProperty(window, 'launcher', {
    value: Object.freeze({ call: call, on: on, settings: settings }),
    enumerable: true,
  });
})();
