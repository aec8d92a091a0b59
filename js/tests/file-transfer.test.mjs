// file-transfer.js over a fake native "FileTransfer" service.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/file-transfer.js', import.meta.url), 'utf8');

// A native side that keeps each transfer's reply so a test can answer it step by step, and answers
// abort the way the plugin does: code 4 on the aborted transfer's callback, nothing on its own.
function transferPage() {
  const running = new Map(); // object id -> { args, reply }
  const calls = [];
  const start = (action, idIndex) => (args, reply, command) => {
    calls.push([action, args, command[0]]);
    running.set(args[idIndex], { args, reply });
  };
  const page = createPage({
    plugins: {
      FileTransfer: {
        download: start('download', 3),
        upload: start('upload', 9),
        abort: (args, reply, command) => {
          calls.push(['abort', args, command[0]]);
          const transfer = running.get(args[0]);
          if (transfer) {
            running.delete(args[0]);
            transfer.reply(9, { code: 4, source: transfer.args[0], target: transfer.args[1] });
          }
        }
      }
    }
  });
  page.load(SOURCE);
  const ft = page.orvanta.require('orvanta/plugin/file-transfer');
  // Answers the running transfer with `id` (from outside native's own call, as the transfer thread does).
  const answer = (id, status, message, keep = false) => {
    const transfer = running.get(id);
    transfer.reply(status, message, keep);
    if (!keep) running.delete(id);
    page.pump();
  };
  return { page, ft, calls, running, answer };
}

describe('file-transfer', () => {
  it('downloads with progress events in order and resolves with the entry', async () => {
    const { page, ft, calls, answer } = transferPage();
    const transfer = new ft.FileTransfer();
    const seen = [];
    transfer.onprogress = (e) => seen.push([e.type, e.lengthComputable, e.loaded, e.total, e.target === transfer]);
    const done = transfer.download('https://example.com/a.bin', 'orvfile://localhost/persistent/a.bin', {
      headers: { 'X-Token': 't' }
    });
    page.pump();
    assert.equal(calls.length, 1);
    const [action, args] = calls[0];
    assert.equal(action, 'download');
    assert.deepEqual(plain(args), ['https://example.com/a.bin', 'orvfile://localhost/persistent/a.bin', false,
      args[3], { 'X-Token': 't' }]);
    const id = args[3];
    answer(id, 1, { lengthComputable: true, loaded: 10, total: 20 }, true);
    answer(id, 1, { lengthComputable: false, loaded: 30, total: -1 }, true);
    const entry = { isFile: true, isDirectory: false, name: 'a.bin', fullPath: '/a.bin', filesystemName: 'persistent',
      nativeURL: 'file:///data/Documents/a.bin' };
    answer(id, 1, entry);
    assert.deepEqual(plain(await done), entry);
    assert.deepEqual(seen, [['progress', true, 10, 20, true], ['progress', false, 30, -1, true]]);
  });

  it('uploads with the defaults or the options given, and resolves with the result', async () => {
    const { page, ft, calls, answer } = transferPage();
    const transfer = new ft.FileTransfer();
    const first = transfer.upload('orvfile://localhost/persistent/a.txt', 'https://example.com/up');
    page.pump();
    const defaults = calls[0][1];
    assert.deepEqual(plain(defaults), ['orvfile://localhost/persistent/a.txt', 'https://example.com/up', 'file',
      'image.jpg', 'image/jpeg', null, false, true, null, defaults[9], 'POST']);
    const result = { response: 'ok', headers: { A: 'b' }, bytesSent: 12, responseCode: 201 };
    answer(defaults[9], 1, { lengthComputable: true, loaded: 10, total: 10 }, true);
    answer(defaults[9], 1, result);
    assert.deepEqual(plain(await first), result);

    const second = transfer.upload({ nativeURL: 'file:///data/Documents/b.txt' }, 'https://example.com/up', {
      fileKey: 'doc', fileName: 'b.txt', mimeType: 'text/plain', params: { k: 'v', __cookie: 's=1' },
      chunkedMode: false, headers: { 'Content-Type': 'text/plain' }, httpMethod: 'PUT', trustAllHosts: true
    });
    page.pump();
    const given = calls[1][1];
    assert.deepEqual(plain(given), ['file:///data/Documents/b.txt', 'https://example.com/up', 'doc', 'b.txt',
      'text/plain', { k: 'v', __cookie: 's=1' }, true, false, { 'Content-Type': 'text/plain' }, defaults[9], 'PUT']);
    answer(given[9], 1, result);
    await second;
  });

  it('rejects with a FileTransferError carrying what native sent', async () => {
    const { page, ft, calls, answer } = transferPage();
    const transfer = new ft.FileTransfer();
    const failed = transfer.download('https://example.com/missing', '/data/Documents/m.bin');
    page.pump();
    answer(calls[0][1][3], 9, { code: 1, source: 'https://example.com/missing', target: 'orvfile://localhost/persistent/m.bin',
      http_status: 404, body: 'not here' });
    await assert.rejects(failed, (e) => {
      assert.equal(e.name, 'FileTransferError');
      assert.equal(e instanceof ft.FileTransferError, true);
      assert.equal(e instanceof page.run('Error'), true);
      assert.deepEqual([e.code, e.source, e.target, e.http_status, e.body], [ft.FileTransferError.FILE_NOT_FOUND_ERR,
        'https://example.com/missing', 'orvfile://localhost/persistent/m.bin', 404, 'not here']);
      return true;
    });
    // A refusal without a response has no status or body; a failure that is no transfer error is an Error.
    const refused = transfer.download('ftp://x', '/t');
    page.pump();
    answer(calls[1][1][3], 9, { code: 2, source: 'ftp://x', target: '/t' });
    await assert.rejects(refused, (e) => e.code === 2 && e.http_status === null && e.body === null);
    const odd = transfer.download('https://x', '/t');
    page.pump();
    answer(calls[2][1][3], 7, 'Invalid action');
    await assert.rejects(odd, (e) => e.name === 'Error' && e.message === 'Invalid action');
  });

  it('abort ends the running transfer with ABORT_ERR and sends nothing when none runs', async () => {
    const { page, ft, calls, answer } = transferPage();
    const transfer = new ft.FileTransfer();
    transfer.abort();
    page.pump();
    assert.deepEqual(calls, [], 'nothing runs: nothing is sent');

    const running = transfer.download('https://example.com/big', '/data/Documents/big.bin');
    page.pump();
    const id = calls[0][1][3];
    answer(id, 1, { lengthComputable: true, loaded: 1, total: 100 }, true);
    transfer.abort();
    page.pump();
    assert.equal(calls[1][0], 'abort');
    assert.deepEqual(plain(calls[1][1]), [id]);
    assert.equal(calls[1][2], null, 'abort goes without a callback');
    await assert.rejects(running, (e) => e.code === ft.FileTransferError.ABORT_ERR &&
      e.source === 'https://example.com/big');
    transfer.abort();
    page.pump();
    assert.equal(calls.length, 2, 'a finished transfer is not aborted again');
  });

  it('gives every FileTransfer its own id and keeps going when onprogress throws', async () => {
    const { page, ft, calls, answer } = transferPage();
    const a = new ft.FileTransfer();
    const b = new ft.FileTransfer();
    a.onprogress = () => {
      throw new Error('listener bug');
    };
    const first = a.download('https://example.com/1', '/d/1');
    const second = b.download('https://example.com/2', '/d/2');
    page.pump();
    const [idA, idB] = [calls[0][1][3], calls[1][1][3]];
    assert.notEqual(idA, idB);
    answer(idA, 1, { lengthComputable: true, loaded: 1, total: 2 }, true);
    answer(idA, 1, { isFile: true, fullPath: '/1' });
    answer(idB, 1, { isFile: true, fullPath: '/2' });
    assert.equal((await first).fullPath, '/1');
    assert.equal((await second).fullPath, '/2');
    assert.equal(page.errors.length, 1);
    assert.equal(page.errors[0].message, 'listener bug');
  });

  it('refuses arguments of the wrong type without calling native', async () => {
    const { page, ft, calls } = transferPage();
    const transfer = new ft.FileTransfer();
    const bad = [
      () => transfer.download('', '/t'),
      () => transfer.download(42, '/t'),
      () => transfer.download('https://x', null),
      () => transfer.download('https://x', '/t', 'options'),
      () => transfer.download('https://x', '/t', { headers: ['a'] }),
      () => transfer.upload(undefined, 'https://x'),
      () => transfer.upload('/f', null),
      () => transfer.upload('/f', 'https://x', { params: 'k=v' })
    ];
    for (const call of bad) {
      await assert.rejects(call(), (e) => e.name === 'TypeError');
    }
    page.pump();
    assert.deepEqual(calls, []);
  });
});
