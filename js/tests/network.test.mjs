// network.js over a fake native side that keeps the subscription and reports
// changes on it.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/network.js', import.meta.url), 'utf8');

function networkPage(initial = 'wifi') {
  const native = { type: initial, subscriber: null, subscriptions: 0 };
  const page = createPage({
    plugins: {
      NetworkStatus: {
        getConnectionInfo: (args, reply) => {
          native.subscriptions++;
          native.subscriber = reply;
          reply(1, native.type, true);
        }
      }
    }
  });
  page.load(SOURCE);
  native.change = (type) => {
    native.type = type;
    native.subscriber(1, type, true);
    page.pump();
  };
  const events = [];
  page.document.addEventListener('online', () => events.push('online'));
  page.document.addEventListener('offline', () => events.push('offline'));
  return { page, native, events, network: page.orvanta.require('orvanta/plugin/network') };
}

describe('network', () => {
  it('answers the current type and keeps it current from the kept callback', async () => {
    const { page, native, network } = networkPage('wifi');
    assert.equal(network.type, 'unknown');
    const first = network.getType();
    const second = network.getType();
    page.pump();
    assert.deepEqual(await Promise.all([first, second]), ['wifi', 'wifi']);
    assert.equal(native.subscriptions, 1);

    const seen = [];
    const remove = network.addListener((type, previous) => seen.push([type, previous]));
    native.change('4g');
    assert.equal(network.type, '4g');
    assert.equal(await network.getType(), '4g');
    native.change('3g');
    remove();
    native.change('wifi');
    assert.deepEqual(seen, [['4g', 'wifi'], ['3g', '4g']]);
    assert.equal(network.type, 'wifi');
    assert.equal(native.subscriptions, 1, 'one subscription for the whole page');
  });

  it('fires offline on losing the network and online on regaining it', () => {
    const { page, native, events, network } = networkPage('none');
    network.getType();
    page.pump();
    assert.deepEqual(events, [], 'the first reading is no change');
    native.change('wifi');
    native.change('4g');
    native.change('none');
    native.change('none');
    native.change('2g');
    assert.deepEqual(events, ['online', 'offline', 'online']);
  });

  it('lets a later call subscribe again after native refused', async () => {
    let refuse = true;
    const page = createPage({
      plugins: {
        NetworkStatus: {
          getConnectionInfo: (args, reply) => (refuse ? reply(9, 'no monitor') : reply(1, 'wifi', true))
        }
      }
    });
    page.load(SOURCE);
    const network = page.orvanta.require('orvanta/plugin/network');
    const refused = network.getType();
    page.pump();
    await assert.rejects(refused, (e) => e.message === 'no monitor');
    refuse = false;
    const again = network.getType();
    page.pump();
    assert.equal(await again, 'wifi');
  });
});
