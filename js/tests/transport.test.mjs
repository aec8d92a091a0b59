// The two transports and the native entry points: the lumo frame and
// nativeFetchMessages, and the batches that nativeCallbacks and
// nativeEvalAndFetch hand back for calls made while native was in the page.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPage, callbackAnswer, callbackScript, callbacksScript, evalJsScript } from './fake-page.mjs';

// page.run evaluates a script as native would and gives its raw value without
// running the batch it returns; page.fetch and page.pump run what they get.

const echoPlugins = {
  Echo: {
    echo(args, reply) {
      reply(1, args[0]);
    }
  }
};

describe('legacy transport', () => {
  it('queues a burst, navigates a hidden frame to lumo://ready once, and hands the batch over', () => {
    const page = createPage({ transport: 'legacy', plugins: echoPlugins });
    const exec = page.orvanta.exec;
    exec(null, null, 'Echo', 'echo', ['a']);
    exec(() => {}, null, 'Echo', 'echo', ['b']);
    exec(null, null, 'Other', 'act', [1, { x: 2 }]);

    assert.equal(page.navigations.length, 1);
    const { url, frame } = page.navigations[0];
    assert.equal(url, 'lumo://ready');
    assert.equal(frame.tagName, 'IFRAME');
    assert.equal(frame.style.display, 'none');
    assert.ok(frame.isConnected);
    assert.deepEqual(page.posted, []);

    const batch = JSON.parse(page.run("orvanta.require('orvanta/exec').nativeFetchMessages()"));
    assert.deepEqual(batch.map((c) => [c[1], c[2], c[3]]), [
      ['Echo', 'echo', ['a']],
      ['Echo', 'echo', ['b']],
      ['Other', 'act', [1, { x: 2 }]]
    ]);
    assert.equal(batch[0][0], null);
    assert.equal(typeof batch[1][0], 'string');
    assert.equal(page.run("orvanta.require('orvanta/exec').nativeFetchMessages()"), '');

    // After the pull, the next call starts a new burst with a new navigation.
    page.navigations.length = 0;
    exec(null, null, 'Echo', 'echo', ['c']);
    exec(null, null, 'Echo', 'echo', ['d']);
    assert.deepEqual(page.navigations.map((n) => n.url), ['lumo://ready']);
    assert.equal(page.navigations[0].frame, frame, 'the frame is reused');
  });

  it('sends the arguments as they were at the call', () => {
    const page = createPage({ transport: 'legacy', plugins: echoPlugins });
    const args = page.run('[{ n: 1 }]');
    page.orvanta.exec(null, null, 'Echo', 'echo', args);
    args[0].n = 2;
    page.pump();
    assert.deepEqual(page.executed[0][3], [{ n: 1 }]);
  });

  it('re-creates the frame when the page removed it', () => {
    const page = createPage({ transport: 'legacy', plugins: echoPlugins });
    page.orvanta.exec(null, null, 'Echo', 'echo', [1]);
    page.pump();
    const { body } = page.document;
    for (const child of [...body.childNodes]) body.removeChild(child);

    page.orvanta.exec(null, null, 'Echo', 'echo', [2]);
    assert.equal(page.navigations.length, 1);
    assert.ok(page.navigations[0].frame.isConnected);
    page.pump();
    assert.deepEqual(page.executed.map((c) => c[3][0]), [1, 2]);
  });

  it('a call made inside a callback comes back with the callback script, after those queued before', () => {
    const page = createPage({ transport: 'legacy', plugins: {} });
    const exec = page.orvanta.exec;
    exec(() => exec(null, null, 'Svc', 'fromCallback', []), null, 'Svc', 'first', []);
    const [first] = JSON.parse(page.fetch());
    page.navigations.length = 0;

    exec(null, null, 'Svc', 'queuedBefore', []); // pull requested, not yet done
    assert.equal(page.navigations.length, 1);
    const returned = page.run(callbackScript(first[0], 1, 'ok', false));
    assert.deepEqual(JSON.parse(returned).map((c) => c[2]), ['queuedBefore', 'fromCallback']);
    // The pending pull now finds nothing.
    assert.equal(page.fetch(), '');
  });

  it('answers given together reach their callbacks in order and hand back every call they made, once', () => {
    const page = createPage({ transport: 'legacy', plugins: {} });
    const exec = page.orvanta.exec;
    const seen = [];
    exec((v) => { seen.push(v); exec(null, null, 'Svc', 'fromA', []); }, null, 'Svc', 'a', []);
    exec(null, (e) => { seen.push('failed ' + e); exec(null, null, 'Svc', 'fromB', []); }, 'Svc', 'b', []);
    exec((v) => seen.push(v), null, 'Svc', 'c', []);
    const [a, b, c] = JSON.parse(page.fetch());
    const returned = page.run(callbacksScript([
      callbackAnswer(a[0], 1, 'A', false),
      callbackAnswer(b[0], 9, 'B', false),
      callbackAnswer(c[0], 1, { n: 3 }, false),
    ]));
    assert.equal(JSON.stringify(seen), JSON.stringify(['A', 'failed B', { n: 3 }]));
    assert.deepEqual(JSON.parse(returned).map((command) => command[2]), ['fromA', 'fromB']);
    assert.equal(page.fetch(), '');
    // The answers are JSON data: the engine reads them without compiling a script.
    const script = callbacksScript([callbackAnswer(a[0], 1, 'x', true)]);
    assert.doesNotThrow(() => JSON.parse(script.slice('orvanta.nativeCallbacks('.length, -1)));
  });

  it('calls made inside a callback need no navigation', () => {
    const page = createPage({ transport: 'legacy', plugins: echoPlugins });
    const exec = page.orvanta.exec;
    const results = [];
    exec((v) => {
      results.push(v);
      exec((w) => results.push(w), null, 'Echo', 'echo', ['second']);
    }, null, 'Echo', 'echo', ['first']);
    page.pump();
    assert.deepEqual(results, ['first', 'second']);
    // One navigation for the first call; the second went back with the callback.
    assert.equal(page.fetchedBatches.length, 2);
    assert.deepEqual(page.fetchedBatches.map((b) => JSON.parse(b)[0][3][0]), ['first', 'second']);
  });
});

describe('nativeEvalAndFetch', () => {
  it('legacy: returns the calls made by the script as batch JSON, or "" when there are none', () => {
    const page = createPage({ transport: 'legacy', plugins: echoPlugins });
    const returned = page.run(evalJsScript(
      "orvanta.exec(null, null, 'Echo', 'echo', ['x']); orvanta.exec(null, null, 'Echo', 'echo', ['y']);"
    ));
    assert.deepEqual(JSON.parse(returned).map((c) => c[3][0]), ['x', 'y']);
    assert.deepEqual(page.navigations, []);
    assert.equal(page.run(evalJsScript('var quiet = 1;')), '');
  });

  it('legacy: a script that throws is logged by the wrapper and its calls still reach native', () => {
    const page = createPage({ transport: 'legacy', plugins: echoPlugins });
    const results = [];
    page.window.collect = (v) => results.push(v);
    const returned = page.run(evalJsScript(
      "orvanta.exec(collect, null, 'Echo', 'echo', ['before the throw']); throw new Error('boom');"
    ));
    assert.equal(returned, undefined);
    assert.deepEqual(page.logs, ['exception nativeEvalAndFetch : Error: boom']);
    page.pump();
    assert.deepEqual(results, ['before the throw']);
  });

  it('legacy: a callback script sent through evalJs hands its calls to the outer call', () => {
    const page = createPage({ transport: 'legacy', plugins: {} });
    const exec = page.orvanta.exec;
    exec(() => exec(null, null, 'Svc', 'inner', []), null, 'Svc', 'outer', []);
    const [outer] = JSON.parse(page.fetch());
    const returned = page.run(evalJsScript(callbackScript(outer[0], 1, null, false) + ';'));
    assert.deepEqual(JSON.parse(returned).map((c) => c[2]), ['inner']);
  });

  it('wk: calls are posted in order, and nothing is returned', () => {
    const page = createPage({ transport: 'wk', plugins: echoPlugins });
    page.orvanta.exec(null, null, 'Echo', 'echo', ['before']);
    const returned = page.run(evalJsScript(
      "orvanta.exec(null, null, 'Echo', 'echo', ['inside']);"
    ));
    page.orvanta.exec(null, null, 'Echo', 'echo', ['after']);
    assert.equal(returned, '');
    assert.deepEqual(page.posted.map((c) => c[3][0]), ['before', 'inside', 'after']);
    assert.equal(page.run("orvanta.require('orvanta/exec').nativeFetchMessages()"), '');
  });

  it('wk: a callback\'s own calls are posted, not returned', () => {
    const page = createPage({ transport: 'wk', plugins: {} });
    const exec = page.orvanta.exec;
    exec(() => {
      exec(null, null, 'Svc', 'fromCallback', [1]);
      exec(null, null, 'Svc', 'fromCallback', [2]);
    }, null, 'Svc', 'first', []);
    page.endTurn();
    const returned = page.run(callbackScript(page.posted[0][0], 1, 'ok', false));
    assert.equal(returned, '');
    assert.deepEqual(page.posted.map((c) => [c[2], c[3][0]]),
      [['first', undefined], ['fromCallback', 1], ['fromCallback', 2]]);
    // The first call of the callback went at once, the second at the end of the evaluation.
    assert.equal(page.messages.length, 3);
  });
});

describe('wk transport: the calls of one turn', () => {
  const command = (n) => [null, 'Svc', 'act', [n]];

  it('a single call is posted at once as its command array, and nothing follows it', () => {
    const page = createPage({ transport: 'wk', plugins: {} });
    page.orvanta.exec(null, null, 'Svc', 'act', [0]);
    assert.deepEqual(page.messages, [command(0)]);
    page.endTurn();
    assert.deepEqual(page.messages, [command(0)]);
  });

  it('the first call goes at once, the rest of the turn as one batch when the turn ends', () => {
    const page = createPage({ transport: 'wk', plugins: {} });
    for (let i = 0; i < 4; i++) page.orvanta.exec(null, null, 'Svc', 'act', [i]);
    assert.deepEqual(page.messages, [command(0)]);
    page.endTurn();
    assert.deepEqual(page.messages, [
      command(0),
      { orvantaBatch: [1, 2, 3].map((n) => JSON.stringify(command(n))) }
    ]);
    // The next turn starts over: its first call goes at once.
    page.orvanta.exec(null, null, 'Svc', 'act', [4]);
    assert.deepEqual(page.messages.at(-1), command(4));
  });

  it('keeps call order and callback ids across the immediate call and the batch', () => {
    const held = [];
    const page = createPage({
      transport: 'wk',
      plugins: { Echo: { echo: (args, reply) => held.push(() => reply(1, args[0])) } }
    });
    const results = [];
    for (let i = 0; i < 5; i++) page.orvanta.exec((v) => results.push([i, v]), null, 'Echo', 'echo', [i]);
    page.pump();
    assert.equal(page.messages.length, 2);
    assert.deepEqual(page.executed.map((c) => c[3][0]), [0, 1, 2, 3, 4]);
    const ids = page.executed.map((c) => c[0]);
    // One counter for all calls: consecutive ids, as when every call was posted alone.
    const counters = ids.map((id) => Number(id.slice(id.lastIndexOf('.') + 1)));
    assert.deepEqual(counters.map((c) => c - counters[0]), [0, 1, 2, 3, 4]);
    assert.ok(ids.every((id) => id.startsWith('Echo.')));
    for (const answer of held.reverse()) answer();
    page.pump();
    assert.deepEqual(results, [[4, 4], [3, 3], [2, 2], [1, 1], [0, 0]]);
  });

  it('a gathered call carries its arguments as they were when it was made', () => {
    const page = createPage({ transport: 'wk', plugins: {} });
    const args = [{ n: 1 }];
    page.orvanta.exec(null, null, 'Svc', 'act', args);
    page.orvanta.exec(null, null, 'Svc', 'act', args);
    args[0].n = 2;
    page.endTurn();
    assert.deepEqual(page.posted.map((c) => c[3][0].n), [1, 1]);
  });

  it('a large call goes alone, after the calls gathered before it', () => {
    const page = createPage({ transport: 'wk', plugins: {} });
    const large = 'x'.repeat(0x10000);
    page.orvanta.exec(null, null, 'Svc', 'act', [0]);
    page.orvanta.exec(null, null, 'Svc', 'act', [1]);
    page.orvanta.exec(null, null, 'Svc', 'act', [2]);
    page.orvanta.exec(null, null, 'Svc', 'act', [large]);
    page.orvanta.exec(null, null, 'Svc', 'act', [3]);
    page.endTurn();
    assert.deepEqual(page.posted.map((c) => c[3][0]), [0, 1, 2, large, 3]);
    assert.deepEqual(page.messages.map((m) => (m.orvantaBatch ? m.orvantaBatch.length : 'alone')),
      ['alone', 2, 'alone', 'alone']);
  });

  it('a turn of many calls is cut into batches of bounded size, in order', () => {
    const page = createPage({ transport: 'wk', plugins: {} });
    const text = 'y'.repeat(30000);
    for (let i = 0; i < 80; i++) page.orvanta.exec(null, null, 'Svc', 'act', [i, text]);
    page.endTurn();
    assert.deepEqual(page.posted.map((c) => c[3][0]), Array.from({ length: 80 }, (_, i) => i));
    const batches = page.messages.filter((m) => m.orvantaBatch);
    assert.ok(batches.length >= 2);
    for (const batch of batches) {
      assert.ok(batch.orvantaBatch.reduce((sum, t) => sum + t.length, 0) <= 0x100000);
    }
  });

  it('a call whose arguments cannot be serialised still throws, and the others are still sent', () => {
    const page = createPage({ transport: 'wk', plugins: {} });
    const circular = {};
    circular.self = circular;
    page.orvanta.exec(null, null, 'Svc', 'act', [0]);
    page.orvanta.exec(null, null, 'Svc', 'act', [1]);
    assert.throws(() => page.orvanta.exec(() => {}, null, 'Svc', 'act', [circular]),
      (e) => e.name === 'TypeError');
    page.orvanta.exec(null, null, 'Svc', 'act', [2]);
    page.endTurn();
    assert.deepEqual(page.posted.map((c) => c[3][0]), [0, 1, 2]);
  });
});
