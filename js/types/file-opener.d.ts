// Type declarations for plugins/file-opener.js: the module 'orvanta/plugin/file-opener' (service
// "FileOpener2").

/** Rejections of open(): native's message, and its status text. */
interface OrvantaFileOpenerError extends Error {
  status?: string;
}

interface OrvantaFileOpener {
  /**
   * Opens a file of the application (an absolute path or file URL) in a preview (the default) or with
   * an application the user chooses (`preview: false`). mimeType '' or undefined: the extension's type.
   */
  open(path: string, mimeType?: string, options?: { preview?: boolean }): Promise<undefined>;
}

interface OrvantaModules {
  'orvanta/plugin/file-opener': OrvantaFileOpener;
}
