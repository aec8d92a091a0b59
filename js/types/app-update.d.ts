// Type declarations for plugins/app-update.js: the module 'orvanta/plugin/app-update' (service
// "TavikOrvantaCommon"), what the web-content updater needs of native code.

interface OrvantaAppInfo {
  platform: string;
  platformVersion: string;
  version: string;
  binaryVersionCode: string;
  bundleName: string;
  bundleVersion: string;
  binaryVersionName: string;
  device: string;
  /** An absolute path in the application's data folder. */
  dataDirectory: string;
}

/** The updater's preferences: whatever the updater stores. */
type OrvantaUpdatePreferences = Record<string, unknown>;

interface OrvantaAppUpdate {
  getAppInfo(): Promise<OrvantaAppInfo>;
  getPreferences(): Promise<OrvantaUpdatePreferences>;
  /** Merges `preferences` into the stored ones; resolves with them all. */
  setPreferences(preferences: OrvantaUpdatePreferences): Promise<OrvantaUpdatePreferences>;
  configure(config: Record<string, unknown>): Promise<Record<string, unknown>>;
  /** Copies a file of the application's bundle to `target` (an absolute path or file URL in its data). */
  copyTo(what: { source: { directory: 'APPLICATION'; path: string }; target: string }): Promise<undefined>;
  remove(what: { target: string }): Promise<undefined>;
  /** Saves the body of an http or https URL answered with a 2xx status. */
  downloadFile(what: { url: string; target: string }): Promise<undefined>;
}

interface OrvantaModules {
  'orvanta/plugin/app-update': OrvantaAppUpdate;
}
