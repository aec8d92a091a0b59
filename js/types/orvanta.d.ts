// Type declarations for orvanta.js, the page side of the Orvanta bridge (window.orvanta).
// Each page module has its own file beside this one; each adds its module to OrvantaModules, so that
// orvanta.require('orvanta/plugin/...') has the module's type.

/** The status codes of native results (orvanta.callbackStatus). */
interface OrvantaCallbackStatus {
  readonly NO_RESULT: 0;
  readonly OK: 1;
  readonly CLASS_NOT_FOUND_EXCEPTION: 2;
  readonly ILLEGAL_ACCESS_EXCEPTION: 3;
  readonly INSTANTIATION_EXCEPTION: 4;
  readonly MALFORMED_URL_EXCEPTION: 5;
  readonly IO_EXCEPTION: 6;
  readonly INVALID_ACTION: 7;
  readonly JSON_EXCEPTION: 8;
  readonly ERROR: 9;
}

/** Called with the value native sent (one argument per part of a multipart result). */
type OrvantaCallback = (...values: any[]) => void;

/** orvanta.exec, also the module 'orvanta/exec'. */
interface OrvantaExec {
  /**
   * Sends a command to the native `service`. With neither callback the call is fire-and-forget.
   * Throws a TypeError for a bad service or action, or arguments that are no array.
   */
  (success: OrvantaCallback | null | undefined, fail: OrvantaCallback | null | undefined, service: string,
   action: string, args?: unknown[]): void;
  /** The same call as a promise: resolves with the first success value, rejects with native's failure. */
  promise(service: string, action: string, args?: unknown[]): Promise<any>;
}

/** The module object a factory of orvanta.define fills. */
interface OrvantaModule {
  readonly id: string;
  exports: any;
}

/** A module factory: runs once, on the first require of its id. */
type OrvantaModuleFactory = (require: OrvantaRequire, exports: any, module: OrvantaModule) => void;

/** The modules by id; each page module's declarations add its own. */
interface OrvantaModules {
  orvanta: Orvanta;
  'orvanta/exec': OrvantaExec;
  'orvanta/base64': {
    fromArrayBuffer(buffer: ArrayBuffer | ArrayBufferView): string;
    toArrayBuffer(base64: string): ArrayBuffer;
  };
  'orvanta/listeners': {
    /** Reports an exception without stopping the caller. */
    reportError(error: unknown): void;
    /** Calls a function or an object's handleEvent, and reports what it throws. */
    callListener(listener: EventListenerOrEventListenerObject | ((event: any) => void), target: unknown,
                 event: unknown): void;
  };
}

/** orvanta.require: the module of that id (throws for an id nobody defined). */
interface OrvantaRequire {
  <Id extends keyof OrvantaModules>(id: Id): OrvantaModules[Id];
  (id: string): unknown;
}

interface Orvanta {
  /** The platform version, such as '5.1.1'. */
  readonly version: string;
  /** 'linux'. */
  readonly platformId: string;
  /** The URL of the folder holding orvanta.js, with a trailing '/' ('' when it cannot be told). */
  readonly pathPrefix: string;
  readonly callbackStatus: OrvantaCallbackStatus;
  /** Defines a module; defining an id twice throws. */
  define(id: string, factory: OrvantaModuleFactory): void;
  require: OrvantaRequire;
  exec: OrvantaExec;
  execPromise(service: string, action: string, args?: unknown[]): Promise<any>;
  /** Dispatches an event on document with the properties of `data` copied onto it. */
  fireDocumentEvent(type: string, data?: object | null, bNoDetach?: boolean): void;
  /** Dispatches an event on window with the properties of `data` copied onto it. */
  fireWindowEvent(type: string, data?: object | null, bNoDetach?: boolean): void;
  /** Delays deviceready until the returned release function is called (calling it again does nothing). */
  holdDeviceReady(): () => void;
}

declare var orvanta: Orvanta;

interface Window {
  orvanta: Orvanta;
}

/** The document events of the bridge and the application's life. */
interface DocumentEventMap {
  /** Once, when the bridge and every plugin that holds it are ready; sticky (late listeners are called). */
  deviceready: Event;
  pause: Event;
  resume: Event;
  resign: Event;
  active: Event;
  online: Event;
  offline: Event;
}
