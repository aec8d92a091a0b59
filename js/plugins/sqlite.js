/*
 * sqlite.js: SQLite databases for the page, over the native SQLitePlugin service.
 * Load it after orvanta.js; it defines the module 'orvanta/plugin/sqlite'.
 *
 *   var sqlite = orvanta.require('orvanta/plugin/sqlite');
 *
 *   sqlite.openDatabase({ name: 'app.db', location: 'docs' }) -> Promise<Database>
 *     location: 'docs' (Documents, the default), 'libs' (Library) or 'nosync'
 *     (Library/LocalDatabase). Connections outlive page reloads, so a database
 *     that native reports as already open is simply used.
 *   sqlite.deleteDatabase({ name, location }) -> Promise (closes it first when open)
 *   sqlite.echo(value) -> Promise<value>
 *
 *   Database (db.name, db.location)
 *     db.executeSql(sql, params) -> Promise<Result>
 *     db.batch(statements) -> Promise<Array<Result | SQLError>>
 *       Every statement runs and has its own outcome; a failure stops nothing.
 *     db.transaction(statements) -> Promise<Array<Result>>
 *       The statements between BEGIN and COMMIT. When one fails the transaction is
 *       rolled back and the promise rejects with that statement's SQLError (its
 *       statementIndex says which; -1 when BEGIN itself failed, and then nothing
 *       is rolled back, since the open transaction is not ours).
 *     db.close() -> Promise
 *
 *   Result: { rows: [ { column: value, ... } ], rowsAffected, insertId? }
 *   Statements: 'SQL text', [sql, params] or { sql, params }. Parameters are always
 *   bound, never pasted into the SQL: null, numbers, booleans (bound as 1.0/0.0),
 *   strings, and byte buffers (ArrayBuffer, typed arrays, DataView; bound as BLOBs).
 *   Other values are bound as their JSON text.
 *
 *   Failures reject with a sqlite.SQLError (an Error) with .code, one of the
 *   SQLError constants (SYNTAX_ERR 5, CONSTRAINT_ERR 6, QUOTA_ERR 4, otherwise
 *   UNKNOWN_ERR 0), and the engine's or the plugin's message.
 *
 *   Order. All work on one database name goes out one piece at a time, in call
 *   order: a transaction's statements and its COMMIT or ROLLBACK are never split by
 *   another call made through this module meanwhile.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'SQLitePlugin';
  var ALREADY_OPEN = 'INTERNAL PLUGIN ERROR: database already open';

  orvanta.define('orvanta/plugin/sqlite', function (require, exports) {
    var exec = require('orvanta/exec');
    var base64 = require('orvanta/base64');

    // --- Errors ---------------------------------------------------------------

    function SQLError(code, message) {
      var error = new Error(message);
      Object.setPrototypeOf(error, SQLError.prototype);
      error.code = code;
      return error;
    }
    SQLError.prototype = Object.create(Error.prototype, {
      constructor: { value: SQLError, writable: true, configurable: true },
      name: { value: 'SQLError', writable: true, configurable: true }
    });
    var CODES = {
      UNKNOWN_ERR: 0,
      DATABASE_ERR: 1,
      VERSION_ERR: 2,
      TOO_LARGE_ERR: 3,
      QUOTA_ERR: 4,
      SYNTAX_ERR: 5,
      CONSTRAINT_ERR: 6,
      TIMEOUT_ERR: 7
    };
    Object.keys(CODES).forEach(function (key) {
      SQLError[key] = CODES[key];
      SQLError.prototype[key] = CODES[key];
    });

    // Native answers failures with an error record {code, message} or a string.
    function toSQLError(failure) {
      if (failure instanceof Error) {
        return failure instanceof SQLError ? failure : SQLError(CODES.UNKNOWN_ERR, failure.message);
      }
      if (failure !== null && typeof failure === 'object') {
        var code = typeof failure.code === 'number' ? failure.code : CODES.UNKNOWN_ERR;
        return SQLError(code, String(failure.message));
      }
      return SQLError(CODES.UNKNOWN_ERR, String(failure));
    }

    // --- Native calls -----------------------------------------------------------

    function call(action, options) {
      return new Promise(function (resolve, reject) {
        exec(resolve, reject, SERVICE, action, [options]);
      });
    }

    function isByteBuffer(value) {
      return value !== null && typeof value === 'object' &&
        (Object.prototype.toString.call(value) === '[object ArrayBuffer]' || ArrayBuffer.isView(value));
    }

    // Byte buffers inside the options are not converted by the bridge: they travel
    // in its byte-buffer form, which native binds as a BLOB.
    function encodeParam(value) {
      if (value === undefined) {
        return null;
      }
      if (isByteBuffer(value)) {
        return { ORVType: 'ArrayBuffer', data: base64.fromArrayBuffer(value) };
      }
      return value;
    }

    function toRecord(statement) {
      var sql;
      var params;
      if (typeof statement === 'string') {
        sql = statement;
      } else if (Array.isArray(statement)) {
        sql = statement[0];
        params = statement[1];
      } else if (statement !== null && typeof statement === 'object') {
        sql = statement.sql;
        params = statement.params;
      }
      if (typeof sql !== 'string') {
        throw new TypeError('sqlite: a statement needs its SQL text as a string');
      }
      if (params !== undefined && params !== null && !Array.isArray(params)) {
        throw new TypeError('sqlite: statement parameters must be an array');
      }
      var record = { sql: sql };
      if (params) {
        record.params = params.map(encodeParam);
      }
      return record;
    }

    function runBatch(name, records) {
      return call('backgroundExecuteSqlBatch', { dbargs: { dbname: name }, executes: records });
    }

    function outcomeOf(entry) {
      return entry && entry.type === 'success' ? entry.result : toSQLError(entry ? entry.error : entry);
    }

    // --- One chain of work per database name ---------------------------------------

    var tails = Object.create(null);

    // Runs task() once everything queued before on `name` has settled.
    function enqueue(name, task) {
      var previous = tails[name] || Promise.resolve();
      var run = previous.then(task);
      var tail = run.then(noop, noop);
      tails[name] = tail;
      tail.then(function () {
        if (tails[name] === tail) {
          delete tails[name];
        }
      });
      return run;
    }

    function noop() {}

    function checkOptions(options, key) {
      if (options === null || typeof options !== 'object' || typeof options[key] !== 'string' ||
          options[key] === '') {
        throw new TypeError('sqlite: options.' + key + ' must be a non-empty string');
      }
    }

    // --- Database -----------------------------------------------------------------

    function Database(name, location) {
      this.name = name;
      this.location = location;
    }

    // Bad statements reject rather than throw, like every other failure.
    function recordsOf(statements) {
      if (!Array.isArray(statements)) {
        throw new TypeError('sqlite: statements must be an array');
      }
      return statements.map(toRecord);
    }

    Database.prototype.executeSql = function (sql, params) {
      var name = this.name;
      var record;
      try {
        record = toRecord({ sql: sql, params: params });
      } catch (e) {
        return Promise.reject(e);
      }
      return enqueue(name, function () {
        return runBatch(name, [record]).then(function (entries) {
          var outcome = outcomeOf(entries[0]);
          if (outcome instanceof SQLError) {
            throw outcome;
          }
          return outcome;
        }, function (failure) {
          throw toSQLError(failure);
        });
      });
    };

    Database.prototype.batch = function (statements) {
      var name = this.name;
      var records;
      try {
        records = recordsOf(statements);
      } catch (e) {
        return Promise.reject(e);
      }
      return enqueue(name, function () {
        return runBatch(name, records).then(function (entries) {
          return entries.map(outcomeOf);
        }, function (failure) {
          throw toSQLError(failure);
        });
      });
    };

    Database.prototype.transaction = function (statements) {
      var name = this.name;
      var records;
      try {
        records = [{ sql: 'BEGIN' }].concat(recordsOf(statements));
      } catch (e) {
        return Promise.reject(e);
      }
      function rollBackAndFail(error) {
        return runBatch(name, [{ sql: 'ROLLBACK' }]).then(function () {
          throw error;
        }, function () {
          throw error;
        });
      }
      return enqueue(name, function () {
        return runBatch(name, records).then(function (entries) {
          var outcomes = entries.map(outcomeOf);
          for (var i = 0; i < outcomes.length; i++) {
            if (outcomes[i] instanceof SQLError) {
              outcomes[i].statementIndex = i - 1;
              if (i === 0) {
                throw outcomes[i];
              }
              return rollBackAndFail(outcomes[i]);
            }
          }
          return runBatch(name, [{ sql: 'COMMIT' }]).then(function (commitEntries) {
            var commit = outcomeOf(commitEntries[0]);
            if (commit instanceof SQLError) {
              commit.statementIndex = records.length - 1;
              return rollBackAndFail(commit);
            }
            return outcomes.slice(1);
          }, function (failure) {
            return rollBackAndFail(toSQLError(failure));
          });
        }, function (failure) {
          // Native refused the whole batch (no such database...): nothing ran.
          var error = toSQLError(failure);
          error.statementIndex = -1;
          throw error;
        });
      });
    };

    Database.prototype.close = function () {
      var name = this.name;
      return enqueue(name, function () {
        return call('close', { path: name }).then(noop, function (failure) {
          throw toSQLError(failure);
        });
      });
    };

    // --- Module functions -----------------------------------------------------------

    function locationOptions(options, key, value) {
      var native = {};
      native[key] = value;
      if (options.location !== undefined && options.location !== null) {
        native.dblocation = options.location;
      }
      return native;
    }

    exports.openDatabase = function (options) {
      try {
        checkOptions(options, 'name');
      } catch (e) {
        return Promise.reject(e);
      }
      var name = options.name;
      var location = options.location || 'docs';
      return enqueue(name, function () {
        return call('open', locationOptions(options, 'name', name)).then(null, function (failure) {
          if (failure !== ALREADY_OPEN) {
            throw toSQLError(failure);
          }
        });
      }).then(function () {
        return new Database(name, location);
      });
    };

    exports.deleteDatabase = function (options) {
      try {
        checkOptions(options, 'name');
      } catch (e) {
        return Promise.reject(e);
      }
      var name = options.name;
      return enqueue(name, function () {
        return call('delete', locationOptions(options, 'path', name)).then(noop, function (failure) {
          throw toSQLError(failure);
        });
      });
    };

    exports.echo = function (value) {
      return call('echoStringValue', { value: value });
    };

    exports.SQLError = SQLError;
    exports.Database = Database;
  });
})(typeof window !== 'undefined' ? window : this);
