/*
 * file-transfer.js: HTTP uploads and downloads with progress, from the native ORVFileTransfer
 * plugin. Load after orvanta.js. Map the service "FileTransfer" to ORVFileTransfer in config.xml.
 *
 *   var ft = orvanta.require('orvanta/plugin/file-transfer');
 *   var transfer = new ft.FileTransfer();
 *   transfer.onprogress = function (event) { event.lengthComputable, event.loaded, event.total };
 *   transfer.download(source, target, options) -> Promise<entry>
 *   transfer.upload(file, server, options)     -> Promise<{bytesSent, responseCode, response, headers}>
 *   transfer.abort()
 *
 * download: source is an http or https URL; target a filesystem URL ("orvfile://localhost/..."),
 * a file URL or an absolute path inside one of the file plugin's writable file systems, or a file
 * entry (its nativeURL is used). The promise resolves with the entry of the downloaded file.
 * options: {headers: {name: value or [values]}, trustAllHosts}.
 *
 * upload: file is a filesystem URL, a file URL, an absolute path, a file entry, or a data URL
 * with Base64 data ("data:text/plain;base64,..."). options:
 *   fileKey ('file'), fileName ('image.jpg'), mimeType ('image/jpeg'), params (form fields;
 *   params.__cookie becomes the Cookie header), chunkedMode (true), headers, httpMethod ('POST'),
 *   trustAllHosts. Without a Content-Type header the body is multipart/form-data, else the raw
 *   file bytes.
 *
 * onprogress is called with {type: 'progress', lengthComputable, loaded, total, target}; an
 * exception it throws is reported and the transfer goes on. One transfer runs on a FileTransfer at
 * a time (native refuses a second one under the same id); abort() ends the one running, whose
 * promise then rejects with code ABORT_ERR, and does nothing when none runs.
 *
 * Failures reject with a FileTransferError {code, source, target, http_status, body} (codes
 * FILE_NOT_FOUND_ERR 1, INVALID_URL_ERR 2, CONNECTION_ERR 3, ABORT_ERR 4, NOT_MODIFIED_ERR 5;
 * http_status and body are present when a response arrived), or with an Error carrying native's
 * message when the failure is not a transfer error. Arguments of the wrong type reject with a
 * TypeError before anything is sent.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  if (!orvanta || typeof orvanta.define !== 'function') {
    throw new Error('file-transfer.js needs orvanta.js to be loaded first');
  }

  orvanta.define('orvanta/plugin/file-transfer', function (require, exports) {
    var exec = require('orvanta/exec');
    var SERVICE = 'FileTransfer';
    var idCounter = 0;
    var idPrefix = 'ft-' + Math.floor(Math.random() * 2000000000).toString(36) + '-';

    var reportError = require('orvanta/listeners').reportError;

    function FileTransferError(code, source, target, status, body) {
      var error = new Error('FileTransferError ' + code);
      Object.setPrototypeOf(error, FileTransferError.prototype);
      error.name = 'FileTransferError';
      error.code = code;
      error.source = source === undefined ? null : source;
      error.target = target === undefined ? null : target;
      error.http_status = status === undefined ? null : status;
      error.body = body === undefined ? null : body;
      return error;
    }
    FileTransferError.prototype = Object.create(Error.prototype, {
      constructor: { value: FileTransferError, writable: true, configurable: true }
    });
    FileTransferError.FILE_NOT_FOUND_ERR = 1;
    FileTransferError.INVALID_URL_ERR = 2;
    FileTransferError.CONNECTION_ERR = 3;
    FileTransferError.ABORT_ERR = 4;
    FileTransferError.NOT_MODIFIED_ERR = 5;

    function failureOf(message) {
      if (message && typeof message === 'object' && typeof message.code === 'number') {
        return new FileTransferError(message.code, message.source, message.target, message.http_status,
          message.body);
      }
      return message instanceof Error ? message : new Error(String(message));
    }

    // A progress event has these three keys and nothing of a final answer.
    function isProgress(message) {
      return message !== null && typeof message === 'object' &&
        typeof message.lengthComputable === 'boolean' && typeof message.loaded === 'number' &&
        !('isFile' in message) && !('responseCode' in message);
    }

    function urlOf(value, what) {
      if (typeof value === 'string' && value !== '') {
        return value;
      }
      if (value && typeof value === 'object' && typeof value.nativeURL === 'string') {
        return value.nativeURL;
      }
      throw new TypeError('FileTransfer: ' + what + ' must be a URL string or a file entry');
    }

    function optionsOf(options) {
      if (options === undefined || options === null) {
        return {};
      }
      if (typeof options !== 'object' || Array.isArray(options)) {
        throw new TypeError('FileTransfer: options must be an object');
      }
      return options;
    }

    function dictionaryOrNull(value, what) {
      if (value === undefined || value === null) {
        return null;
      }
      if (typeof value !== 'object' || Array.isArray(value)) {
        throw new TypeError('FileTransfer: ' + what + ' must be an object');
      }
      return value;
    }

    function FileTransfer() {
      this._id = idPrefix + (++idCounter);
      this._running = false;
      this.onprogress = null;
    }

    FileTransfer.prototype._start = function (action, args) {
      var self = this;
      return new Promise(function (resolve, reject) {
        self._running = true;
        var settled = false;
        function settle(fn, value) {
          if (!settled) {
            settled = true;
            self._running = false;
            fn(value);
          }
        }
        exec(function (message) {
          if (isProgress(message)) {
            if (!settled && typeof self.onprogress === 'function') {
              try {
                self.onprogress({
                  type: 'progress',
                  lengthComputable: message.lengthComputable,
                  loaded: message.loaded,
                  total: message.total,
                  target: self
                });
              } catch (e) {
                reportError(e);
              }
            }
            return;
          }
          settle(resolve, message);
        }, function (message) {
          settle(reject, failureOf(message));
        }, SERVICE, action, args);
      });
    };

    FileTransfer.prototype.download = function (source, target, options) {
      try {
        if (typeof source !== 'string' || source === '') {
          throw new TypeError('FileTransfer: the source must be a URL string');
        }
        var targetUrl = urlOf(target, 'the target');
        var opts = optionsOf(options);
        var headers = dictionaryOrNull(opts.headers, 'headers');
        return this._start('download', [source, targetUrl, !!opts.trustAllHosts, this._id, headers]);
      } catch (e) {
        return Promise.reject(e);
      }
    };

    FileTransfer.prototype.upload = function (file, server, options) {
      try {
        var fileUrl = urlOf(file, 'the file');
        if (typeof server !== 'string' || server === '') {
          throw new TypeError('FileTransfer: the server must be a URL string');
        }
        var opts = optionsOf(options);
        var args = [
          fileUrl,
          server,
          opts.fileKey === undefined || opts.fileKey === null ? 'file' : String(opts.fileKey),
          opts.fileName === undefined || opts.fileName === null ? 'image.jpg' : String(opts.fileName),
          opts.mimeType === undefined || opts.mimeType === null ? 'image/jpeg' : String(opts.mimeType),
          dictionaryOrNull(opts.params, 'params'),
          !!opts.trustAllHosts,
          opts.chunkedMode !== false,
          dictionaryOrNull(opts.headers, 'headers'),
          this._id,
          opts.httpMethod === undefined || opts.httpMethod === null ? 'POST' : String(opts.httpMethod)
        ];
        return this._start('upload', args);
      } catch (e) {
        return Promise.reject(e);
      }
    };

    FileTransfer.prototype.abort = function () {
      if (this._running) {
        exec(null, null, SERVICE, 'abort', [this._id]);
      }
    };

    exports.FileTransfer = FileTransfer;
    exports.FileTransferError = FileTransferError;
  });
})(typeof window !== 'undefined' ? window : this);
