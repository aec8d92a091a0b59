// inappbrowser.js over a fake native "InAppBrowser" service.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/inappbrowser.js', import.meta.url), 'utf8');

// A native side that answers open the way the plugin does (OK without a message, callback kept) and
// keeps that callback so a test can send events on it; `answers` maps other actions to their reply.
function browserPage(answers = {}) {
  const calls = []; // [action, args, callbackId]
  let openReply = null;
  const service = {
    open: (args, reply, command) => {
      calls.push(['open', plain(args), command[0]]);
      openReply = reply;
      if (answers.open) answers.open(args, reply);
      else reply(1, undefined, true);
    }
  };
  for (const action of ['close', 'show', 'hide', 'loadAfterBeforeload', 'injectScriptCode', 'injectScriptFile',
    'injectStyleCode', 'injectStyleFile']) {
    service[action] = (args, reply, command) => {
      calls.push([action, plain(args), command[0]]);
      if (answers[action]) answers[action](args, reply);
    };
  }
  const page = createPage({ plugins: { InAppBrowser: service } });
  page.load(SOURCE);
  const iab = page.orvanta.require('orvanta/plugin/inappbrowser');
  // An event on the callback of the latest open, as native sends it.
  const send = (message, status = 1, keep = true) => {
    openReply(status, message, keep);
    page.pump();
  };
  const open = (...args) => {
    const ref = iab.open(...args);
    page.pump();
    return ref;
  };
  return { page, iab, calls, send, open };
}

describe('inappbrowser', () => {
  it('opens with the URL, the target and a feature string that asks for the WK browser', () => {
    const cases = [
      [[], '_self', 'usewkwebview=yes'],
      [['_blank', ''], '_blank', 'usewkwebview=yes'],
      [['_blank', 'location=no'], '_blank', 'usewkwebview=yes,location=no'],
      [['_system', { location: false, toolbarposition: 'top', closebuttoncaption: 'Done' }], '_system',
        'usewkwebview=yes,location=no,toolbarposition=top,closebuttoncaption=Done'],
      [[null, { hidden: true, zoom: null, footer: undefined, n: 0, caption: 'Close Me' }], '_self',
        'usewkwebview=yes,hidden=yes,n=0,caption=Close Me'],
      // The page's own choice is left alone, in any letter case...
      [['_blank', 'location=no,UseWKWebView=no'], '_blank', 'location=no,UseWKWebView=no'],
      [['_blank', { usewkwebview: false }], '_blank', 'usewkwebview=no'],
      // ...but a setting native would not read is no choice.
      [['_blank', ' usewkwebview=no'], '_blank', 'usewkwebview=yes, usewkwebview=no'],
      [['_blank', 'usewkwebview'], '_blank', 'usewkwebview=yes,usewkwebview'],
      [['_blank', 'usewkwebview=no=yes'], '_blank', 'usewkwebview=yes,usewkwebview=no=yes']
    ];
    for (const [rest, target, features] of cases) {
      const { calls, open } = browserPage();
      open('https://example.com/', ...rest);
      assert.deepEqual(calls.map((c) => c.slice(0, 2)), [['open', ['https://example.com/', target, features]]],
        JSON.stringify(rest));
      assert.match(calls[0][2], /^InAppBrowser\./, 'open keeps a callback for the events');
    }
  });

  it('delivers each event to the listeners of its type, in order, and ignores the answer to open', () => {
    const { page, send, open } = browserPage();
    const ref = open('https://example.com/', '_blank');
    const seen = [];
    const first = function (e) {
      seen.push(['first', plain(e), this === ref]);
    };
    ref.addEventListener('loadstart', first);
    ref.addEventListener('loadstart', first); // once only
    ref.addEventListener('loadstart', { handleEvent: (e) => seen.push(['object', e.type, e.url]) });
    for (const type of ['loadstop', 'loaderror', 'beforeload', 'message']) {
      ref.addEventListener(type, (e) => seen.push([type, plain(e)]));
    }
    send(undefined); // a second plain OK: no event
    send({ type: 'loadstart', url: 'https://example.com/' });
    send({ type: 'beforeload', url: 'https://example.com/next' });
    send({ type: 'loadstop', url: 'https://example.com/' });
    send({ type: 'loaderror', url: 'https://example.com/x', code: -1003, message: 'host not found' }, 9);
    send({ type: 'message', data: { a: [1, 2] } });
    assert.deepEqual(seen, [
      ['first', { type: 'loadstart', url: 'https://example.com/' }, true],
      ['object', 'loadstart', 'https://example.com/'],
      ['beforeload', { type: 'beforeload', url: 'https://example.com/next' }],
      ['loadstop', { type: 'loadstop', url: 'https://example.com/' }],
      ['loaderror', { type: 'loaderror', url: 'https://example.com/x', code: -1003, message: 'host not found' }],
      ['message', { type: 'message', data: { a: [1, 2] } }]
    ]);
    assert.deepEqual(page.errors, []);
  });

  it('removes listeners, also one removed by an earlier listener of the same event', () => {
    const { send, open } = browserPage();
    const ref = open('https://example.com/', '_blank');
    const seen = [];
    const a = () => seen.push('a');
    const c = () => seen.push('c');
    const b = () => {
      seen.push('b');
      ref.removeEventListener('loadstop', c);
    };
    for (const listener of [a, b, c]) ref.addEventListener('loadstop', listener);
    ref.removeEventListener('loadstop', a);
    ref.removeEventListener('loadstop', () => {}); // not added: nothing happens
    ref.removeEventListener('exit', b);
    send({ type: 'loadstop', url: 'u' });
    send({ type: 'loadstop', url: 'u' });
    assert.deepEqual(seen, ['b', 'b']);
  });

  it('reports a throwing listener and still runs the others', () => {
    const { page, send, open } = browserPage();
    const ref = open('https://example.com/', '_blank');
    const seen = [];
    ref.addEventListener('loadstart', () => {
      throw new Error('listener bug');
    });
    ref.addEventListener('loadstart', (e) => seen.push(e.url));
    send({ type: 'loadstart', url: 'https://example.com/a' });
    send({ type: 'loadstart', url: 'https://example.com/b' });
    assert.deepEqual(seen, ['https://example.com/a', 'https://example.com/b']);
    assert.deepEqual(page.errors.map((e) => e.message), ['listener bug', 'listener bug']);
  });

  it('after exit drops its listeners, sends no commands and rejects injections', async () => {
    const { calls, send, open } = browserPage();
    const ref = open('https://example.com/', '_blank');
    const seen = [];
    ref.addEventListener('exit', (e) => seen.push(plain(e)));
    ref.addEventListener('loadstop', (e) => seen.push(plain(e)));
    const waiting = ref.executeScript({ code: 'document.title' }); // native never answers it
    send({ type: 'exit' }, 1, false);
    assert.deepEqual(seen, [{ type: 'exit' }]);
    await assert.rejects(waiting, { name: 'Error', message: /closed before answering/ });

    ref.addEventListener('loadstop', (e) => seen.push(plain(e)));
    send({ type: 'loadstop', url: 'u' }); // a stray result on the old callback
    assert.equal(seen.length, 1);
    const sentBefore = calls.length;
    ref.close();
    ref.show();
    ref.hide();
    ref.loadAfterBeforeload('https://example.com/');
    await assert.rejects(ref.insertCSS({ code: 'p{}' }), { name: 'Error', message: /closed/ });
    assert.equal(calls.length, sentBefore);
  });

  it('turns a refused open into a loaderror event with native\'s text', () => {
    const { page, iab } = browserPage({ open: (args, reply) => reply(9, 'incorrect number of arguments', true) });
    const seen = [];
    const ref = iab.open('', '_blank');
    ref.addEventListener('loaderror', (e) => seen.push(plain(e)));
    page.pump();
    assert.deepEqual(seen, [{ type: 'loaderror', url: '', message: 'incorrect number of arguments' }]);
  });

  it('executeScript and insertCSS send the source and resolve with native\'s answer', async () => {
    const { page, calls, open } = browserPage({
      injectScriptCode: (args, reply) => reply(1, [2]),
      injectScriptFile: (args, reply) => reply(1, []),
      injectStyleCode: (args, reply) => reply(1, []),
      injectStyleFile: (args, reply) => reply(8)
    });
    const ref = open('https://example.com/', '_blank');
    const seen = [];
    const results = [
      ref.executeScript({ code: '1 + 1' }, (value) => seen.push(plain(value))),
      ref.executeScript({ file: 'https://example.com/a.js' }),
      ref.insertCSS({ code: 'body { color: red }' }, (value) => seen.push(value))
    ];
    const failed = ref.insertCSS({ file: 'https://example.com/a.css' });
    page.pump();
    assert.deepEqual(plain(await results[0]), [2]);
    assert.equal(await results[1], undefined);
    assert.equal(await results[2], undefined);
    await assert.rejects(failed, { name: 'Error', message: 'InAppBrowser: injectStyleFile failed' });
    assert.deepEqual(seen, [[2], undefined]);
    assert.deepEqual(calls.slice(1).map((c) => c.slice(0, 2)), [
      ['injectScriptCode', ['1 + 1', true]],
      ['injectScriptFile', ['https://example.com/a.js', true]],
      ['injectStyleCode', ['body { color: red }', true]],
      ['injectStyleFile', ['https://example.com/a.css', true]]
    ]);
  });

  it('refuses wrong arguments with a TypeError before sending anything', async () => {
    const { page, calls, open } = browserPage();
    const ref = open('https://example.com/', '_blank');
    for (const args of [[], [42], ['u', 5], ['u', '_blank', 7], ['u', '_blank', ['location=no']],
      ['u', '_blank', { closebuttoncaption: 'a,b' }], ['u', '_blank', { 'location=no,hidden': true }]]) {
      assert.throws(() => page.orvanta.require('orvanta/plugin/inappbrowser').open(...args), { name: 'TypeError' },
        JSON.stringify(args));
    }
    assert.throws(() => ref.loadAfterBeforeload(), { name: 'TypeError' });
    for (const details of [undefined, null, 'x', {}, { code: 1 }, { code: 'a', file: 'b' }, { file: null }]) {
      await assert.rejects(ref.executeScript(details), { name: 'TypeError' }, JSON.stringify(details));
      await assert.rejects(ref.insertCSS(details), { name: 'TypeError' }, JSON.stringify(details));
    }
    await assert.rejects(ref.executeScript({ code: '1' }, 'not a function'), { name: 'TypeError' });
    page.pump();
    assert.deepEqual(calls.map((c) => c[0]), ['open']);
  });

  it('close, show, hide and loadAfterBeforeload send their commands without a callback', () => {
    const { page, calls, open } = browserPage();
    const ref = open('https://example.com/', '_blank', 'beforeload=yes');
    ref.hide();
    ref.show();
    ref.loadAfterBeforeload('https://example.com/next');
    ref.close();
    page.pump();
    assert.deepEqual(calls.slice(1), [
      ['hide', [], null],
      ['show', [], null],
      ['loadAfterBeforeload', ['https://example.com/next'], null],
      ['close', [], null]
    ]);
  });
});
