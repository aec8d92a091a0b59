// Type declarations for plugins/inappbrowser.js: the module 'orvanta/plugin/inappbrowser' (service
// "InAppBrowser").

interface OrvantaInAppBrowserEventMap {
  loadstart: { type: 'loadstart'; url: string };
  loadstop: { type: 'loadstop'; url: string };
  beforeload: { type: 'beforeload'; url: string };
  loaderror: { type: 'loaderror'; url: string; code?: number; message: string };
  message: { type: 'message'; data: unknown };
  exit: { type: 'exit' };
}

type OrvantaInAppBrowserListener<T> = ((this: OrvantaInAppBrowserRef, event: T) => void) |
    { handleEvent(event: T): void };

/** Exactly one of code and file. */
type OrvantaInjectDetails = { code: string; file?: undefined } | { file: string; code?: undefined };

interface OrvantaInAppBrowserRef {
  addEventListener<K extends keyof OrvantaInAppBrowserEventMap>(
      type: K, listener: OrvantaInAppBrowserListener<OrvantaInAppBrowserEventMap[K]>): void;
  removeEventListener<K extends keyof OrvantaInAppBrowserEventMap>(
      type: K, listener: OrvantaInAppBrowserListener<OrvantaInAppBrowserEventMap[K]>): void;
  close(): void;
  show(): void;
  hide(): void;
  /** For {code}, resolves with an array holding the script's value; for {file}, with nothing. */
  executeScript(details: OrvantaInjectDetails, callback?: (result?: unknown[]) => void): Promise<unknown[] | undefined>;
  insertCSS(details: OrvantaInjectDetails, callback?: () => void): Promise<undefined>;
  /** Loads the url a 'beforeload' listener let through. */
  loadAfterBeforeload(url: string): void;
}

/** A feature string ("location=no,toolbarposition=top") or its entries as an object. */
type OrvantaInAppBrowserOptions = string | Record<string, string | number | boolean | null | undefined>;

interface OrvantaInAppBrowser {
  /** target: '_self' (the default), '_system', or anything else ('_blank') for the in-app browser. */
  open(url: string, target?: string, options?: OrvantaInAppBrowserOptions): OrvantaInAppBrowserRef;
}

interface OrvantaModules {
  'orvanta/plugin/inappbrowser': OrvantaInAppBrowser;
}
