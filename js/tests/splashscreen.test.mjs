// splashscreen.js over a fake native side.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/splashscreen.js', import.meta.url), 'utf8');

function splashPage({ navigator = true } = {}) {
  const page = createPage({ plugins: { SplashScreen: { show: () => {}, hide: () => {} } } });
  if (navigator) page.run('window.navigator = {};');
  page.load(SOURCE);
  return page;
}

describe('splashscreen', () => {
  it('sends show and hide without a callback, from the module and from navigator.splashscreen', () => {
    const page = splashPage();
    const splash = page.orvanta.require('orvanta/plugin/splashscreen');
    assert.equal(page.run('navigator.splashscreen'), splash);
    assert.equal(splash.show(), undefined);
    page.run('navigator.splashscreen.hide()');
    page.pump();
    assert.deepEqual(page.executed.map((c) => [c[0], c[1], c[2], c[3]]), [
      [null, 'SplashScreen', 'show', []],
      [null, 'SplashScreen', 'hide', []]
    ]);
    assert.deepEqual(page.errors, []);
  });

  it('keeps a navigator.splashscreen the page already has, and loads without a navigator', () => {
    const page = createPage();
    page.run('window.navigator = { splashscreen: "own" };');
    page.load(SOURCE);
    assert.equal(page.run('navigator.splashscreen'), 'own');
    const bare = splashPage({ navigator: false });
    assert.equal(typeof bare.orvanta.require('orvanta/plugin/splashscreen').hide, 'function');
    assert.equal(bare.run('typeof navigator'), 'undefined');
  });
});
