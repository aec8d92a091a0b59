// Large byte results that native hands over by single-use URL: the page fetches
// them, delivers the same ArrayBuffer, keeps the order of one callback's results
// and turns a failed fetch into the error callback.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPage, bytesOf } from './fake-page.mjs';

const URL_A = 'tavik://localhost/_orv_bytes_/aaaa';
const URL_B = 'tavik://localhost/_orv_bytes_/bbbb';

function marker(url, length, token) {
  const message = { ORVType: 'ArrayBufferURL', url, length };
  if (token !== undefined) message.token = token;
  return message;
}

// A fetch whose answers the test releases: answer(url, {status, bytes}) or
// fail(url, error). Every request is recorded, in order, and the options it
// was made with.
function installFetch(page) {
  const requests = [];
  const inits = [];
  const pending = new Map();
  page.window.fetch = (url, init) =>
    new Promise((resolve, reject) => {
      requests.push(url);
      inits.push(init);
      pending.set(url, { resolve, reject });
    });
  const settle = async () => {
    for (let i = 0; i < 10; i++) await new Promise(setImmediate);
  };
  return {
    requests,
    inits,
    async answer(url, { status = 200, bytes = Buffer.alloc(0) }) {
      const body = new Uint8Array(bytes).buffer;
      pending.get(url).resolve({
        ok: status >= 200 && status < 300,
        status,
        arrayBuffer: () => Promise.resolve(body)
      });
      pending.delete(url);
      await settle();
    },
    async fail(url, error) {
      pending.get(url).reject(error);
      pending.delete(url);
      await settle();
    },
    settle
  };
}

// A kept callback registered by exec; its calls are recorded.
function keptCall(page) {
  const calls = [];
  page.orvanta.exec(
    (value) => calls.push(['success', value]),
    (value) => calls.push(['fail', value]),
    'File', 'read', []
  );
  page.endTurn(); // each call in a turn of its own: posted alone, not gathered with the next
  const callbackId = page.posted.at(-1)[0];
  return { calls, callbackId };
}

function describeCall([kind, value]) {
  if (Object.prototype.toString.call(value) === '[object ArrayBuffer]') return [kind, bytesOf(value).toString()];
  if (value && typeof value === 'object' && 'message' in value) return [kind, value.message];
  return [kind, value];
}

describe('byte results by URL', () => {
  it('fetches the bytes and calls success with the same ArrayBuffer a Base64 result gives', async () => {
    const page = createPage();
    const fetch = installFetch(page);
    const bytes = Buffer.from([0, 1, 2, 254, 255, 10, 13]);
    const { calls, callbackId } = keptCall(page);
    page.sendResult(callbackId, 1, marker(URL_A, bytes.length), false);
    assert.deepEqual(calls, [], 'nothing is delivered before the bytes arrive');
    assert.deepEqual(fetch.requests, [URL_A]);
    await fetch.answer(URL_A, { bytes });
    assert.equal(calls.length, 1);
    assert.equal(calls[0][0], 'success');
    assert.deepEqual(bytesOf(calls[0][1]), bytes);
    assert.deepEqual(page.errors, []);
  });

  it('sends the token it was handed, which the local server wants of the page', async () => {
    const page = createPage();
    const fetch = installFetch(page);
    const { calls, callbackId } = keptCall(page);
    page.sendResult(callbackId, 1, marker(URL_A, 1, 'c0ffee'), true);
    await fetch.answer(URL_A, { bytes: Buffer.from('1') });
    page.sendResult(callbackId, 1, marker(URL_B, 1), false);
    await fetch.answer(URL_B, { bytes: Buffer.from('2') });
    // (The page's objects are of another realm: compared as JSON text.)
    assert.deepEqual(fetch.inits.map((init) => JSON.stringify(init)),
      ['{"headers":{"X-Orvanta-Token":"c0ffee"}}', undefined]);
    assert.deepEqual(calls.map(describeCall), [['success', '1'], ['success', '2']]);
  });

  it('resolves the Promise form with the fetched ArrayBuffer', async () => {
    const page = createPage();
    const fetch = installFetch(page);
    const result = page.orvanta.execPromise('File', 'read', []);
    page.sendResult(page.posted.at(-1)[0], 1, marker(URL_A, 3), false);
    await fetch.answer(URL_A, { bytes: [7, 8, 9] });
    assert.deepEqual([...bytesOf(await result)], [7, 8, 9]);
  });

  it('keeps the order of one callback id: later results wait behind a pending fetch', async () => {
    const page = createPage();
    const fetch = installFetch(page);
    const { calls, callbackId } = keptCall(page);
    const other = keptCall(page);
    page.sendResult(callbackId, 1, marker(URL_A, 1), true);
    page.sendResult(callbackId, 1, 'small after A', true);
    page.sendResult(callbackId, 1, marker(URL_B, 1), true);
    page.sendResult(callbackId, 1, 'last', false);
    // Another callback is not held up by this one's fetch.
    page.sendResult(other.callbackId, 1, 'other', false);
    assert.deepEqual(other.calls, [['success', 'other']]);
    assert.deepEqual(calls, []);
    assert.deepEqual(fetch.requests, [URL_A], 'the second fetch starts only when the first is delivered');

    await fetch.answer(URL_A, { bytes: Buffer.from('A') });
    assert.deepEqual(calls.map(describeCall), [['success', 'A'], ['success', 'small after A']]);
    assert.deepEqual(fetch.requests, [URL_A, URL_B]);

    await fetch.answer(URL_B, { bytes: Buffer.from('B') });
    assert.deepEqual(calls.map(describeCall),
      [['success', 'A'], ['success', 'small after A'], ['success', 'B'], ['success', 'last']]);

    // Nothing is left waiting: a new result of the id goes at once (the callback is gone now).
    page.sendResult(callbackId, 1, 'after the end', false);
    assert.equal(calls.length, 4);
  });

  const failures = [
    { name: 'a 404 (already fetched or expired)', settle: (f) => f.answer(URL_A, { status: 404 }),
      message: 'orvanta: the byte result could not be fetched: HTTP status 404' },
    { name: 'a network error', settle: (f) => f.fail(URL_A, new TypeError('Load failed')),
      message: 'orvanta: the byte result could not be fetched: Load failed' },
    { name: 'fewer bytes than announced', settle: (f) => f.answer(URL_A, { bytes: [1, 2] }),
      message: 'orvanta: the byte result could not be fetched: 2 bytes instead of 5' }
  ];
  for (const failure of failures) {
    it(`calls fail with an Error on ${failure.name}, and later results still arrive`, async () => {
      const page = createPage();
      const fetch = installFetch(page);
      const { calls, callbackId } = keptCall(page);
      page.sendResult(callbackId, 1, marker(URL_A, 5), true);
      page.sendResult(callbackId, 1, 'next', false);
      await failure.settle(fetch);
      assert.deepEqual(calls.map(describeCall), [['fail', failure.message], ['success', 'next']]);
      assert.equal(Object.prototype.toString.call(calls[0][1]), '[object Error]');
    });
  }

  it('rejects the Promise form when fetch itself throws', async () => {
    const page = createPage();
    page.window.fetch = () => {
      throw new TypeError('fetch is not allowed');
    };
    const result = page.orvanta.execPromise('File', 'read', []);
    page.sendResult(page.posted.at(-1)[0], 1, marker(URL_A, 5), false);
    await assert.rejects(result, { message: 'orvanta: the byte result could not be fetched: fetch is not allowed' });
  });
});
