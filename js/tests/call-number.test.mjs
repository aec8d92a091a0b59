// call-number.js over a fake native side.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/call-number.js', import.meta.url), 'utf8');

function phonePage(answer) {
  const page = createPage({ plugins: { CFCallNumber: { callNumber: answer } } });
  page.load(SOURCE);
  return { page, phone: page.orvanta.require('orvanta/plugin/call-number') };
}

describe('callNumber', () => {
  it('sends the number as text and resolves once native handed it over', async () => {
    const { page, phone } = phonePage((args, reply) => reply(1));
    const calls = [phone.callNumber('+1 800 555-0199'), phone.callNumber(5550199)];
    page.pump();
    assert.deepEqual(await Promise.all(calls), [undefined, undefined]);
    assert.deepEqual(page.executed.map((c) => c[3]), [['+1 800 555-0199'], ['5550199']]);
  });

  it('rejects with native reason as an Error', async () => {
    for (const reason of ['NoFeatureCallSupported', 'CouldNotCallPhoneNumber']) {
      const { page, phone } = phonePage((args, reply) => reply(9, reason));
      const promise = phone.callNumber('5551234');
      page.pump();
      await assert.rejects(promise, (e) => e.message === reason);
    }
  });

  it('refuses a number that is neither text nor finite, without asking native', async () => {
    const { page, phone } = phonePage((args, reply) => reply(1));
    for (const bad of [undefined, null, NaN, {}, ['1']]) {
      await assert.rejects(phone.callNumber(bad), (e) => e.name === 'TypeError');
    }
    page.pump();
    assert.deepEqual(page.executed, []);
  });
});
