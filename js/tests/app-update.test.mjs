// app-update.js over a fake native side.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/app-update.js', import.meta.url), 'utf8');

function updaterPage(actions) {
  const page = createPage({ plugins: { TavikOrvantaCommon: actions } });
  page.load(SOURCE);
  return { page, updater: page.orvanta.require('orvanta/plugin/app-update') };
}

describe('app-update', () => {
  it('passes each call with its one argument and resolves with native answer', async () => {
    const prefs = { channel: 'beta', updates: {} };
    const { page, updater } = updaterPage({
      getAppInfo: (args, reply) => reply(1, { platform: 'linux', device: 'D' }),
      getPreferences: (args, reply) => reply(1, prefs),
      setPreferences: (args, reply) => reply(1, { ...args[0], merged: true }),
      configure: (args, reply) => reply(1, args[0]),
      copyTo: (args, reply) => reply(1),
      remove: (args, reply) => reply(1),
      downloadFile: (args, reply) => reply(1)
    });
    const copy = { source: { directory: 'APPLICATION', path: 'www' }, target: '/data/NoCloud/s/base' };
    const results = [
      updater.getAppInfo(),
      updater.getPreferences(),
      updater.setPreferences({ x: 1 }),
      updater.configure({ channel: 'beta' }),
      updater.copyTo(copy),
      updater.remove({ target: '/data/NoCloud/s/old' }),
      updater.downloadFile({ url: 'https://example.com/v.zip', target: '/data/NoCloud/v.zip' })
    ];
    page.pump();
    assert.deepEqual(plain(await Promise.all(results)), [
      { platform: 'linux', device: 'D' }, prefs, { x: 1, merged: true }, { channel: 'beta' },
      undefined, undefined, undefined
    ]);
    assert.deepEqual(plain(page.executed.map((c) => [c[2], c[3]])), [
      ['getAppInfo', []], ['getPreferences', []], ['setPreferences', [{ x: 1 }]],
      ['configure', [{ channel: 'beta' }]], ['copyTo', [copy]],
      ['remove', [{ target: '/data/NoCloud/s/old' }]],
      ['downloadFile', [{ url: 'https://example.com/v.zip', target: '/data/NoCloud/v.zip' }]]
    ]);
  });

  it('rejects with native message as an Error', async () => {
    const { page, updater } = updaterPage({
      copyTo: (args, reply) => reply(9, 'Only Application directory is supported'),
      downloadFile: (args, reply) => reply(9, 'Could not download x: the server answered HTTP status 404')
    });
    const copy = updater.copyTo({ source: { directory: 'DATA', path: 'www' }, target: '/t' });
    const download = updater.downloadFile({ url: 'http://x', target: '/t' });
    page.pump();
    await assert.rejects(copy, (e) => e.message === 'Only Application directory is supported');
    await assert.rejects(download, (e) => /HTTP status 404$/.test(e.message));
  });

  it('refuses arguments that are not objects without asking native', async () => {
    const { page, updater } = updaterPage({});
    for (const action of ['setPreferences', 'configure', 'copyTo', 'remove', 'downloadFile']) {
      for (const bad of [undefined, null, 'x', [1]]) {
        await assert.rejects(updater[action](bad), (e) => e.name === 'TypeError', action);
      }
    }
    page.pump();
    assert.deepEqual(page.executed, []);
  });
});
