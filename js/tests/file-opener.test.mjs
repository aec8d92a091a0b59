// file-opener.js over a fake native side.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/file-opener.js', import.meta.url), 'utf8');

function openerPage(answer) {
  const page = createPage({ plugins: { FileOpener2: { open: answer } } });
  page.load(SOURCE);
  return { page, opener: page.orvanta.require('orvanta/plugin/file-opener') };
}

describe('open', () => {
  it('sends the path, the type and the preview choice, and resolves once shown', async () => {
    const { page, opener } = openerPage((args, reply) => reply(1, ''));
    const calls = [
      opener.open('/data/Documents/a b.pdf', 'application/pdf', { preview: false }),
      opener.open('file:///data/Documents/a%20b.png'),
      opener.open('/data/Documents/notes.txt', null, {}),
    ];
    page.pump();
    assert.deepEqual(await Promise.all(calls), [undefined, undefined, undefined]);
    assert.deepEqual(page.executed.map((c) => c[3]), [
      ['/data/Documents/a b.pdf', 'application/pdf', false],
      ['file:///data/Documents/a%20b.png', '', true],
      ['/data/Documents/notes.txt', '', true],
    ]);
  });

  it('rejects with native message and status on an Error', async () => {
    for (const message of ['File does not exist', 'Could not handle UTI']) {
      const { page, opener } = openerPage((args, reply) => reply(9, { status: '9', message }));
      const promise = opener.open('/data/Documents/a.pdf', '');
      page.pump();
      await assert.rejects(promise, (e) => e.name === 'Error' && e.message === message && e.status === '9');
    }
  });

  it('refuses arguments of the wrong kind without asking native', async () => {
    const { page, opener } = openerPage((args, reply) => reply(1, ''));
    const bad = [
      [undefined],
      [''],
      [42, ''],
      ['/a.pdf', 7],
      ['/a.pdf', '', 'preview'],
      ['/a.pdf', '', { preview: 'false' }],
      ['/a.pdf', '', { preview: 0 }],
    ];
    for (const args of bad) {
      await assert.rejects(opener.open(...args), (e) => e.name === 'TypeError', JSON.stringify(args));
    }
    page.pump();
    assert.deepEqual(page.executed, []);
  });
});
