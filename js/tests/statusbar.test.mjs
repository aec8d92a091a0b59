// statusbar.js over a fake native side that keeps the events callback and reports on it.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/statusbar.js', import.meta.url), 'utf8');

const ACTIONS = ['overlaysWebView', 'styleDefault', 'styleLightContent', 'styleBlackTranslucent', 'styleBlackOpaque',
  'backgroundColorByName', 'backgroundColorByHexString', 'hide', 'show'];

// A page with statusbar.js and a native side like the plugin's: _ready keeps the callback and reports
// the visibility; hide and show report changes; tap() plays a tap on the bar.
function statusBarPage({ hidden = false, ready = true } = {}) {
  const native = { hidden, subscriber: null, readies: 0 };
  const report = (message) => {
    if (native.subscriber) native.subscriber(1, message, true);
  };
  const setHidden = (value) => {
    if (native.hidden === value) return;
    native.hidden = value;
    report(!value);
  };
  const plugin = { _ready: (args, reply) => {
    native.readies++;
    native.subscriber = reply;
    reply(1, !native.hidden, true);
  } };
  for (const action of ACTIONS) plugin[action] = () => {};
  plugin.hide = () => setHidden(true);
  plugin.show = () => setHidden(false);
  const page = createPage({ plugins: { StatusBar: plugin } });
  page.load(SOURCE);
  native.tap = () => {
    report({ type: 'tap' });
    page.pump();
  };
  native.setHidden = (value) => {
    setHidden(value);
    page.pump();
  };
  if (ready) {
    page.domContentLoaded();
    page.pump();
  }
  const windowTaps = [];
  page.window.addEventListener('statusTap', (event) => windowTaps.push(event.type));
  return { page, native, windowTaps, StatusBar: page.window.StatusBar };
}

function sent(page) {
  return page.executed.map(([id, service, action, args]) => [id === null ? null : 'id', service, action, plain(args)]);
}

describe('statusbar', () => {
  it('is the page global and the module, and subscribes once deviceready has fired', () => {
    const { page, native, StatusBar } = statusBarPage({ ready: false });
    assert.equal(StatusBar, page.orvanta.require('orvanta/plugin/statusbar'));
    assert.equal(native.readies, 0);
    page.domContentLoaded();
    page.pump();
    assert.deepEqual(sent(page), [['id', 'StatusBar', '_ready', []]]);
    assert.equal(StatusBar.isVisible, true);
  });

  it('keeps isVisible from native, starting hidden, and tells its listeners of changes', () => {
    const { page, native, StatusBar } = statusBarPage({ hidden: true, ready: false });
    const seen = [];
    StatusBar.addEventListener('visibilitychange', (event) => seen.push(event.isVisible));
    page.domContentLoaded();
    page.pump();
    assert.equal(StatusBar.isVisible, false);

    StatusBar.show();
    page.pump();
    assert.equal(StatusBar.isVisible, true);
    StatusBar.hide();
    page.pump();
    assert.equal(StatusBar.isVisible, false);
    native.setHidden(true); // no change: nothing reported
    native.setHidden(false); // changed elsewhere
    assert.equal(StatusBar.isVisible, true);
    assert.deepEqual(seen, [false, true, false, true]);
    assert.deepEqual(sent(page).map((c) => c[2]), ['_ready', 'show', 'hide']);
  });

  it('fires statusTap on window and on its listeners for a tap', () => {
    const { page, native, windowTaps, StatusBar } = statusBarPage();
    const seen = [];
    const listener = (event) => seen.push(plain(event));
    StatusBar.addEventListener('statusTap', listener);
    StatusBar.addEventListener('statusTap', () => {
      throw new Error('a broken listener');
    });
    native.tap();
    assert.deepEqual(windowTaps, ['statusTap']);
    assert.deepEqual(seen, [{ type: 'statusTap' }]);
    assert.equal(page.errors.length, 1, 'a throwing listener is reported and stops no other');
    StatusBar.removeEventListener('statusTap', listener);
    native.tap();
    assert.deepEqual(windowTaps, ['statusTap', 'statusTap']);
    assert.equal(seen.length, 1);
    assert.throws(() => StatusBar.addEventListener('tapped', listener), (e) => e.name === 'TypeError');
  });

  it('sends each request without a callback, with its argument', () => {
    const { page, StatusBar } = statusBarPage();
    page.executed.length = 0;
    StatusBar.overlaysWebView(false);
    StatusBar.overlaysWebView(true);
    StatusBar.overlaysWebView('yes');
    StatusBar.styleDefault();
    StatusBar.styleLightContent();
    StatusBar.styleBlackTranslucent();
    StatusBar.styleBlackOpaque();
    StatusBar.backgroundColorByName('red');
    StatusBar.backgroundColorByHexString('#FF8000');
    StatusBar.backgroundColorByName(undefined);
    page.pump();
    assert.deepEqual(sent(page), [
      [null, 'StatusBar', 'overlaysWebView', [false]],
      [null, 'StatusBar', 'overlaysWebView', [true]],
      [null, 'StatusBar', 'overlaysWebView', [false]],
      [null, 'StatusBar', 'styleDefault', []],
      [null, 'StatusBar', 'styleLightContent', []],
      [null, 'StatusBar', 'styleBlackTranslucent', []],
      [null, 'StatusBar', 'styleBlackOpaque', []],
      [null, 'StatusBar', 'backgroundColorByName', ['red']],
      [null, 'StatusBar', 'backgroundColorByHexString', ['#FF8000']],
      [null, 'StatusBar', 'backgroundColorByName', ['undefined']]
    ]);
  });

  it('stays as it is when native has no such plugin', () => {
    const page = createPage();
    page.load(SOURCE);
    page.domContentLoaded();
    page.pump();
    assert.equal(page.window.StatusBar.isVisible, true);
    assert.equal(page.unanswered.length, 1);
    assert.deepEqual(page.errors, []);
  });
});
