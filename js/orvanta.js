/*
 * orvanta.js: the page side of the Orvanta native bridge.
 *
 * Load it before any plugin script, with a plain <script src="orvanta.js">, or let
 * the WK engine inject it at document start. Loading it a second time is harmless:
 * the second copy sees the first and leaves it in place (callbacks in flight, the
 * module registry and the deviceready state all survive).
 *
 * Public API (window.orvanta)
 *
 *   orvanta.version, orvanta.platformId ('linux'), orvanta.pathPrefix
 *     pathPrefix is the URL of the folder holding this script, with a trailing '/'
 *     ('' when it cannot be told), for loading plugin scripts next to it.
 *
 *   orvanta.define(id, factory)      factory(require, exports, module), run lazily on
 *   orvanta.require(id)              the first require; module.exports is the value.
 *     Ids are slash-separated ('orvanta/plugin/file'); inside a factory, './x' and
 *     '../x' resolve against the module's own id. Defining an id twice, or requiring
 *     an unknown one, throws.
 *
 *   orvanta.exec(success, fail, service, action, args)
 *     Sends [callbackId, service, action, args] to native. success/fail may be
 *     omitted (null/undefined): with neither, the call is fire-and-forget and goes
 *     with a null callback id. Status 1 (OK), or 0 (NO_RESULT) on a final result,
 *     calls success; statuses 2..9 call fail. A result with keepCallback keeps the
 *     callback registered for further results; status 0 with keepCallback calls
 *     nothing. A multipart result calls success/fail with one argument per part.
 *     Throws TypeError for a bad service/action or non-array args (or args that
 *     cannot be serialised), before anything is sent.
 *
 *   orvanta.execPromise(service, action, args) -> Promise
 *     The same call with a callback; resolves with the first success value (an
 *     array of the decoded parts for a multipart result) and rejects with the
 *     failure message as native sent it (an Error for malformed byte buffers).
 *     Later results of a kept callback are ignored: use exec for streams.
 *     Also reachable as require('orvanta/exec').promise.
 *
 *   Byte buffers: every top-level argument that is an ArrayBuffer, a typed array or
 *   a DataView travels as {"ORVType":"ArrayBuffer","data":<Base64 of its bytes>}
 *   (a view sends only the bytes it covers). Byte buffers nested deeper are not
 *   converted (native only decodes top-level arguments). Results of that form, and
 *   the parts of a multipart result, arrive as ArrayBuffer. A large byte result of a
 *   page of the local origin comes as {"ORVType":"ArrayBufferURL","url":...,
 *   "length":...} instead: the bytes are fetched once from that single-use URL and
 *   arrive as the same ArrayBuffer (later results of the callback wait for it); a
 *   failed fetch calls fail with an Error.
 *
 *   orvanta.fireDocumentEvent(type, data, bNoDetach)
 *   orvanta.fireWindowEvent(type, data, bNoDetach)
 *     Dispatch an Event of that type on document / window, with the own enumerable
 *     properties of data copied onto it (except names the Event itself has, such
 *     as type or target). By default the dispatch is detached (run from a
 *     zero-delay timer) so that listeners never run inside native's script
 *     evaluation; bNoDetach dispatches at once (for 'pause', which must run before
 *     the application is suspended). Detached events still waiting are dispatched
 *     first, so events always arrive in the order they were fired.
 *
 *   deviceready: fired once on document after DOMContentLoaded and after every
 *   hold is released. It is sticky: document.addEventListener('deviceready', fn)
 *   after it fired calls fn at once with the same event.
 *   orvanta.holdDeviceReady() -> release(): lets a plugin delay deviceready until
 *   its start-up data has arrived; release is idempotent.
 *
 *   orvanta.callbackStatus: { NO_RESULT: 0, OK: 1, ..., ERROR: 9 }.
 *
 *   orvanta.nativeCallbacks(answers): native's entry for results. Native evaluates
 *   "orvanta.nativeCallbacks([[callbackId, status, message, keepCallback], ...])"
 *   with JSON for the answers (in order; those of one turn together), which the
 *   engine reads as data rather than compiling it as a script.
 *
 * Modules defined here: 'orvanta' (this object), 'orvanta/exec' (the exec function,
 * with promise, nativeCallback, nativeEvalAndFetch and nativeFetchMessages), and
 * 'orvanta/base64' (fromArrayBuffer(bufferOrView) -> string, toArrayBuffer(string)).
 *
 * Transports
 *
 *   WK engine: window.webkit.messageHandlers.orvanta exists. The first call of a
 *   JavaScript turn is posted at once as its command array; the calls that follow
 *   it in the same turn are posted together when the turn ends (a microtask), as
 *   {orvantaBatch: [<JSON text of a command array>, ...]} in call order, which
 *   native runs as if each text had come as a message of its own. A call without
 *   a JSON form, or a large one, is posted alone after what was gathered before
 *   it. Once installed in the top frame, the bridge posts {orvantaBridge: 'loaded'}
 *   so that native knows the page can take the events it fires (it sends none to a
 *   page without the bridge). Nothing is ever handed over as the return value of a
 *   native call on this transport: native runs posted messages as they arrive but
 *   parses large returned batches off the main thread, so a posted command could
 *   overtake a batch returned earlier. One channel keeps order.
 *
 *   Legacy engine: commands are queued as JSON text (so later changes to the
 *   caller's arguments are not seen) and a hidden iframe navigates to lumo://ready,
 *   once per burst; native answers by calling nativeFetchMessages(). Commands
 *   queued while native is calling into the page (nativeCallbacks, nativeEvalAndFetch)
 *   go back as that call's return value, which native runs as a batch, so those
 *   need no navigation. Every batch hands over the whole queue in call order.
 */
(function (window) {
  'use strict';

  var existing = window.orvanta;
  if (existing && existing.__orvantaBridge === true) {
    return;
  }

  var document = window.document;

  // ---------------------------------------------------------------------------
  // Module registry

  var moduleRecords = Object.create(null);

  function resolveId(baseId, id) {
    if (id.charAt(0) !== '.') {
      return id;
    }
    var parts = baseId.split('/');
    parts.pop();
    var segments = id.split('/');
    for (var i = 0; i < segments.length; i++) {
      var segment = segments[i];
      if (segment === '..') {
        parts.pop();
      } else if (segment !== '.' && segment !== '') {
        parts.push(segment);
      }
    }
    return parts.join('/');
  }

  function define(id, factory) {
    if (typeof id !== 'string' || id === '') {
      throw new TypeError('orvanta.define: the module id must be a non-empty string');
    }
    if (typeof factory !== 'function') {
      throw new TypeError('orvanta.define: the factory of "' + id + '" must be a function');
    }
    if (moduleRecords[id]) {
      throw new Error('orvanta.define: module "' + id + '" is already defined');
    }
    moduleRecords[id] = { factory: factory, module: null };
  }

  function makeRequire(baseId) {
    return function require(id) {
      if (typeof id !== 'string') {
        throw new TypeError('orvanta.require: the module id must be a string');
      }
      var fullId = resolveId(baseId, id);
      var record = moduleRecords[fullId];
      if (!record) {
        throw new Error('orvanta.require: module "' + fullId + '" is not defined');
      }
      // A module being built (a cycle) hands out the exports it has so far.
      if (record.module) {
        return record.module.exports;
      }
      var module = { id: fullId, exports: {} };
      record.module = module;
      try {
        record.factory.call(module.exports, makeRequire(fullId), module.exports, module);
      } catch (e) {
        record.module = null;
        throw e;
      }
      return module.exports;
    };
  }

  var require = makeRequire('');

  // ---------------------------------------------------------------------------
  // Errors raised by page callbacks and listeners: reported, never allowed to
  // unwind through the bridge.

  function reportError(error) {
    if (typeof window.reportError === 'function') {
      window.reportError(error);
    } else {
      window.setTimeout(function () {
        throw error;
      }, 0);
    }
  }

  // ---------------------------------------------------------------------------
  // Base64 (standard alphabet, padded), without atob/btoa and their
  // binary-string round trip.

  var BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  var BASE64_ENCODE = new Uint8Array(64);
  var BASE64_DECODE = new Int16Array(128).fill(-1);
  for (var b64Index = 0; b64Index < 64; b64Index++) {
    BASE64_ENCODE[b64Index] = BASE64_ALPHABET.charCodeAt(b64Index);
    BASE64_DECODE[BASE64_ALPHABET.charCodeAt(b64Index)] = b64Index;
  }
  var CHAR_CHUNK = 0x8000;

  function isArrayBuffer(value) {
    return Object.prototype.toString.call(value) === '[object ArrayBuffer]';
  }

  function isByteBuffer(value) {
    return value !== null && typeof value === 'object' &&
      (isArrayBuffer(value) || ArrayBuffer.isView(value));
  }

  function bytesOf(value) {
    if (isArrayBuffer(value)) {
      return new Uint8Array(value);
    }
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    throw new TypeError('orvanta: expected an ArrayBuffer, a typed array or a DataView');
  }

  function base64FromArrayBuffer(value) {
    var bytes = bytesOf(value);
    var length = bytes.length;
    var out = new Uint8Array(Math.ceil(length / 3) * 4);
    var o = 0;
    var i = 0;
    for (; i + 2 < length; i += 3) {
      var triple = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      out[o++] = BASE64_ENCODE[triple >> 18];
      out[o++] = BASE64_ENCODE[(triple >> 12) & 63];
      out[o++] = BASE64_ENCODE[(triple >> 6) & 63];
      out[o++] = BASE64_ENCODE[triple & 63];
    }
    if (i < length) {
      var rest = bytes[i] << 16;
      if (i + 1 < length) {
        rest |= bytes[i + 1] << 8;
      }
      out[o++] = BASE64_ENCODE[rest >> 18];
      out[o++] = BASE64_ENCODE[(rest >> 12) & 63];
      out[o++] = i + 1 < length ? BASE64_ENCODE[(rest >> 6) & 63] : 61;
      out[o++] = 61;
    }
    var text = '';
    for (var start = 0; start < out.length; start += CHAR_CHUNK) {
      text += String.fromCharCode.apply(null, out.subarray(start, start + CHAR_CHUNK));
    }
    return text;
  }

  function base64ToArrayBuffer(text) {
    if (typeof text !== 'string') {
      throw new TypeError('orvanta: Base64 data must be a string');
    }
    var end = text.length;
    if (end > 0 && text.charCodeAt(end - 1) === 61) {
      end--;
      if (end > 0 && text.charCodeAt(end - 1) === 61) {
        end--;
      }
    }
    if (end % 4 === 1 || (end !== text.length && text.length % 4 !== 0)) {
      throw new TypeError('orvanta: malformed Base64 data (bad length)');
    }
    var bytes = new Uint8Array(Math.floor(end * 3 / 4));
    var o = 0;
    var acc = 0;
    var bits = 0;
    for (var i = 0; i < end; i++) {
      var code = text.charCodeAt(i);
      var digit = code < 128 ? BASE64_DECODE[code] : -1;
      if (digit < 0) {
        throw new TypeError('orvanta: malformed Base64 data (character ' + i + ')');
      }
      acc = ((acc << 6) | digit) & 0xffffff;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes[o++] = (acc >> bits) & 255;
      }
    }
    return bytes.buffer;
  }

  // ---------------------------------------------------------------------------
  // Bridge: calls, callbacks and the two transports

  var callbackStatus = Object.freeze({
    NO_RESULT: 0,
    OK: 1,
    CLASS_NOT_FOUND_EXCEPTION: 2,
    ILLEGAL_ACCESS_EXCEPTION: 3,
    INSTANTIATION_EXCEPTION: 4,
    MALFORMED_URL_EXCEPTION: 5,
    IO_EXCEPTION: 6,
    INVALID_ACTION: 7,
    JSON_EXCEPTION: 8,
    ERROR: 9
  });

  var LUMO_URL = 'lumo://ready';
  var MAX_SERVICE_PREFIX = 80;

  // callbackId -> { success, fail, spread }; spread: multipart parts become
  // separate arguments (callback form) or one array (Promise form).
  var callbacks = Object.create(null);
  // Starts at a random point so ids of an earlier page load are unlikely to meet
  // a callback of this one.
  var callbackCounter = Math.floor(Math.random() * 2000000000);
  var pendingCommands = [];
  var pullRequested = false;
  var nativeDepth = 0;
  var bridgeFrame = null;

  function messageHandler() {
    var webkit = window.webkit;
    var handlers = webkit && webkit.messageHandlers;
    var handler = handlers && handlers.orvanta;
    return handler && typeof handler.postMessage === 'function' ? handler : null;
  }

  // Ids use only [A-Za-z0-9._-] and stay far below 100 characters. The counter
  // follows the last '.', so no two calls can share an id.
  function nextCallbackId(service) {
    var prefix = service.replace(/[^A-Za-z0-9._-]/g, '_').slice(0, MAX_SERVICE_PREFIX);
    callbackCounter++;
    return prefix + '.' + callbackCounter;
  }

  function encodeArgs(args) {
    if (args === undefined || args === null) {
      return [];
    }
    if (!Array.isArray(args)) {
      throw new TypeError('orvanta.exec: args must be an array');
    }
    var encoded = args;
    for (var i = 0; i < args.length; i++) {
      if (isByteBuffer(args[i])) {
        if (encoded === args) {
          encoded = args.slice();
        }
        encoded[i] = { ORVType: 'ArrayBuffer', data: base64FromArrayBuffer(args[i]) };
      }
    }
    return encoded;
  }

  function commandJson(command) {
    try {
      return JSON.stringify(command);
    } catch (e) {
      throw new TypeError('orvanta.exec: arguments of ' + command[1] + '.' + command[2] +
        ' cannot be serialised: ' + e.message);
    }
  }

  function postCommand(handler, command) {
    try {
      handler.postMessage(command);
    } catch (e) {
      // Values that cannot be cloned (functions, DOM nodes...) go the JSON way:
      // what native receives is then the same as on the legacy transport.
      handler.postMessage(JSON.parse(commandJson(command)));
    }
  }

  // WK transport: the first call of a JavaScript turn is posted at once; the calls that follow it in
  // the same turn are gathered as JSON text (taken when made, so later changes to the caller's
  // arguments are not seen) and posted as one {orvantaBatch: [text, ...]} message when the turn ends.
  // Native runs the texts in order, each exactly as a message of its own (same limits, same answers).
  // A call that cannot be gathered (no JSON form, or large) first sends what was gathered, then goes
  // alone, so order always holds.
  var MAX_GATHERED_COMMAND = 0x10000;
  var MAX_GATHERED_BATCH = 0x100000;
  var turnOpen = false;
  var gathered = [];
  var gatheredLength = 0;

  function endOfTurn(fn) {
    if (typeof window.queueMicrotask === 'function') {
      window.queueMicrotask(fn);
    } else {
      Promise.resolve().then(fn);
    }
  }

  function postGathered(handler) {
    if (gathered.length === 0) {
      return;
    }
    var batch = gathered;
    gathered = [];
    gatheredLength = 0;
    if (batch.length === 1) {
      handler.postMessage(JSON.parse(batch[0]));
    } else {
      handler.postMessage({ orvantaBatch: batch });
    }
  }

  function closeTurn() {
    turnOpen = false;
    var handler = messageHandler();
    if (handler) {
      postGathered(handler);
    } else if (gathered.length) {
      // The message handler went away meanwhile: the legacy way still reaches native.
      pendingCommands = pendingCommands.concat(gathered);
      gathered = [];
      gatheredLength = 0;
      if (nativeDepth === 0) {
        requestPull();
      }
    }
  }

  function postInTurn(handler, command) {
    if (!turnOpen) {
      turnOpen = true;
      endOfTurn(closeTurn);
      postCommand(handler, command);
      return;
    }
    var text = null;
    try {
      text = JSON.stringify(command);
    } catch (e) {
      text = null;
    }
    if (typeof text !== 'string' || text.length > MAX_GATHERED_COMMAND) {
      postGathered(handler);
      postCommand(handler, command);
      return;
    }
    if (gatheredLength + text.length > MAX_GATHERED_BATCH) {
      postGathered(handler);
    }
    gathered.push(text);
    gatheredLength += text.length;
  }

  function attachBridgeFrame() {
    var parent = document.body || document.documentElement;
    if (!parent) {
      return false;
    }
    bridgeFrame = document.createElement('iframe');
    bridgeFrame.style.display = 'none';
    bridgeFrame.setAttribute('aria-hidden', 'true');
    parent.appendChild(bridgeFrame);
    return true;
  }

  function requestPull() {
    if (pullRequested) {
      return;
    }
    // Re-created when the page removed it (a navigation of a detached frame
    // would never reach native).
    if ((!bridgeFrame || !bridgeFrame.parentNode) && !attachBridgeFrame()) {
      window.setTimeout(retryPull, 0);
      return;
    }
    pullRequested = true;
    bridgeFrame.src = LUMO_URL;
  }

  function retryPull() {
    if (pendingCommands.length && nativeDepth === 0) {
      requestPull();
    }
  }

  function sendCommand(command) {
    var handler = messageHandler();
    if (handler) {
      // Anything queued before the message handler appeared goes first.
      if (pendingCommands.length) {
        var queued = pendingCommands;
        pendingCommands = [];
        pullRequested = false;
        for (var i = 0; i < queued.length; i++) {
          handler.postMessage(JSON.parse(queued[i]));
        }
      }
      postInTurn(handler, command);
      return;
    }
    pendingCommands.push(commandJson(command));
    if (nativeDepth === 0) {
      requestPull();
    }
  }

  // The pending queue as batch JSON (an array of command arrays), or ''.
  function takeBatch() {
    pullRequested = false;
    if (pendingCommands.length === 0) {
      return '';
    }
    var batch = '[' + pendingCommands.join(',') + ']';
    pendingCommands = [];
    return batch;
  }

  function checkName(what, value) {
    if (typeof value !== 'string' || value === '') {
      throw new TypeError('orvanta.exec: ' + what + ' must be a non-empty string');
    }
  }

  function checkCallback(what, value) {
    if (value !== undefined && value !== null && typeof value !== 'function') {
      throw new TypeError('orvanta.exec: ' + what + ' must be a function');
    }
  }

  function call(success, fail, service, action, args, spread) {
    checkName('service', service);
    checkName('action', action);
    checkCallback('success', success);
    checkCallback('fail', fail);
    var command = [null, service, action, encodeArgs(args)];
    var callbackId = null;
    if (success || fail) {
      callbackId = nextCallbackId(service);
      callbacks[callbackId] = { success: success, fail: fail, spread: spread };
      command[0] = callbackId;
    }
    try {
      sendCommand(command);
    } catch (e) {
      if (callbackId !== null) {
        delete callbacks[callbackId];
      }
      throw e;
    }
  }

  function exec(success, fail, service, action, args) {
    call(success, fail, service, action, args, true);
  }

  function execPromise(service, action, args) {
    return new Promise(function (resolve, reject) {
      call(resolve, reject, service, action, args, false);
    });
  }

  function isObject(value) {
    return value !== null && typeof value === 'object';
  }

  function decodePart(message) {
    if (isObject(message) && message.ORVType === 'ArrayBuffer' && typeof message.data === 'string') {
      return base64ToArrayBuffer(message.data);
    }
    return message;
  }

  function deliver(callbackId, status, message, keepCallback) {
    var entry = callbacks[callbackId];
    if (!entry) {
      return;
    }
    var keep = !!keepCallback;
    if (!keep) {
      delete callbacks[callbackId];
    }
    status = Number(status);
    if (status === callbackStatus.NO_RESULT && keep) {
      return;
    }
    var ok = status === callbackStatus.OK || status === callbackStatus.NO_RESULT;
    var args;
    try {
      if (isObject(message) && message.ORVType === 'MultiPart' && Array.isArray(message.messages)) {
        var parts = message.messages.map(decodePart);
        args = entry.spread ? parts : [parts];
      } else {
        args = [decodePart(message)];
      }
    } catch (e) {
      ok = false;
      args = [e];
    }
    var fn = ok ? entry.success : entry.fail;
    if (typeof fn === 'function') {
      try {
        fn.apply(null, args);
      } catch (e) {
        reportError(e);
      }
    }
  }

  // Large byte results: native keeps the bytes under a single-use URL of the
  // local origin and sends {ORVType: 'ArrayBufferURL', url, length, token}
  // instead of Base64 text. The bytes are fetched, with the token that the local
  // server wants of the application's own documents, and the callback gets the
  // ArrayBuffer as it would have; results of the same callback id that arrive
  // meanwhile wait behind the fetch, so they run in the order native sent them.

  var byteResultQueues = Object.create(null); // callbackId -> waiting results

  function isByteResultURL(message) {
    return isObject(message) && message.ORVType === 'ArrayBufferURL' && typeof message.url === 'string';
  }

  function deliverInOrder(callbackId, status, message, keepCallback) {
    var waiting = byteResultQueues[callbackId];
    if (waiting) {
      waiting.push([status, message, keepCallback]);
    } else if (isByteResultURL(message)) {
      byteResultQueues[callbackId] = [];
      fetchByteResult(callbackId, status, message, keepCallback);
    } else {
      deliver(callbackId, status, message, keepCallback);
    }
  }

  function fetchByteResult(callbackId, status, message, keepCallback) {
    function finish(ok, value) {
      if (ok) {
        deliver(callbackId, status, value, keepCallback);
      } else {
        deliver(callbackId, callbackStatus.ERROR, value, keepCallback);
      }
      var waiting = byteResultQueues[callbackId];
      while (waiting.length) {
        var next = waiting.shift();
        if (isByteResultURL(next[1])) {
          fetchByteResult(callbackId, next[0], next[1], next[2]);
          return;
        }
        deliver(callbackId, next[0], next[1], next[2]);
      }
      delete byteResultQueues[callbackId];
    }
    function failed(e) {
      var reason = e && e.message !== undefined ? e.message : String(e);
      return new Error('orvanta: the byte result could not be fetched: ' + reason);
    }
    var request;
    try {
      var init;
      if (typeof message.token === 'string') {
        init = { headers: { 'X-Orvanta-Token': message.token } };
      }
      request = Promise.resolve(window.fetch(message.url, init));
    } catch (e) {
      request = Promise.reject(e);
    }
    request
      .then(function (response) {
        if (!response.ok) {
          throw { message: 'HTTP status ' + response.status };
        }
        return response.arrayBuffer();
      })
      .then(function (buffer) {
        if (typeof message.length === 'number' && buffer.byteLength !== message.length) {
          throw { message: buffer.byteLength + ' bytes instead of ' + message.length };
        }
        return buffer;
      })
      .then(
        function (buffer) {
          finish(true, buffer);
        },
        function (e) {
          finish(false, failed(e));
        }
      );
  }

  // Native entry points. Each returns what the page queued meanwhile (legacy
  // transport) as batch JSON, or ''. Only the outermost of nested calls hands the
  // queue over; the script native evaluates returns that call's value.

  function nativeCallback(callbackId, status, message, keepCallback, debug) {
    nativeDepth++;
    try {
      deliverInOrder(callbackId, status, message, keepCallback);
    } finally {
      nativeDepth--;
    }
    return nativeDepth === 0 ? takeBatch() : '';
  }

  function nativeEvalAndFetch(fn) {
    nativeDepth++;
    var finished = false;
    try {
      fn();
      finished = true;
    } finally {
      nativeDepth--;
      // The exception goes on to native's wrapper, which does not run a batch:
      // what fn queued is pulled the ordinary way.
      if (!finished && nativeDepth === 0 && pendingCommands.length) {
        requestPull();
      }
    }
    return nativeDepth === 0 ? takeBatch() : '';
  }

  function nativeFetchMessages() {
    return takeBatch();
  }

  // Native's answers, [[callbackId, status, message, keepCallback], ...] in order, in one call whose
  // script is nothing but JSON data. Answers the batch the callbacks queued, as nativeCallback does.
  function nativeCallbacks(answers) {
    nativeDepth++;
    try {
      for (var i = 0; i < answers.length; i++) {
        var answer = answers[i];
        deliverInOrder(answer[0], answer[1], answer[2], answer[3]);
      }
    } finally {
      nativeDepth--;
    }
    return nativeDepth === 0 ? takeBatch() : '';
  }

  exec.promise = execPromise;
  exec.nativeCallback = nativeCallback;
  exec.nativeEvalAndFetch = nativeEvalAndFetch;
  exec.nativeFetchMessages = nativeFetchMessages;

  // ---------------------------------------------------------------------------
  // Events

  function makeEvent(type, data) {
    var event;
    try {
      event = new window.Event(type, { bubbles: false, cancelable: false });
    } catch (e) {
      event = document.createEvent('Events');
      event.initEvent(type, false, false);
    }
    if (isObject(data)) {
      var keys = Object.keys(data);
      for (var i = 0; i < keys.length; i++) {
        // Data never overrides what an Event defines itself (type, target,
        // isTrusted...): a listener of 'x' always sees type 'x'.
        if (!(keys[i] in event)) {
          event[keys[i]] = data[keys[i]];
        }
      }
    }
    return event;
  }

  var detachedEvents = [];
  var detachedTimer = false;

  function flushDetachedEvents() {
    while (detachedEvents.length) {
      var item = detachedEvents.shift();
      item.target.dispatchEvent(item.event);
    }
  }

  function onDetachedTimer() {
    detachedTimer = false;
    flushDetachedEvents();
  }

  function fireEvent(target, type, data, bNoDetach) {
    var event = makeEvent(type, data);
    if (bNoDetach) {
      flushDetachedEvents();
      target.dispatchEvent(event);
      return;
    }
    detachedEvents.push({ target: target, event: event });
    if (!detachedTimer) {
      detachedTimer = true;
      window.setTimeout(onDetachedTimer, 0);
    }
  }

  function fireDocumentEvent(type, data, bNoDetach) {
    fireEvent(document, type, data, bNoDetach);
  }

  function fireWindowEvent(type, data, bNoDetach) {
    fireEvent(window, type, data, bNoDetach);
  }

  // Sticky document events: type -> the event once it has been dispatched.
  var stickyEvents = Object.create(null);
  var documentAddEventListener = document.addEventListener;

  function callListener(listener, target, event) {
    try {
      if (typeof listener === 'function') {
        listener.call(target, event);
      } else if (isObject(listener) && typeof listener.handleEvent === 'function') {
        listener.handleEvent(event);
      }
    } catch (e) {
      reportError(e);
    }
  }

  document.addEventListener = function (type, listener, options) {
    var fired = stickyEvents[String(type)];
    if (fired && listener) {
      callListener(listener, this, fired);
      return undefined;
    }
    return documentAddEventListener.apply(this, arguments);
  };

  var deviceReadyHolds = 0;
  var domContentLoaded = false;
  var deviceReadyFired = false;

  function maybeFireDeviceReady() {
    if (deviceReadyFired || !domContentLoaded || deviceReadyHolds > 0) {
      return;
    }
    deviceReadyFired = true;
    var event = makeEvent('deviceready');
    flushDetachedEvents();
    stickyEvents.deviceready = event;
    document.dispatchEvent(event);
  }

  function holdDeviceReady() {
    if (deviceReadyFired) {
      return function () {};
    }
    deviceReadyHolds++;
    var released = false;
    return function release() {
      if (released) {
        return;
      }
      released = true;
      deviceReadyHolds--;
      maybeFireDeviceReady();
    };
  }

  function onDomContentLoaded() {
    if (domContentLoaded) {
      return;
    }
    domContentLoaded = true;
    maybeFireDeviceReady();
  }

  if (document.readyState === 'loading') {
    documentAddEventListener.call(document, 'DOMContentLoaded', onDomContentLoaded, false);
  } else {
    // Loaded after the document was parsed: give plugin scripts loaded right
    // after this one a turn to hold deviceready.
    window.setTimeout(onDomContentLoaded, 0);
  }

  // ---------------------------------------------------------------------------
  // Where this script was loaded from. The WK engine rewrites the next line when
  // it injects the script itself, since an injected script has no URL.

  function findOrvantaPath() {
    var script = document.currentScript;
    var src = script && script.src;
    if (!src && typeof document.getElementsByTagName === 'function') {
      var scripts = document.getElementsByTagName('script');
      for (var i = scripts.length - 1; i >= 0; i--) {
        var candidate = scripts[i].src || '';
        if (/(^|\/)orvanta\.js([?#].*)?$/.test(candidate)) {
          src = candidate;
          break;
        }
      }
    }
    if (!src) {
      return '';
    }
    src = src.replace(/[?#].*$/, '');
    return src.slice(0, src.lastIndexOf('/') + 1);
  }

  var pathPrefix = findOrvantaPath();

  // ---------------------------------------------------------------------------

  var orvanta = {
    version: '5.1.1',
    platformId: 'linux',
    pathPrefix: pathPrefix,
    callbackStatus: callbackStatus,
    define: define,
    require: require,
    exec: exec,
    execPromise: execPromise,
    fireDocumentEvent: fireDocumentEvent,
    fireWindowEvent: fireWindowEvent,
    holdDeviceReady: holdDeviceReady,
    nativeCallbacks: nativeCallbacks
  };
  Object.defineProperty(orvanta, '__orvantaBridge', { value: true });

  define('orvanta', function (req, exports, module) {
    module.exports = orvanta;
  });
  define('orvanta/exec', function (req, exports, module) {
    module.exports = exec;
  });
  // For page modules that call the page's listeners: reportError(error) reports an exception
  // without stopping the caller; callListener(listener, target, event) calls a function or an
  // object's handleEvent and reports what it throws.
  define('orvanta/listeners', function (req, exports) {
    exports.reportError = reportError;
    exports.callListener = callListener;
  });
  define('orvanta/base64', function (req, exports) {
    exports.fromArrayBuffer = base64FromArrayBuffer;
    exports.toArrayBuffer = base64ToArrayBuffer;
  });

  window.orvanta = orvanta;

  // WK transport: native sends the page's lifecycle events only to a page that has its bridge, and
  // learns of it here (top frame only: the events are fired there).
  var readyHandler = messageHandler();
  if (readyHandler && window === window.top) {
    try {
      readyHandler.postMessage({ orvantaBridge: 'loaded' });
    } catch (e) {
      // A native side without the announcement still answers calls.
    }
  }
})(typeof window !== 'undefined' ? window : this);
