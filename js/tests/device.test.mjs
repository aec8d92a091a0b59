// device.js over a fake native side.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/device.js', import.meta.url), 'utf8');

const INFO = {
  manufacturer: 'LENOVO', model: '20XW004LGE', platform: 'Debian GNU/Linux', version: '12',
  uuid: 'E621E1F8-C36C-495A-93FC-0C247A3E6E5F', orvanta: '5.1.1', isVirtual: false
};

function devicePage(answer) {
  const page = createPage({ plugins: { Device: { getDeviceInfo: (args, reply) => answer(args, reply) } } });
  page.load(SOURCE);
  return { page, device: page.orvanta.require('orvanta/plugin/device') };
}

describe('device', () => {
  it('asks native and keeps the answer on the module', async () => {
    const { page, device } = devicePage((args, reply) => reply(1, INFO));
    assert.equal(device.available, false);
    assert.equal(device.model, null);
    const promise = device.getInfo();
    page.pump();
    assert.deepEqual(plain(await promise), INFO);
    assert.equal(device.available, true);
    assert.equal(device.uuid, INFO.uuid);
    assert.equal(device.isVirtual, false);
    assert.deepEqual(page.executed.map((c) => [c[1], c[2], c[3]]), [['Device', 'getDeviceInfo', []]]);
  });

  it('rejects with an Error for a failure or an answer that is no object', async () => {
    for (const [status, message, pattern] of [[9, 'broken', /^broken$/], [1, 'text', /no device information/]]) {
      const { page, device } = devicePage((args, reply) => reply(status, message));
      const promise = device.getInfo();
      page.pump();
      await assert.rejects(promise, (e) => e.name === 'Error' && pattern.test(e.message));
      assert.equal(device.available, false);
    }
  });
});
