// The test-only stand-in for the native window's page interface, injected before the page's
// own script runs (Playwright's addInitScript). It defines the internals object and the command
// handler, answers each command from scripted entries and records every call.
//
// A script maps a command name to one entry or to a list of entries (a sequence: each call takes
// the next one, the last one stays). An entry is
//   { value: ANY }            the answer (handed to the page as its JSON text)
//   { error: "text" }         a failure, rejected the way the web view rejects (an Error whose
//                             message is the native text)
//   { delay: MS, ... }        wait that long first (page timers, so page.clock drives it)
//   { hold: true }            never answer until released: window.__fakeShell.release(name, entry)
//   { by: "key", answers: { VALUE: entry, ... }, otherwise: entry }
//                             the entry named by the call's argument `key` (for commands that
//                             several loads send at once with different arguments)
// A command without a script rejects with "Command {name} not found".
// window.__fakeShell.calls lists every call as { command, args }, in order.
(function installFakeShell(initial) {
  const state = { script: { ...(initial || {}) }, calls: [], held: [] };

  function pick(entry) {
    if (!Array.isArray(entry)) return entry;
    if (entry.length > 1) return entry.shift();
    return entry[0];
  }

  function nextEntry(command, args) {
    const entry = pick(state.script[command]);
    if (entry && entry.by !== undefined) {
      const key = String(args ? args[entry.by] : undefined);
      return pick(key in entry.answers ? entry.answers[key] : entry.otherwise);
    }
    return entry;
  }

  // Answers as the native bridge does: the value's JSON text, which the page parses.
  function settle(entry, resolve, reject) {
    if ('error' in entry) reject(new Error(entry.error));
    else resolve(JSON.stringify(entry.value === undefined ? null : entry.value));
  }

  function postMessage(message) {
    const command = message && message.command;
    const args = message && message.args;
    state.calls.push({ command, args: structuredClone(args) });
    return new Promise((resolve, reject) => {
      const entry = nextEntry(command, args);
      if (entry === undefined) return reject(new Error(`Command ${command} not found`));
      if (entry.hold) return state.held.push({ command, resolve, reject });
      if (entry.delay) return setTimeout(() => settle(entry, resolve, reject), entry.delay);
      settle(entry, resolve, reject);
    });
  }

  window.__fakeShell = {
    get calls() {
      return state.calls;
    },
    script(command, entry) {
      state.script[command] = entry;
    },
    release(command, entry) {
      const index = state.held.findIndex((held) => held.command === command);
      if (index < 0) return false;
      const [held] = state.held.splice(index, 1);
      settle(entry, held.resolve, held.reject);
      return true;
    },
  };
  Object.defineProperty(window, '__BRIMVALE_INTERNALS__', {
    value: Object.freeze({ bridge: 'brimvale', window: new URLSearchParams(location.search).get('window') || 'main' }),
  });
  window.webkit = { messageHandlers: { brimvale: { postMessage } } };
})
