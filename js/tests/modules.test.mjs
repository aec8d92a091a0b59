// The module registry that plugin scripts define into, and the modules the
// bridge itself provides.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPage, bytesOf } from './fake-page.mjs';

describe('define and require', () => {
  it('runs a factory once, on the first require, with require, exports and module', () => {
    const { orvanta } = createPage();
    const runs = [];
    orvanta.define('orvanta/plugin/device', function (require, exports, module) {
      runs.push([this === exports, module.id]);
      exports.model = 'pc';
    });
    orvanta.define('orvanta/plugin/replaced', (require, exports, module) => {
      module.exports = function replaced() {};
    });
    assert.deepEqual(runs, [], 'not run at definition');
    const device = orvanta.require('orvanta/plugin/device');
    assert.equal(device.model, 'pc');
    assert.equal(orvanta.require('orvanta/plugin/device'), device);
    assert.deepEqual(runs, [[true, 'orvanta/plugin/device']]);
    assert.equal(orvanta.require('orvanta/plugin/replaced').name, 'replaced');
  });

  it('resolves ./ and ../ against the requiring module', () => {
    const { orvanta } = createPage();
    orvanta.define('orvanta/plugin/file/entry', (r, exports) => {
      exports.name = 'entry';
    });
    orvanta.define('orvanta/plugin/util', (r, exports) => {
      exports.name = 'util';
    });
    orvanta.define('orvanta/plugin/file/index', (require, exports) => {
      exports.names = [require('./entry').name, require('../util').name,
        require('orvanta/plugin/util').name];
    });
    assert.deepEqual([...orvanta.require('orvanta/plugin/file/index').names],
      ['entry', 'util', 'util']);
  });

  it('hands a module in a cycle the exports built so far', () => {
    const { orvanta } = createPage();
    orvanta.define('a', (require, exports) => {
      exports.early = 'a-early';
      exports.fromB = require('b').seenInA;
      exports.late = 'a-late';
    });
    orvanta.define('b', (require, exports) => {
      exports.seenInA = require('a').early;
    });
    assert.equal(orvanta.require('a').fromB, 'a-early');
  });

  it('refuses unknown and duplicate ids, and retries a factory that threw', () => {
    const { orvanta } = createPage();
    assert.throws(() => orvanta.require('orvanta/plugin/missing'), /orvanta\/plugin\/missing/);
    orvanta.define('dup', () => {});
    assert.throws(() => orvanta.define('dup', () => {}), /already defined/);
    assert.throws(() => orvanta.define('', () => {}), (e) => e.name === 'TypeError');
    assert.throws(() => orvanta.define('nofactory', {}), (e) => e.name === 'TypeError');

    let attempts = 0;
    orvanta.define('flaky', (require, exports) => {
      attempts++;
      exports.partial = true;
      if (attempts === 1) throw new Error('not yet');
    });
    assert.throws(() => orvanta.require('flaky'), /not yet/);
    assert.equal(orvanta.require('flaky').partial, true);
    assert.equal(attempts, 2);
  });
});

describe('orvanta/base64', () => {
  it('agrees with a reference codec on every length around the padding cases', () => {
    const page = createPage();
    const base64 = page.orvanta.require('orvanta/base64');
    for (let length = 0; length < 70; length++) {
      const bytes = Buffer.alloc(length);
      for (let i = 0; i < length; i++) bytes[i] = (i * 97 + length * 31) & 255;
      const view = page.run(`new Uint8Array(${JSON.stringify([...bytes])})`);
      const text = base64.fromArrayBuffer(view.buffer);
      assert.equal(text, bytes.toString('base64'), `encode ${length}`);
      assert.ok(bytesOf(base64.toArrayBuffer(text)).equals(bytes), `decode ${length}`);
    }
  });

  it('decodes unpadded text and rejects malformed text', () => {
    const base64 = createPage().orvanta.require('orvanta/base64');
    assert.deepEqual([...bytesOf(base64.toArrayBuffer('AQI'))], [1, 2]);
    assert.deepEqual([...bytesOf(base64.toArrayBuffer(''))], []);
    for (const bad of ['A', 'AQ=', 'AQI==', 'A===', 'AQ=I', 'AQ I', '@@@@', 'AQ\u00e9=', 'AQ-_']) {
      assert.throws(() => base64.toArrayBuffer(bad), (e) => e.name === 'TypeError', JSON.stringify(bad));
    }
  });
});
