// Type declarations for plugins/file-transfer.js: the module 'orvanta/plugin/file-transfer' (service
// "FileTransfer"). Needs file.d.ts (downloads resolve with a file entry).

interface OrvantaTransferProgressEvent {
  type: 'progress';
  lengthComputable: boolean;
  loaded: number;
  total: number;
  target: OrvantaFileTransfer;
}

type OrvantaTransferHeaders = Record<string, string | string[]>;

interface OrvantaDownloadOptions {
  headers?: OrvantaTransferHeaders;
  trustAllHosts?: boolean;
}

interface OrvantaUploadOptions {
  /** Default 'file'. */
  fileKey?: string;
  /** Default 'image.jpg'. */
  fileName?: string;
  /** Default 'image/jpeg'. */
  mimeType?: string;
  /** Form fields; params.__cookie becomes the Cookie header. */
  params?: Record<string, string>;
  /** Default true. */
  chunkedMode?: boolean;
  headers?: OrvantaTransferHeaders;
  /** Default 'POST'. */
  httpMethod?: string;
  trustAllHosts?: boolean;
}

interface OrvantaUploadResult {
  bytesSent: number;
  responseCode: number;
  response: string;
  headers: Record<string, string>;
}

interface OrvantaFileTransfer {
  /** Called as the bytes go; what it throws is reported and the transfer goes on. */
  onprogress: ((event: OrvantaTransferProgressEvent) => void) | null;
  /** source: an http or https URL; target: a filesystem URL, file URL, absolute path or file entry. */
  download(source: string, target: string | OrvantaFileEntry, options?: OrvantaDownloadOptions):
      Promise<OrvantaFileEntry>;
  /** file: a filesystem URL, file URL, absolute path, file entry, or a Base64 data URL. */
  upload(file: string | OrvantaFileEntry, server: string, options?: OrvantaUploadOptions):
      Promise<OrvantaUploadResult>;
  /** Ends the running transfer (its promise rejects with ABORT_ERR); nothing when none runs. */
  abort(): void;
}

interface OrvantaFileTransferError extends Error {
  name: 'FileTransferError';
  code: number;
  source: string | null;
  target: string | null;
  http_status: number | null;
  body: string | null;
}

interface OrvantaFileTransferModule {
  FileTransfer: new () => OrvantaFileTransfer;
  FileTransferError: {
    new (code: number, source?: string, target?: string, status?: number, body?: string): OrvantaFileTransferError;
    readonly FILE_NOT_FOUND_ERR: 1;
    readonly INVALID_URL_ERR: 2;
    readonly CONNECTION_ERR: 3;
    readonly ABORT_ERR: 4;
    readonly NOT_MODIFIED_ERR: 5;
    readonly prototype: OrvantaFileTransferError;
  };
}

interface OrvantaModules {
  'orvanta/plugin/file-transfer': OrvantaFileTransferModule;
}
