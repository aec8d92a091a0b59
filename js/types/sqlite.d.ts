// Type declarations for plugins/sqlite.js: the module 'orvanta/plugin/sqlite' (service "SQLitePlugin").

/** 'docs' (Documents, the default), 'libs' (Library) or 'nosync' (Library/LocalDatabase). */
type OrvantaDatabaseLocation = 'docs' | 'libs' | 'nosync';

/**
 * Bound as parameters, never pasted into the SQL: null, numbers, booleans (as 1.0/0.0), strings and byte
 * buffers (as BLOBs); any other value is bound as its JSON text.
 */
type OrvantaSqlValue = unknown;

/** 'SQL text', [sql, params] or {sql, params}. */
type OrvantaSqlStatement = string | [string, OrvantaSqlValue[]?] | { sql: string; params?: OrvantaSqlValue[] };

interface OrvantaSqlResult {
  rows: Array<Record<string, any>>;
  rowsAffected: number;
  insertId?: number;
}

interface OrvantaSQLError extends Error {
  /** One of the SQLError constants. */
  code: number;
  /** In a failed transaction: the index of the statement that failed (-1 for BEGIN). */
  statementIndex?: number;
}

interface OrvantaSqlErrorCodes {
  readonly UNKNOWN_ERR: 0;
  readonly DATABASE_ERR: 1;
  readonly VERSION_ERR: 2;
  readonly TOO_LARGE_ERR: 3;
  readonly QUOTA_ERR: 4;
  readonly SYNTAX_ERR: 5;
  readonly CONSTRAINT_ERR: 6;
  readonly TIMEOUT_ERR: 7;
}

interface OrvantaDatabase {
  readonly name: string;
  readonly location: OrvantaDatabaseLocation;
  executeSql(sql: string, params?: OrvantaSqlValue[]): Promise<OrvantaSqlResult>;
  /** Every statement runs and has its own outcome. */
  batch(statements: OrvantaSqlStatement[]): Promise<Array<OrvantaSqlResult | OrvantaSQLError>>;
  /** Between BEGIN and COMMIT; a failure rolls back and rejects with that statement's SQLError. */
  transaction(statements: OrvantaSqlStatement[]): Promise<OrvantaSqlResult[]>;
  close(): Promise<unknown>;
}

interface OrvantaSqlite {
  openDatabase(options: { name: string; location?: OrvantaDatabaseLocation }): Promise<OrvantaDatabase>;
  /** Closes the database first when it is open. */
  deleteDatabase(options: { name: string; location?: OrvantaDatabaseLocation }): Promise<unknown>;
  echo<T>(value: T): Promise<T>;
  SQLError: OrvantaSqlErrorCodes & {
    (code: number, message: string): OrvantaSQLError;
    new (code: number, message: string): OrvantaSQLError;
    readonly prototype: OrvantaSQLError;
  };
  Database: new (name: string, location: OrvantaDatabaseLocation) => OrvantaDatabase;
}

interface OrvantaModules {
  'orvanta/plugin/sqlite': OrvantaSqlite;
}
