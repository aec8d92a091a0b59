// The page module of the file plugin against a fake native "File" service.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain, bytesOf } from './fake-page.mjs';

const FILE_JS = fs.readFileSync(new URL('../plugins/file.js', import.meta.url), 'utf8');

// A small file system in memory that answers like the native plugin.
function fakeFileService() {
  const files = new Map([['/notes.txt', Buffer.from('hello world')]]);
  const calls = [];
  const entry = (fullPath, isDirectory = false) => ({
    isFile: !isDirectory,
    isDirectory,
    name: fullPath === '/' ? '/' : fullPath.split('/').pop(),
    fullPath: isDirectory && !fullPath.endsWith('/') ? fullPath + '/' : fullPath,
    filesystemName: 'persistent',
    nativeURL: 'file:///data/Documents' + fullPath
  });
  const pathOf = (url) => decodeURIComponent(url.replace('orvfile://localhost/persistent', '')) || '/';
  const record = (action, handler) => (args, reply) => {
    calls.push([action, args]);
    handler(args, reply);
  };
  const service = {
    requestFileSystem: record('requestFileSystem', ([type], reply) =>
      type === 1 ? reply(1, { name: 'persistent', root: entry('/', true) }) : reply(9, 1)),
    resolveLocalFileSystemURI: record('resolveLocalFileSystemURI', ([url], reply) =>
      files.has(pathOf(url)) ? reply(1, entry(pathOf(url))) : reply(6, 1)),
    getFile: record('getFile', ([dir, path, options], reply) => {
      const full = (pathOf(dir).replace(/\/$/, '') + '/' + path).replace(/^\/\//, '/');
      if (!files.has(full) && !(options && options.create)) return reply(6, 1);
      if (!files.has(full)) files.set(full, Buffer.alloc(0));
      reply(1, entry(full));
    }),
    remove: record('remove', ([url], reply) => (files.delete(pathOf(url)) ? reply(1) : reply(6, 1))),
    readAsArrayBuffer: record('readAsArrayBuffer', ([url, start, end], reply) => {
      const data = files.get(pathOf(url));
      if (!data) return reply(6, 1);
      reply(1, data.subarray(start, end < 0 ? data.length : end));
    }),
    readAsText: record('readAsText', ([url, encoding, start, end], reply) => {
      if (encoding.toUpperCase() !== 'UTF-8') return reply(6, 5);
      const data = files.get(pathOf(url));
      reply(1, data.subarray(start, end < 0 ? data.length : end).toString('utf8'));
    }),
    write: record('write', ([url, data, position], reply) => {
      if (typeof data !== 'string' && !Buffer.isBuffer(data)) return reply(9, 'Invalid parameter type');
      const bytes = Buffer.from(data);
      const old = files.get(pathOf(url)) || Buffer.alloc(0);
      const head = Buffer.alloc(position);
      old.copy(head, 0, 0, Math.min(position, old.length));
      files.set(pathOf(url), Buffer.concat([head, bytes]));
      reply(1, bytes.length);
    }),
    truncate: record('truncate', ([, length], reply) => reply(1, length)),
    testFileExists: record('testFileExists', ([path], reply) => reply(1, path === '/exists' ? 1 : 0)),
    getFreeDiskSpace: record('getFreeDiskSpace', (args, reply) => reply(1, '123456789012')),
    copyTo: record('copyTo', (args, reply) => reply(1, entry('/copy.txt'))),
    getFileMetadata: record('getFileMetadata', (args, reply) => reply(9, 1))
  };
  return { service, files, calls };
}

function setUp() {
  const native = fakeFileService();
  const page = createPage({ plugins: { File: native.service } });
  page.run(FILE_JS);
  const file = page.orvanta.require('orvanta/plugin/file');
  // Runs native and the page until both are idle, then lets the promise settle.
  const settle = (promise) => {
    page.pump();
    return promise;
  };
  return { page, file, native, settle };
}

describe('file module', () => {
  it('needs orvanta.js first', () => {
    const page = createPage({ load: false });
    assert.throws(() => page.run(FILE_JS), /orvanta\.js/);
  });

  it('hands out file systems and entries as plain objects', async () => {
    const { file, native, settle } = setUp();
    const fileSystem = await settle(file.requestFileSystem(file.LocalFileSystem.PERSISTENT, 1024));
    assert.equal(fileSystem.name, 'persistent');
    assert.equal(fileSystem.root.fullPath, '/');
    const entry = await settle(file.getFile(fileSystem.root, 'new file.txt', { create: true }));
    assert.deepEqual(plain(entry), {
      isFile: true, isDirectory: false, name: 'new file.txt', fullPath: '/new file.txt',
      filesystemName: 'persistent', nativeURL: 'file:///data/Documents/new file.txt'
    });
    assert.deepEqual(plain(native.calls), [
      ['requestFileSystem', [1, 1024]],
      ['getFile', ['orvfile://localhost/persistent/', 'new file.txt', { create: true }]]
    ]);
  });

  it('turns entries into filesystem URLs and passes URL strings through', () => {
    const { page, file } = setUp();
    const TypeError = page.run('TypeError');
    assert.equal(file.toURL({ filesystemName: 'persistent', fullPath: '/a b/c#1?.txt' }),
      'orvfile://localhost/persistent/a%20b/c%231%3F.txt');
    assert.equal(file.toURL({ filesystemName: 'temporary', fullPath: 'x' }), 'orvfile://localhost/temporary/x');
    assert.equal(file.toURL({ nativeURL: 'file:///tmp/x' }), 'file:///tmp/x');
    assert.equal(file.toURL('file:///tmp/y'), 'file:///tmp/y');
    assert.throws(() => file.toURL(42), TypeError);
    assert.throws(() => file.toURL({}), TypeError);
  });

  it('rejects with a FileError carrying the native code', async () => {
    const { page, file, settle } = setUp();
    await assert.rejects(settle(file.resolveLocalFileSystemURL('orvfile://localhost/persistent/nope')), (e) => {
      assert.ok(e instanceof file.FileError);
      assert.ok(e instanceof page.run('Error'));
      assert.equal(e.code, file.FileError.NOT_FOUND_ERR);
      assert.equal(e.codeName, 'NOT_FOUND_ERR');
      return true;
    });
    await assert.rejects(settle(file.requestFileSystem(7, 0)), (e) => e.code === 1);
    await assert.rejects(settle(file.readAsText('orvfile://localhost/persistent/notes.txt', { encoding: 'latin1' })),
      (e) => e.codeName === 'ENCODING_ERR');
    await assert.rejects(settle(file.getMetadata('orvfile://localhost/persistent/notes.txt')), (e) => e.code === 1);
  });

  it('reads byte ranges as ArrayBuffers and text', async () => {
    const { file, native, settle } = setUp();
    const url = 'orvfile://localhost/persistent/notes.txt';
    assert.equal(bytesOf(await settle(file.readAsArrayBuffer(url))).toString(), 'hello world');
    assert.equal(bytesOf(await settle(file.readAsArrayBuffer(url, { start: 6, end: 9 }))).toString(), 'wor');
    assert.equal(await settle(file.readAsText(url, { start: 6 })), 'world');
    assert.deepEqual(plain(native.calls.map((c) => c[1])), [
      [url, 0, -1], [url, 6, 9], [url, 'UTF-8', 6, -1]
    ]);
  });

  it('writes strings, ArrayBuffers and typed-array views at a position', async () => {
    const { page, file, native, settle } = setUp();
    const url = 'orvfile://localhost/persistent/w.bin';
    assert.equal(await settle(file.write(url, 'héllo')), 6);
    assert.equal(native.files.get('/w.bin').toString(), 'héllo');
    const buffer = page.run('new Uint8Array([1, 2, 3, 4]).buffer');
    assert.equal(await settle(file.write(url, buffer, 2)), 4);
    assert.deepEqual([...native.files.get('/w.bin')], [0x68, 0xc3, 1, 2, 3, 4]);
    const view = page.run('new Uint8Array([9, 8, 7, 6]).subarray(1, 3)');
    assert.equal(await settle(file.write(url, view, 0)), 2);
    assert.deepEqual([...native.files.get('/w.bin')], [8, 7]);
    // Node's own buffers are byte buffers too.
    assert.equal(await settle(file.write(url, new Uint8Array([5]), 1)), 1);
    assert.deepEqual([...native.files.get('/w.bin')], [8, 5]);

    const sent = native.calls.length;
    const PageTypeError = page.run('TypeError');
    await assert.rejects(file.write(url, 42), PageTypeError);
    await assert.rejects(file.write(url, { bytes: 1 }), PageTypeError);
    assert.equal(native.calls.length, sent, 'nothing is sent for data of the wrong type');
  });

  it('answers plain values for the small actions', async () => {
    const { file, native, settle } = setUp();
    assert.equal(await settle(file.remove('orvfile://localhost/persistent/notes.txt')), undefined);
    await assert.rejects(settle(file.remove('orvfile://localhost/persistent/notes.txt')), (e) => e.code === 1);
    assert.equal(await settle(file.testFileExists('/exists')), true);
    assert.equal(await settle(file.testFileExists('/missing')), false);
    assert.equal(await settle(file.getFreeDiskSpace()), 123456789012);
    assert.equal(await settle(file.truncate('orvfile://localhost/persistent/x', 2 ** 33)), 2 ** 33);
    await settle(file.copyTo('orvfile://localhost/persistent/a', 'orvfile://localhost/temporary/'));
    await settle(file.copyTo('orvfile://localhost/persistent/a', 'orvfile://localhost/temporary/', 'b'));
    assert.deepEqual(plain(native.calls.filter((c) => c[0] === 'copyTo').map((c) => c[1])), [
      ['orvfile://localhost/persistent/a', 'orvfile://localhost/temporary/'],
      ['orvfile://localhost/persistent/a', 'orvfile://localhost/temporary/', 'b']
    ]);
  });

  it('calls the native actions by their names', () => {
    const { page, file } = setUp();
    const url = 'orvfile://localhost/persistent/d/';
    const expected = {
      requestAllFileSystems: () => file.requestAllFileSystems(),
      requestAllPaths: () => file.requestAllPaths(),
      getDirectory: () => file.getDirectory(url, 'x'),
      getParent: () => file.getParent(url),
      setMetadata: () => file.setMetadata(url, { 'com.apple.MobileBackup': true }),
      removeRecursively: () => file.removeRecursively(url),
      readEntries: () => file.readEntries(url),
      getFileMetadata: () => file.getMetadata(url),
      testDirectoryExists: () => file.testDirectoryExists('/d'),
      _getLocalFilesystemPath: () => file.getLocalFilesystemPath(url),
      moveTo: () => file.moveTo(url, 'orvfile://localhost/temporary/', 'e'),
      readAsDataURL: () => file.readAsDataURL(url),
      readAsBinaryString: () => file.readAsBinaryString(url, { start: 1, end: 2 })
    };
    for (const [action, run] of Object.entries(expected)) {
      run().catch(() => {});
      page.endTurn();
      const posted = page.posted.at(-1);
      assert.equal(posted[1], 'File');
      assert.equal(posted[2], action);
    }
  });
});
