// A small WebDriver client over fetch: the commands the end-to-end tests use, nothing more.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities });
    return new Session(base, value.sessionId);
  }

  call(method, path, body, limitMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, limitMs);
  }

  /** The first element the CSS selector finds, or a WebDriverError. */
  async find(selector) {
    const value = await this.call('POST', '/element', { using: 'css selector', value: selector });
    return value[ELEMENT];
  }

  /** Runs a script in the page and returns its value; `args` are passed as `arguments`. */
  execute(script, args = [], limitMs = undefined) {
    return this.call('POST', '/execute/sync', { script, args }, limitMs);
  }

  executeAsync(script, args = [], limitMs = undefined) {
    return this.call('POST', '/execute/async', { script, args }, limitMs);
  }

  click(element) {
    return this.call('POST', `/element/${element}/click`, {});
  }

  clear(element) {
    return this.call('POST', `/element/${element}/clear`, {});
  }

  type(element, text) {
    return this.call('POST', `/element/${element}/value`, { text });
  }

  text(element) {
    return this.call('GET', `/element/${element}/text`);
  }

  /** The window's screenshot as PNG bytes. */
  async screenshot(limitMs = undefined) {
    return Buffer.from(await this.call('GET', '/screenshot', undefined, limitMs), 'base64');
  }

  windowHandles() {
    return this.call('GET', '/window/handles');
  }

  switchToWindow(handle) {
    return this.call('POST', '/window', { handle });
  }

  title() {
    return this.call('GET', '/title');
  }

  /** The window's place and outer size on the screen: `{ x, y, width, height }`. */
  windowRect() {
    return this.call('GET', '/window/rect');
  }

  close() {
    return request(this.base, 'DELETE', `/session/${this.id}`);
  }
}

// No WebDriver command of these tests takes this long; a hung driver fails the test instead.
const REQUEST_LIMIT_MS = 90_000;

async function request(base, method, path, body, limitMs = REQUEST_LIMIT_MS) {
  const response = await fetch(`${base}${path}`, {
    method,
    signal: AbortSignal.timeout(limitMs),
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok || payload.value?.error) {
    const error = payload.value ?? {};
    throw new WebDriverError(`${method} ${path}: ${error.error ?? response.status} ${error.message ?? ''}`.trim());
  }
  return payload.value;
}

/**
 * Calls `probe` until it answers something truthy; the last failure or a timeout ends the wait.
 * A wait ends as soon as its condition holds: the limit only bounds a run that went wrong, and
 * leaves room for a loaded machine, where a window took several times its usual time.
 */
export const WAIT_LIMIT_MS = 60_000;
export async function until(probe, { timeoutMs = WAIT_LIMIT_MS, intervalMs = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}
