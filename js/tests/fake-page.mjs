// A page for orvanta.js in a vm context: a small DOM (document, window, iframes,
// events), a timer queue the test drives, and a native side that answers the way
// the shell does: it runs posted command arrays, pulls the queue after "lumo"
// navigations, and answers with the exact callback and evaluation scripts.

import fs from 'node:fs';
import vm from 'node:vm';

export const SCRIPT_PATH = new URL('../orvanta.js', import.meta.url);
export const SCRIPT = fs.readFileSync(SCRIPT_PATH, 'utf8');

const CALLBACK_ID_FORBIDDEN = /[^A-Za-z0-9._-]/;

// --- DOM -------------------------------------------------------------------

export class FakeEvent {
  #type;
  constructor(type, init = {}) {
    this.#type = String(type);
    this.bubbles = !!init.bubbles;
    this.cancelable = !!init.cancelable;
    this.target = null;
    // Unforgeable in browsers: an own, non-configurable property.
    Object.defineProperty(this, 'isTrusted', { value: false, enumerable: true });
  }
  get type() {
    return this.#type;
  }
}

class FakeEventTarget {
  constructor(errors) {
    this._listeners = new Map();
    this._errors = errors;
  }
  addEventListener(type, listener) {
    if (!listener) return;
    const list = this._listeners.get(type) || [];
    if (!list.includes(listener)) list.push(listener);
    this._listeners.set(type, list);
  }
  removeEventListener(type, listener) {
    const list = this._listeners.get(type) || [];
    this._listeners.set(type, list.filter((l) => l !== listener));
  }
  dispatchEvent(event) {
    event.target = this;
    for (const listener of [...(this._listeners.get(event.type) || [])]) {
      try {
        if (typeof listener === 'function') listener.call(this, event);
        else listener.handleEvent(event);
      } catch (e) {
        this._errors.push(e);
      }
    }
    return true;
  }
}

class FakeElement {
  constructor(page, tagName) {
    this._page = page;
    this.tagName = tagName.toUpperCase();
    this.style = {};
    this.attributes = {};
    this.parentNode = null;
    this.childNodes = [];
    this._src = '';
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  appendChild(child) {
    if (child.parentNode) child.parentNode.removeChild(child);
    child.parentNode = this;
    this.childNodes.push(child);
    if (child.tagName === 'IFRAME' && child._src && child.isConnected) child._navigate();
    return child;
  }
  removeChild(child) {
    this.childNodes = this.childNodes.filter((c) => c !== child);
    child.parentNode = null;
    return child;
  }
  get isConnected() {
    let node = this;
    while (node.parentNode) node = node.parentNode;
    return node === this._page.document;
  }
  get src() {
    return this._src;
  }
  set src(value) {
    this._src = String(value);
    // Like a browser, a frame navigates when its src is set while it is in the
    // document, or when it is inserted with a src.
    if (this.tagName === 'IFRAME' && this.isConnected) this._navigate();
  }
  _navigate() {
    this._page.navigations.push({ url: this._src, frame: this });
  }
}

// --- Native side -------------------------------------------------------------

export function nativeBytes(bytes) {
  return { ORVType: 'ArrayBuffer', data: Buffer.from(bytes).toString('base64') };
}

function massageMessage(value) {
  return Buffer.isBuffer(value) || value instanceof Uint8Array ? nativeBytes(value) : value;
}

export function nativeMultipart(messages) {
  return { ORVType: 'MultiPart', messages: messages.map(massageMessage) };
}

// The answer of one result, exactly as the command delegate builds it.
export function callbackAnswer(callbackId, status, message, keep) {
  const json = message === undefined ? 'null' : JSON.stringify(massageMessage(message));
  return `["${callbackId}",${status},${json},${keep ? 1 : 0}]`;
}

// The callback script of answers given in order, exactly as the command delegate builds it.
export function callbacksScript(answers) {
  return `orvanta.nativeCallbacks([${answers.join(',')}])`;
}

// The callback script of one result.
export function callbackScript(callbackId, status, message, keep) {
  return callbacksScript([callbackAnswer(callbackId, status, message, keep)]);
}

// The evaluation wrapper of the command delegate's evalJs.
export function evalJsScript(js) {
  return `try{orvanta.require('orvanta/exec').nativeEvalAndFetch(function(){${js}})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};`;
}

export const FETCH_SCRIPT = "orvanta.require('orvanta/exec').nativeFetchMessages()";

// --- The page ----------------------------------------------------------------

// options:
//   transport: 'wk' (message handler) or 'legacy' (lumo frame)
//   readyState: document.readyState when the script runs ('loading' by default)
//   plugins: { Service: { action(args, reply, command) } } answering commands;
//     reply(status, message, keep) queues an answer (sent after the command).
//   scriptSrc: URL of the <script> element that loads orvanta.js
//   load: false to skip loading the script
export function createPage(options = {}) {
  const {
    transport = 'wk',
    readyState = 'loading',
    plugins = {},
    scriptSrc = 'tavik://localhost/orvanta.js',
    load = true
  } = options;

  const page = {
    errors: [], // listener errors and reportError()
    logs: [], // console.log lines
    navigations: [], // iframe navigations not yet seen by native
    messages: [], // messages posted on the message channel, as native got them
    posted: [], // commands posted on the message channel (batches taken apart), as native got them
    executed: [], // every command native ran, in order: [id, service, action, args]
    fetchedBatches: [], // batch texts native received (returned or pulled)
    unanswered: [], // commands of services with no plugin
    badCallbackIds: [], // ids native would refuse
    timers: []
  };

  const timers = page.timers;
  const setTimeout = (fn, delay = 0) => {
    timers.push({ fn, delay });
    return timers.length;
  };

  // Microtasks the page queued (queueMicrotask): run by page.endTurn(), after every script that
  // page.evaluate or page.run evaluates, and by page.pump, the way a browser ends each task.
  const microtasks = [];
  page.endTurn = () => {
    while (microtasks.length) microtasks.shift()();
  };

  const document = new FakeEventTarget(page.errors);
  page.document = document;
  document.readyState = readyState;
  document.createElement = (tag) => new FakeElement(page, tag);
  document.documentElement = new FakeElement(page, 'html');
  document.documentElement.parentNode = document;
  document.body = new FakeElement(page, 'body');
  document.documentElement.appendChild(document.body);
  // Selectors by tag name only ('tvk-app'): the first such element in document order.
  document.querySelector = (selector) => {
    const tag = String(selector).toUpperCase();
    const search = (node) => {
      for (const child of node.childNodes) {
        if (child.tagName === tag) return child;
        const found = search(child);
        if (found) return found;
      }
      return null;
    };
    return document.documentElement.tagName === tag ? document.documentElement : search(document.documentElement);
  };
  document.createEvent = () => {
    throw new Error('createEvent should not be needed where Event exists');
  };
  const scriptElement = new FakeElement(page, 'script');
  scriptElement._src = scriptSrc;
  document.currentScript = null;
  document.getElementsByTagName = (tag) => (tag === 'script' ? [scriptElement] : []);

  const window = new FakeEventTarget(page.errors);
  page.window = window;
  Object.assign(window, {
    document,
    Event: FakeEvent,
    setTimeout,
    queueMicrotask: (fn) => void microtasks.push(fn),
    reportError: (e) => page.errors.push(e),
    console: {
      log: (...a) => void page.logs.push(a.join(' ')),
      error: (...a) => void page.logs.push(a.join(' ')),
      warn: (...a) => void page.logs.push(a.join(' '))
    }
  });
  window.window = window;

  const inbox = []; // posted commands not yet run, in order
  const outbox = []; // answers waiting to be evaluated, in order

  function execute(command) {
    page.executed.push(command);
    const [callbackId, service, action, rawArgs] = command;
    const args = rawArgs.map((a) =>
      a && typeof a === 'object' && a.ORVType === 'ArrayBuffer' && 'data' in a
        ? Buffer.from(a.data, 'base64')
        : a
    );
    const handler = plugins[service] && plugins[service][action];
    if (!handler) {
      page.unanswered.push(command);
      return;
    }
    const reply = (status, message, keep = false) => {
      if (callbackId === null) return;
      outbox.push(callbackScript(callbackId, status, message, keep));
    };
    handler(args, reply, command);
  }

  // A string that an evaluated script returns is a batch of commands.
  function runBatch(text) {
    if (typeof text !== 'string' || text === '') return;
    page.fetchedBatches.push(text);
    for (const command of JSON.parse(text)) execute(command);
  }

  page.evaluate = (script) => {
    const result = page.run(script);
    runBatch(result);
    return result;
  };
  page.sendResult = (callbackId, status, message, keep) => {
    if (callbackId.length > 100 || CALLBACK_ID_FORBIDDEN.test(callbackId)) {
      page.badCallbackIds.push(callbackId);
      return undefined;
    }
    return page.evaluate(callbackScript(callbackId, status, message, keep));
  };
  page.evalJs = (js) => page.evaluate(evalJsScript(js));
  page.fetch = () => page.evaluate(FETCH_SCRIPT);
  page.runTimers = () => {
    while (timers.length) timers.shift().fn();
  };

  // One turn of everything: posted messages, frame navigations, answers, timers;
  // repeated until nothing is left.
  page.pump = () => {
    for (let guard = 0; guard < 100000; guard++) {
      if (microtasks.length) {
        page.endTurn();
      } else if (inbox.length) {
        execute(inbox.shift());
      } else if (page.navigations.length) {
        const { url } = page.navigations.shift();
        if (url.startsWith('lumo:')) page.fetch();
      } else if (outbox.length) {
        page.evaluate(outbox.shift());
      } else if (timers.length) {
        timers.shift().fn();
      } else {
        return;
      }
    }
    throw new Error('page did not settle');
  };

  if (transport === 'wk') {
    window.webkit = {
      messageHandlers: {
        orvanta: {
          postMessage(body) {
            // The engine gets the message as JSON text; a batch is the texts of its commands,
            // each run as a message of its own.
            const message = JSON.parse(JSON.stringify(body));
            page.messages.push(message);
            const commands =
              message && Array.isArray(message.orvantaBatch)
                ? message.orvantaBatch.map((text) => JSON.parse(text))
                : [message];
            for (const command of commands) {
              page.posted.push(command);
              inbox.push(command);
            }
          }
        }
      }
    };
  }

  const context = vm.createContext(window);
  page.context = context;
  page.load = (source = SCRIPT) => vm.runInContext(source, context, { filename: 'orvanta.js' });
  page.run = (code) => {
    const result = vm.runInContext(code, context);
    page.endTurn();
    return result;
  };
  page.domContentLoaded = () => {
    document.readyState = 'interactive';
    document.dispatchEvent(new FakeEvent('DOMContentLoaded'));
  };
  if (load) page.load();
  page.orvanta = window.orvanta;
  return page;
}

// Page values are objects of another realm: copy them into this one.
export function plain(value) {
  return structuredClone(value);
}

export function bytesOf(arrayBuffer) {
  assertArrayBuffer(arrayBuffer);
  return Buffer.from(new Uint8Array(arrayBuffer));
}

export function assertArrayBuffer(value) {
  const tag = Object.prototype.toString.call(value);
  if (tag !== '[object ArrayBuffer]') throw new Error(`expected an ArrayBuffer, got ${tag}`);
}
