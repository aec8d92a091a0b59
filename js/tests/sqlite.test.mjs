// The page module over SQLitePlugin, against a fake native side that answers the
// way the plugin does (strings for registry failures, batch entries per statement).

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain } from './fake-page.mjs';

const MODULE = fs.readFileSync(new URL('../plugins/sqlite.js', import.meta.url), 'utf8');
const NOT_OPEN = 'INTERNAL PLUGIN ERROR: No such database, you must open it first';

// Native SQLitePlugin: a registry of open names and a statement runner.
// `outcomes` maps SQL text to {error} or {result}; other statements succeed.
function fakeNative(outcomes = {}) {
  const native = { calls: [], open: new Set() };
  let nextId = 1;
  function run(record) {
    const scripted = outcomes[record.sql];
    if (scripted && scripted.error !== undefined) {
      return { type: 'error', error: scripted.error, result: scripted.error };
    }
    if (scripted) return { type: 'success', result: scripted.result };
    if (/^SELECT/i.test(record.sql)) return { type: 'success', result: { rows: [], rowsAffected: 0 } };
    return { type: 'success', result: { rows: [], rowsAffected: 1, insertId: nextId++ } };
  }
  native.plugins = {
    SQLitePlugin: {
      open([options], reply) {
        native.calls.push(['open', options]);
        if (native.open.has(options.name)) {
          reply(9, 'INTERNAL PLUGIN ERROR: database already open');
        } else if (options.name === 'broken.db') {
          reply(9, 'Unable to open DB with key');
        } else {
          native.open.add(options.name);
          reply(1, 'Database opened');
        }
      },
      close([options], reply) {
        native.calls.push(['close', options]);
        if (native.open.delete(options.path)) reply(1, 'DB closed');
        else reply(9, 'INTERNAL PLUGIN ERROR: Specified db was not open');
      },
      delete([options], reply) {
        native.calls.push(['delete', options]);
        native.open.delete(options.path);
        reply(1, 'DB deleted');
      },
      echoStringValue([options], reply) {
        native.calls.push(['echo', options]);
        reply(1, options.value);
      },
      backgroundExecuteSqlBatch([options], reply) {
        native.calls.push(['batch', options.dbargs.dbname, options.executes.map((e) => e.sql), options]);
        const open = native.open.has(options.dbargs.dbname);
        reply(1, options.executes.map((record) =>
          open ? run(record) : { type: 'error', error: NOT_OPEN, result: NOT_OPEN }));
      }
    }
  };
  return native;
}

function setUp(outcomes) {
  const native = fakeNative(outcomes);
  const page = createPage({ plugins: native.plugins });
  page.run(MODULE);
  const sqlite = page.orvanta.require('orvanta/plugin/sqlite');
  // Runs native and the page's promise reactions until both are idle.
  async function settle() {
    for (let i = 0; i < 50; i++) {
      page.pump();
      await new Promise((resolve) => setImmediate(resolve));
    }
  }
  // Settles, then answers how the promise ended.
  async function outcome(promise) {
    let state = null;
    promise.then((value) => { state = { value }; }, (error) => { state = { error }; });
    await settle();
    assert.ok(state, 'the promise settled');
    return state;
  }
  const batches = () => native.calls.filter((c) => c[0] === 'batch').map((c) => c[2]);
  return { native, page, sqlite, settle, outcome, batches };
}

describe('sqlite page module', () => {
  it('opens, runs statements and closes with the options the plugin reads', async () => {
    const { native, sqlite, outcome } = setUp({ 'SELECT x FROM t': { result: { rows: [{ x: 1 }], rowsAffected: 0 } } });
    const { value: db } = await outcome(sqlite.openDatabase({ name: 'app.db', location: 'nosync' }));
    assert.equal(db.name, 'app.db');
    assert.equal(db.location, 'nosync');
    const { value: rows } = await outcome(db.executeSql('SELECT x FROM t', [1]));
    assert.deepEqual(plain(rows), { rows: [{ x: 1 }], rowsAffected: 0 });
    await outcome(db.close());
    const { value: other } = await outcome(sqlite.openDatabase({ name: 'plain.db' }));
    assert.equal(other.location, 'docs');
    assert.deepEqual(plain(native.calls.map((c) => c.slice(0, 2))), [
      ['open', { name: 'app.db', dblocation: 'nosync' }],
      ['batch', 'app.db'],
      ['close', { path: 'app.db' }],
      ['open', { name: 'plain.db' }] // no location: native's default
    ]);
    assert.deepEqual(plain(native.calls[1][3]),
      { dbargs: { dbname: 'app.db' }, executes: [{ sql: 'SELECT x FROM t', params: [1] }] });
  });

  it('uses a database native already has open and rejects other open failures', async () => {
    const { native, sqlite, outcome } = setUp();
    native.open.add('kept.db'); // still open from before a page reload
    const { value: db } = await outcome(sqlite.openDatabase({ name: 'kept.db' }));
    assert.equal(db.name, 'kept.db');
    const { error } = await outcome(sqlite.openDatabase({ name: 'broken.db' }));
    assert.ok(error instanceof sqlite.SQLError);
    assert.equal(error.name, 'SQLError');
    assert.equal(error.code, sqlite.SQLError.UNKNOWN_ERR);
    assert.equal(error.message, 'Unable to open DB with key');
    for (const bad of [undefined, {}, { name: '' }, { name: 3 }]) {
      const { error: typeError } = await outcome(sqlite.openDatabase(bad));
      assert.equal(typeError.name, 'TypeError');
    }
    assert.equal(native.calls.length, 2);
  });

  it('binds every parameter kind, byte buffers in the bridge form', async () => {
    const { native, sqlite, outcome } = setUp();
    const { value: db } = await outcome(sqlite.openDatabase({ name: 'p.db' }));
    const bytes = new Uint8Array([0, 1, 255, 7]);
    await outcome(db.batch([
      'INSERT INTO t VALUES (1)',
      ['INSERT INTO t VALUES (?, ?, ?)', [bytes.buffer, bytes.subarray(1, 3), undefined]],
      { sql: 'INSERT INTO t VALUES (?, ?, ?, ?)', params: [null, 1.5, true, "Robert'); DROP TABLE t; --"] }
    ]));
    assert.deepEqual(plain(native.calls[1][3].executes), [
      { sql: 'INSERT INTO t VALUES (1)' },
      {
        sql: 'INSERT INTO t VALUES (?, ?, ?)',
        params: [{ ORVType: 'ArrayBuffer', data: 'AAH/Bw==' }, { ORVType: 'ArrayBuffer', data: 'Af8=' }, null]
      },
      { sql: 'INSERT INTO t VALUES (?, ?, ?, ?)', params: [null, 1.5, true, "Robert'); DROP TABLE t; --"] }
    ]);
    for (const bad of [[42], [['SELECT ?', 'not an array']], 'SELECT 1']) {
      const { error } = await outcome(db.batch(bad));
      assert.equal(error.name, 'TypeError');
    }
    const { error } = await outcome(db.executeSql(null));
    assert.equal(error.name, 'TypeError');
    assert.equal(native.calls.length, 2);
  });

  it('answers a batch statement by statement and rejects a failed single statement', async () => {
    const unique = { code: 6, message: 'UNIQUE constraint failed: t.x' };
    const { sqlite, outcome } = setUp({ DUP: { error: unique }, SELEC: { error: { code: 5, message: 'near "SELEC": syntax error' } } });
    const { value: db } = await outcome(sqlite.openDatabase({ name: 'b.db' }));
    const { value: results } = await outcome(db.batch(['INSERT 1', 'DUP', 'INSERT 2']));
    assert.equal(results.length, 3);
    assert.deepEqual(plain(results[0]), { rows: [], rowsAffected: 1, insertId: 1 });
    assert.ok(results[1] instanceof sqlite.SQLError);
    assert.equal(results[1].code, sqlite.SQLError.CONSTRAINT_ERR);
    assert.equal(results[1].message, unique.message);
    assert.equal(results[2].insertId, 2);

    const { error } = await outcome(db.executeSql('SELEC'));
    assert.equal(error.code, 5);
    assert.equal(error.code, error.SYNTAX_ERR);

    const { value: gone } = await outcome(sqlite.openDatabase({ name: 'gone.db' }));
    await outcome(gone.close());
    const { error: notOpen } = await outcome(gone.executeSql('SELECT 1'));
    assert.equal(notOpen.code, 0);
    assert.equal(notOpen.message, NOT_OPEN);
  });

  it('commits a transaction whose statements all succeed', async () => {
    const { sqlite, outcome, batches } = setUp();
    const { value: db } = await outcome(sqlite.openDatabase({ name: 't.db' }));
    const { value: results } = await outcome(db.transaction(['INSERT 1', ['INSERT ?', [2]]]));
    assert.deepEqual(plain(results.map((r) => r.insertId)), [2, 3]);
    assert.deepEqual(plain(batches()), [['BEGIN', 'INSERT 1', 'INSERT ?'], ['COMMIT']]);
  });

  it('rolls a transaction back when a statement, or the commit, fails', async () => {
    const cases = [
      { failing: 'DUP', expectedIndex: 1, sent: [['BEGIN', 'INSERT 1', 'DUP', 'INSERT 2'], ['ROLLBACK']] },
      { failing: 'COMMIT', expectedIndex: 3, sent: [['BEGIN', 'INSERT 1', 'DUP', 'INSERT 2'], ['COMMIT'], ['ROLLBACK']] }
    ];
    for (const { failing, expectedIndex, sent } of cases) {
      const error = { code: 6, message: 'constraint failed' };
      const { sqlite, outcome, batches } = setUp({ [failing]: { error } });
      const { value: db } = await outcome(sqlite.openDatabase({ name: 'r.db' }));
      const { error: rejected } = await outcome(db.transaction(['INSERT 1', 'DUP', 'INSERT 2']));
      assert.ok(rejected instanceof sqlite.SQLError, failing);
      assert.equal(rejected.code, 6);
      assert.equal(rejected.statementIndex, expectedIndex, failing);
      assert.deepEqual(plain(batches()), sent, failing);
    }
  });

  it('does not roll back a transaction it did not begin', async () => {
    const nested = { code: 5, message: 'cannot start a transaction within a transaction' };
    const { sqlite, outcome, batches } = setUp({ BEGIN: { error: nested } });
    const { value: db } = await outcome(sqlite.openDatabase({ name: 'n.db' }));
    const { error } = await outcome(db.transaction(['INSERT 1']));
    assert.equal(error.statementIndex, -1);
    assert.equal(error.message, nested.message);
    assert.deepEqual(plain(batches()), [['BEGIN', 'INSERT 1']]);

    // A database native does not know: the batch fails as a whole, nothing to roll back.
    const { error: notOpen } = await outcome(new sqlite.Database('x.db', 'docs').transaction(['INSERT 1']));
    assert.equal(notOpen.message, NOT_OPEN);
    assert.deepEqual(plain(batches()), [['BEGIN', 'INSERT 1'], ['BEGIN', 'INSERT 1']]);
  });

  it('holds later calls on a database until a transaction in flight has ended', async () => {
    const { native, sqlite, outcome, settle, batches } = setUp();
    const { value: db } = await outcome(sqlite.openDatabase({ name: 'q.db' }));
    native.open.add('other.db');
    const other = new sqlite.Database('other.db', 'docs');
    // Nothing awaited in between: each call is made while the earlier ones are in flight.
    const tx = db.transaction(['INSERT 1']);
    const after = db.executeSql('SELECT after');
    const elsewhere = other.executeSql('SELECT elsewhere');
    const closing = db.close();
    await settle();
    await Promise.all([tx, after, elsewhere, closing]);
    assert.deepEqual(plain(native.calls.slice(1).map((c) => (c[0] === 'batch' ? c[2] : c[0]))), [
      ['BEGIN', 'INSERT 1'],
      ['SELECT elsewhere'], // another database is not held back
      ['COMMIT'],
      ['SELECT after'],
      'close'
    ]);
    assert.deepEqual(plain(batches()).length, 4);
  });

  it('deletes by name and location, and echoes', async () => {
    const { native, sqlite, outcome } = setUp();
    await outcome(sqlite.deleteDatabase({ name: 'old.db', location: 'libs' }));
    const { value } = await outcome(sqlite.echo('ping'));
    assert.equal(value, 'ping');
    assert.deepEqual(plain(native.calls), [
      ['delete', { path: 'old.db', dblocation: 'libs' }],
      ['echo', { value: 'ping' }]
    ]);
  });
});
