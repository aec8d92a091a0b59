// Type declarations for plugins/file.js: the module 'orvanta/plugin/file' (service "File").

/** An entry as native answers it. */
interface OrvantaFileEntry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  fullPath: string;
  filesystemName: string;
  nativeURL: string;
}

/** Wherever an entry is expected, a URL ("orvfile://localhost/persistent/a.txt", "file:///...") works too. */
type OrvantaEntryOrURL = OrvantaFileEntry | string;

interface OrvantaFileSystem {
  name: string;
  root: OrvantaFileEntry;
}

interface OrvantaFileMetadata {
  size: number;
  type: string;
  name: string;
  fullPath: string;
  lastModifiedDate: number;
}

interface OrvantaFileErrorCodes {
  readonly NOT_FOUND_ERR: 1;
  readonly SECURITY_ERR: 2;
  readonly ABORT_ERR: 3;
  readonly NOT_READABLE_ERR: 4;
  readonly ENCODING_ERR: 5;
  readonly NO_MODIFICATION_ALLOWED_ERR: 6;
  readonly INVALID_STATE_ERR: 7;
  readonly SYNTAX_ERR: 8;
  readonly INVALID_MODIFICATION_ERR: 9;
  readonly QUOTA_EXCEEDED_ERR: 10;
  readonly TYPE_MISMATCH_ERR: 11;
  readonly PATH_EXISTS_ERR: 12;
}

/** What the promises reject with when native answers a code. */
interface OrvantaFileError extends Error {
  name: 'FileError';
  code: number;
  /** The name of the code, such as 'NOT_FOUND_ERR'. */
  codeName: string;
}

interface OrvantaFileErrorConstructor extends OrvantaFileErrorCodes {
  new (code: number): OrvantaFileError;
  (code: number): OrvantaFileError;
  readonly prototype: OrvantaFileError;
}

interface OrvantaReadRange {
  /** Default 0. */
  start?: number;
  /** Default -1: the end of the file. */
  end?: number;
}

interface OrvantaFile {
  readonly ErrorCode: OrvantaFileErrorCodes;
  readonly FileError: OrvantaFileErrorConstructor;
  readonly LocalFileSystem: { readonly TEMPORARY: 0; readonly PERSISTENT: 1 };
  /** The filesystem URL of an entry (a URL is returned as it is). */
  toURL(entry: OrvantaEntryOrURL): string;
  requestFileSystem(type: number, size: number): Promise<OrvantaFileSystem>;
  resolveLocalFileSystemURL(url: string): Promise<OrvantaFileEntry>;
  /** The root entries, indexed by file-system type number. */
  requestAllFileSystems(): Promise<OrvantaFileEntry[]>;
  requestAllPaths(): Promise<Record<string, string>>;
  getFile(directory: OrvantaEntryOrURL, path: string,
          options?: { create?: boolean; exclusive?: boolean }): Promise<OrvantaFileEntry>;
  getDirectory(directory: OrvantaEntryOrURL, path: string,
               options?: { create?: boolean; exclusive?: boolean }): Promise<OrvantaFileEntry>;
  getParent(entry: OrvantaEntryOrURL): Promise<OrvantaFileEntry>;
  setMetadata(entry: OrvantaEntryOrURL, metadata: Record<string, unknown>): Promise<undefined>;
  remove(entry: OrvantaEntryOrURL): Promise<undefined>;
  removeRecursively(entry: OrvantaEntryOrURL): Promise<undefined>;
  readEntries(directory: OrvantaEntryOrURL): Promise<OrvantaFileEntry[]>;
  getMetadata(entry: OrvantaEntryOrURL): Promise<OrvantaFileMetadata>;
  /** Resolves with the new length. */
  truncate(entry: OrvantaEntryOrURL, length: number): Promise<number>;
  /** For plain local paths. */
  testFileExists(path: string): Promise<boolean>;
  testDirectoryExists(path: string): Promise<boolean>;
  /** Free bytes. */
  getFreeDiskSpace(): Promise<number>;
  getLocalFilesystemPath(entry: OrvantaEntryOrURL): Promise<string>;
  copyTo(entry: OrvantaEntryOrURL, parent: OrvantaEntryOrURL, newName?: string): Promise<OrvantaFileEntry>;
  moveTo(entry: OrvantaEntryOrURL, parent: OrvantaEntryOrURL, newName?: string): Promise<OrvantaFileEntry>;
  /** Only 'UTF-8' is read. */
  readAsText(entry: OrvantaEntryOrURL, options?: OrvantaReadRange & { encoding?: string }): Promise<string>;
  readAsDataURL(entry: OrvantaEntryOrURL, options?: OrvantaReadRange): Promise<string>;
  readAsArrayBuffer(entry: OrvantaEntryOrURL, options?: OrvantaReadRange): Promise<ArrayBuffer>;
  readAsBinaryString(entry: OrvantaEntryOrURL, options?: OrvantaReadRange): Promise<string>;
  /** Writes at `position` (a string as UTF-8) and cuts the file after the data; resolves with the bytes written. */
  write(entry: OrvantaEntryOrURL, data: string | ArrayBuffer | ArrayBufferView, position?: number): Promise<number>;
}

interface OrvantaModules {
  'orvanta/plugin/file': OrvantaFile;
}
