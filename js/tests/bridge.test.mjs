// Calls and results across the bridge, on both transports: values, byte buffers,
// multipart results, kept callbacks, statuses, the Promise form, order and ids.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  createPage, nativeBytes, nativeMultipart, plain, bytesOf, assertArrayBuffer
} from './fake-page.mjs';

const TRANSPORTS = ['wk', 'legacy'];

const echoPlugins = {
  Echo: {
    echo(args, reply) {
      reply(1, args[0]);
    },
    second(args, reply) {
      reply(1, args[1]);
    },
    fail(args, reply) {
      reply(9, args[0]);
    },
    multipart(args, reply) {
      reply(args[0], nativeMultipart(args.slice(1)));
    },
    badBytes(args, reply) {
      reply(1, { ORVType: 'ArrayBuffer', data: args[0] });
    }
  }
};

// Calls exec with recording callbacks and runs the page and native until idle.
function callRecorded(page, service, action, args) {
  const calls = [];
  page.orvanta.exec(
    (...values) => calls.push(['success', ...values]),
    (...values) => calls.push(['fail', ...values]),
    service, action, args
  );
  page.pump();
  return calls;
}

const range = (from, to) => Array.from({ length: to - from }, (_, i) => from + i);

describe('round trips of JSON values', () => {
  const cases = [
    { name: 'string', value: 'hello' },
    { name: 'empty string', value: '' },
    { name: 'string with quotes, backslash, line separators and non-ASCII',
      value: 'a "b" \\c\n\u2028\u2029 é 日本 😀' },
    { name: 'zero', value: 0 },
    { name: 'negative fraction', value: -1.5 },
    { name: 'large number', value: 1e300 },
    { name: 'true', value: true },
    { name: 'false', value: false },
    { name: 'null', value: null },
    { name: 'undefined travels as null', value: undefined, expected: null },
    { name: 'array', value: [1, 'a', null, [2, [3]], { k: false }] },
    { name: 'object', value: { a: 1, b: { c: [true, 'x'] }, 'key with space': '' } },
    { name: 'object that looks like a byte buffer without data',
      value: { ORVType: 'ArrayBuffer' } },
    { name: 'multipart look-alike without messages', value: { ORVType: 'MultiPart' } }
  ];

  for (const transport of TRANSPORTS) {
    for (const { name, value, expected = value } of cases) {
      it(`${transport}: ${name}`, () => {
        const page = createPage({ transport, plugins: echoPlugins });
        const calls = callRecorded(page, 'Echo', 'echo', [value, 'second']);
        assert.deepEqual(page.executed.map((c) => c.slice(1)),
          [['Echo', 'echo', [expected, 'second']]]);
        assert.deepEqual(plain(calls), [['success', expected]]);
      });
    }
  }
});

describe('byte buffers', () => {
  const all = range(0, 256);
  // Sources run in the page, so the buffers are the page's own.
  const cases = [
    { name: 'ArrayBuffer with every byte value', src: `new Uint8Array(${JSON.stringify(all)}).buffer`,
      bytes: all },
    { name: 'empty ArrayBuffer', src: 'new ArrayBuffer(0)', bytes: [] },
    { name: '1 byte (two padding characters)', src: 'new Uint8Array([251]).buffer', bytes: [251] },
    { name: '2 bytes (one padding character)', src: 'new Uint8Array([255, 0]).buffer', bytes: [255, 0] },
    { name: '3 bytes (no padding)', src: 'new Uint8Array([0, 16, 131]).buffer', bytes: [0, 16, 131] },
    { name: '4 bytes', src: 'new Uint8Array([62, 63, 191, 255]).buffer', bytes: [62, 63, 191, 255] },
    { name: 'typed array view over part of a buffer sends only its bytes',
      src: `new Uint8Array(${JSON.stringify(all)}).subarray(10, 21)`, bytes: range(10, 21) },
    { name: 'Uint16Array sends its bytes in memory order',
      src: 'new Uint16Array([0x0102, 0xfffe])', bytes: [2, 1, 0xfe, 0xff] },
    { name: 'DataView over part of a buffer',
      src: 'new DataView(new Uint8Array([9, 8, 7, 6, 5]).buffer, 1, 3)', bytes: [8, 7, 6] }
  ];

  for (const transport of TRANSPORTS) {
    for (const { name, src, bytes } of cases) {
      it(`${transport}: ${name}`, () => {
        const page = createPage({ transport, plugins: echoPlugins });
        const args = page.run(`['before', ${src}, 7]`);
        const calls = callRecorded(page, 'Echo', 'second', args);
        // Exact standard padded Base64, at the argument's own index only.
        assert.deepEqual(page.executed[0][3],
          ['before', { ORVType: 'ArrayBuffer', data: Buffer.from(bytes).toString('base64') }, 7]);
        assert.ok(ArrayBuffer.isView(args[1]) ||
          Object.prototype.toString.call(args[1]) === '[object ArrayBuffer]',
          'the caller\'s array keeps its buffer');
        // Echoed back: the bytes arrive as an ArrayBuffer.
        assert.equal(calls.length, 1);
        assert.equal(calls[0][0], 'success');
        assert.deepEqual([...bytesOf(calls[0][1])], bytes);
      });
    }
  }

  it('a large buffer survives both ways', () => {
    const page = createPage({ plugins: echoPlugins });
    const size = 3 * 65536 + 1;
    const buffer = page.run(`(() => { const b = new Uint8Array(${size});
      for (let i = 0; i < b.length; i++) b[i] = (i * 7919) & 255; return b.buffer; })()`);
    const calls = callRecorded(page, 'Echo', 'echo', [buffer]);
    assert.ok(bytesOf(calls[0][1]).equals(Buffer.from(new Uint8Array(buffer))));
  });

  it('a result whose Base64 is malformed fails the call with an Error', async () => {
    const page = createPage({ plugins: echoPlugins });
    const calls = callRecorded(page, 'Echo', 'badBytes', ['QQ=@']);
    assert.equal(calls.length, 1);
    assert.equal(calls[0][0], 'fail');
    assert.match(String(calls[0][1]), /TypeError: .*Base64/);

    const promise = page.orvanta.execPromise('Echo', 'badBytes', ['A']);
    page.pump();
    await assert.rejects(promise, (e) => e.name === 'TypeError');
  });
});

describe('multipart results', () => {
  const parts = [Buffer.from([1, 2, 3]), 'x', 3, { a: [1] }, null];

  function checkParts(values) {
    assert.equal(values.length, parts.length);
    assert.deepEqual([...bytesOf(values[0])], [1, 2, 3]);
    assert.deepEqual(plain(values.slice(1)), ['x', 3, { a: [1] }, null]);
  }

  for (const transport of TRANSPORTS) {
    it(`${transport}: success gets one argument per part, byte parts as ArrayBuffer`, () => {
      const page = createPage({ transport, plugins: echoPlugins });
      const calls = callRecorded(page, 'Echo', 'multipart', [1, ...parts]);
      assert.equal(calls.length, 1);
      assert.equal(calls[0][0], 'success');
      checkParts(calls[0].slice(1));
    });
  }

  it('an error status with a multipart message calls fail with the parts', () => {
    const page = createPage({ plugins: echoPlugins });
    const calls = callRecorded(page, 'Echo', 'multipart', [9, ...parts]);
    assert.equal(calls[0][0], 'fail');
    checkParts(calls[0].slice(1));
  });

  it('the Promise form resolves with the array of parts', async () => {
    const page = createPage({ plugins: echoPlugins });
    const promise = page.orvanta.execPromise('Echo', 'multipart', [1, ...parts]);
    page.pump();
    const values = await promise;
    assert.ok(Array.isArray(values));
    checkParts(values);
  });
});

describe('statuses and kept callbacks', () => {
  // A plugin that keeps the reply function so the test answers when it wants.
  function streamPage(transport) {
    const replies = [];
    const page = createPage({
      transport,
      plugins: { Stream: { start: (args, reply) => replies.push(reply) } }
    });
    const calls = [];
    page.orvanta.exec(
      (...v) => calls.push(['success', ...v]),
      (...v) => calls.push(['fail', ...v]),
      'Stream', 'start', []
    );
    page.pump();
    assert.equal(replies.length, 1);
    const send = (status, message, keep) => {
      replies[0](status, message, keep);
      page.pump();
    };
    return { page, calls, send };
  }

  it('statuses 0 and 1 call success, 2 to 9 and unknown ones call fail', () => {
    const expected = { 0: 'success', 1: 'success' };
    for (const status of [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 42]) {
      const { calls, send } = streamPage('wk');
      send(status, `m${status}`, false);
      assert.deepEqual(calls, [[expected[status] || 'fail', `m${status}`]], `status ${status}`);
    }
  });

  for (const transport of TRANSPORTS) {
    it(`${transport}: a kept callback takes several results, then a final one ends it`, () => {
      const { calls, send } = streamPage(transport);
      send(1, 'progress 1', true);
      send(0, null, true); // no result, still kept: calls nothing
      send(1, { loaded: 2 }, true);
      send(9, 'recoverable', true);
      send(1, 'done', false);
      send(1, 'after the end', true); // callback is gone
      send(9, 'after the end', false);
      assert.deepEqual(plain(calls), [
        ['success', 'progress 1'],
        ['success', { loaded: 2 }],
        ['fail', 'recoverable'],
        ['success', 'done']
      ]);
    });
  }

  it('a final error ends a kept callback', () => {
    const { calls, send } = streamPage('wk');
    send(1, 'a', true);
    send(6, { code: 1 }, false);
    send(1, 'b', false);
    assert.deepEqual(plain(calls), [['success', 'a'], ['fail', { code: 1 }]]);
  });

  it('a final result with no message calls success with null', () => {
    const { calls, send } = streamPage('wk');
    send(0, undefined, false);
    assert.deepEqual(calls, [['success', null]]);
  });
});

describe('errors', () => {
  it('status 9 calls fail with the message as native sent it', () => {
    const page = createPage({ plugins: echoPlugins });
    const calls = callRecorded(page, 'Echo', 'fail', [{ code: 5, message: 'no such file' }]);
    assert.deepEqual(plain(calls), [['fail', { code: 5, message: 'no such file' }]]);
  });

  it('a callback that throws is reported and the bridge goes on', () => {
    const page = createPage({ plugins: echoPlugins });
    page.orvanta.exec(() => {
      throw new Error('listener bug');
    }, null, 'Echo', 'echo', [1]);
    const later = callRecorded(page, 'Echo', 'echo', [2]);
    assert.deepEqual(page.errors.map(String), ['Error: listener bug']);
    assert.deepEqual(later, [['success', 2]]);
  });

  it('legacy: calls made by a callback before it throws still reach native', () => {
    const page = createPage({ transport: 'legacy', plugins: echoPlugins });
    const calls = [];
    page.orvanta.exec(() => {
      page.orvanta.exec((v) => calls.push(v), null, 'Echo', 'echo', ['queued before the throw']);
      throw new Error('listener bug');
    }, null, 'Echo', 'echo', [1]);
    page.pump();
    assert.deepEqual(calls, ['queued before the throw']);
    assert.equal(page.errors.length, 1);
  });

  it('a result for an unknown callback id changes nothing', () => {
    const page = createPage({ transport: 'legacy' });
    assert.equal(page.sendResult('Nobody.1', 1, 'x', false), '');
    assert.deepEqual(page.errors, []);
  });

  describe('invalid calls throw before anything is sent', () => {
    const cases = [
      { name: 'args not an array', call: "orvanta.exec(null, null, 'Echo', 'echo', 'x')" },
      { name: 'empty service', call: "orvanta.exec(function(){}, null, '', 'echo', [])" },
      { name: 'action not a string', call: "orvanta.exec(function(){}, null, 'Echo', 7, [])" },
      { name: 'success not a function', call: "orvanta.exec('nope', null, 'Echo', 'echo', [])" },
      { name: 'arguments that cannot be serialised',
        call: "orvanta.exec(function(){}, null, 'Echo', 'echo', (() => { const o = {}; o.self = o; return [o]; })())" }
    ];
    for (const transport of TRANSPORTS) {
      for (const { name, call } of cases) {
        it(`${transport}: ${name}`, () => {
          const page = createPage({ transport, plugins: echoPlugins });
          assert.throws(() => page.run(call), (e) => e.name === 'TypeError');
          page.pump();
          assert.deepEqual(page.executed, []);
          // The bridge still works afterwards.
          assert.deepEqual(callRecorded(page, 'Echo', 'echo', ['ok']), [['success', 'ok']]);
        });
      }
    }
  });
});

describe('Promise form', () => {
  for (const transport of TRANSPORTS) {
    it(`${transport}: resolves with the value and rejects with the error message`, async () => {
      const page = createPage({ transport, plugins: echoPlugins });
      const ok = page.orvanta.execPromise('Echo', 'echo', [{ a: [1, 2] }]);
      const bytes = page.orvanta.require('orvanta/exec').promise('Echo', 'echo', [nativeBytes([7])]);
      const failed = page.orvanta.execPromise('Echo', 'fail', ['broken']);
      page.pump();
      assert.deepEqual(plain(await ok), { a: [1, 2] });
      // A byte-buffer-shaped argument arrives as bytes and comes back as ArrayBuffer.
      const buffer = await bytes;
      assertArrayBuffer(buffer);
      assert.deepEqual([...bytesOf(buffer)], [7]);
      await assert.rejects(failed, (e) => e === 'broken');
    });
  }

  it('settles on the first result of a kept callback and ignores the rest', async () => {
    let reply;
    const page = createPage({ plugins: { Stream: { start: (a, r) => { reply = r; } } } });
    const promise = page.orvanta.execPromise('Stream', 'start');
    page.pump();
    reply(0, null, true);
    reply(1, 'first', true);
    reply(9, 'second', true);
    reply(1, 'last', false);
    page.pump();
    assert.equal(await promise, 'first');
    assert.deepEqual(page.errors, []);
  });

  it('rejects invalid calls instead of throwing', async () => {
    const page = createPage();
    await assert.rejects(page.orvanta.execPromise('Echo', 'echo', 'not an array'),
      (e) => e.name === 'TypeError');
    assert.deepEqual(page.posted, []);
  });
});

describe('order and callback ids', () => {
  for (const transport of TRANSPORTS) {
    it(`${transport}: 1,000 calls reach native in call order; answers reach their own callbacks`,
      () => {
        const held = [];
        const page = createPage({
          transport,
          plugins: { Echo: { echo: (args, reply) => held.push(() => reply(1, args[0])) } }
        });
        const results = [];
        for (let i = 0; i < 1000; i++) {
          page.orvanta.exec((v) => results.push([i, v]), null, 'Echo', 'echo', [i]);
        }
        if (transport === 'legacy') {
          assert.equal(page.navigations.length, 1, 'one pull for the whole burst');
        }
        page.pump();
        assert.deepEqual(page.executed.map((c) => c[3][0]), range(0, 1000));
        // Native answers in reverse order.
        for (const answer of held.reverse()) answer();
        page.pump();
        assert.equal(results.length, 1000);
        assert.ok(results.every(([i, v]) => i === v));
        assert.equal(new Set(page.executed.map((c) => c[0])).size, 1000);
      });
  }

  it('ids are valid for native whatever the service name, and unique', () => {
    const services = [
      'Device', 'org.example.File', 'my plugin/ü"\'', 'x'.repeat(300), '-._', 'a b', 'a_b',
      'Plugin2', 'Plugin21'
    ];
    const page = createPage({ plugins: {} });
    const seen = [];
    for (const service of services) {
      for (let n = 0; n < 12; n++) {
        page.orvanta.exec((v) => seen.push([service, n, v]), null, service, 'go', []);
      }
    }
    page.pump();
    const ids = page.unanswered.map((c) => c[0]);
    assert.equal(new Set(ids).size, services.length * 12);
    // sendResult refuses ids native would refuse (over 100 characters or other
    // characters than [A-Za-z0-9._-]); every call must still get its answer.
    page.unanswered.forEach((command, k) => page.sendResult(command[0], 1, k, false));
    assert.deepEqual(page.badCallbackIds, []);
    assert.deepEqual(seen.map(([s, n, v]) => [s, n, page.unanswered[v][1]]),
      services.flatMap((s) => range(0, 12).map((n) => [s, n, s])));
  });

  it('a call with neither callback is sent with a null id and expects nothing', () => {
    const page = createPage({ plugins: echoPlugins });
    page.orvanta.exec(null, undefined, 'Echo', 'echo', ['fire and forget']);
    page.pump();
    assert.deepEqual(page.posted, [[null, 'Echo', 'echo', ['fire and forget']]]);
  });
});
