/*
 * file.js: the page side of the file plugin (service "File"), as promises.
 *
 * Load it after orvanta.js. It defines the module 'orvanta/plugin/file':
 *
 *   var file = orvanta.require('orvanta/plugin/file');
 *   file.requestFileSystem(file.LocalFileSystem.PERSISTENT, 0)
 *     .then(function (fs) { return file.getFile(fs.root, 'notes.txt', { create: true }); })
 *     .then(function (entry) { return file.write(entry, 'hello', 0); });
 *
 * Entries are the plain objects native answers ({isFile, isDirectory, name, fullPath,
 * filesystemName, nativeURL}). Wherever an entry is expected, a URL string works too
 * ("orvfile://localhost/persistent/notes.txt", "file:///...", or an asset URL).
 *
 * Every function returns a Promise. Failures reject with a FileError (code and name
 * from FileError codes 1 to 12) when native answers a code, else with an Error
 * carrying native's message.
 *
 *   requestFileSystem(type, size)        -> {name, root}
 *   resolveLocalFileSystemURL(url)       -> entry
 *   requestAllFileSystems()              -> [root entry, ...] (index = type number)
 *   requestAllPaths()                    -> {applicationDirectory, dataDirectory, ...}
 *   getFile(dir, path, options)          -> entry  (options: {create, exclusive})
 *   getDirectory(dir, path, options)     -> entry
 *   getParent(entry)                     -> entry
 *   setMetadata(entry, metadata)         -> undefined ({"com.apple.MobileBackup": true})
 *   remove(entry), removeRecursively(entry) -> undefined
 *   readEntries(dir)                     -> [entry, ...]
 *   getMetadata(entry)                   -> {size, type, name, fullPath, lastModifiedDate}
 *   truncate(entry, length)              -> new length
 *   testFileExists(path), testDirectoryExists(path) -> boolean (plain local paths)
 *   getFreeDiskSpace()                   -> number of free bytes
 *   getLocalFilesystemPath(entry)        -> local path string
 *   copyTo(entry, parentDir, newName), moveTo(entry, parentDir, newName) -> entry
 *   readAsText(entry, {encoding, start, end}) -> string (encoding 'UTF-8' only)
 *   readAsDataURL(entry, {start, end})   -> 'data:<type>;base64,...'
 *   readAsArrayBuffer(entry, {start, end}) -> ArrayBuffer
 *   readAsBinaryString(entry, {start, end}) -> string of byte-valued characters
 *   write(entry, data, position)         -> bytes written; data is a string (sent as
 *       UTF-8), an ArrayBuffer or a typed array / DataView. The file is cut right
 *       after the data.
 *   toURL(entryOrUrl)                    -> the filesystem URL string of an entry
 *
 * start defaults to 0 and end to -1 (the end of the file).
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  if (!orvanta || typeof orvanta.define !== 'function') {
    throw new Error('file.js needs orvanta.js to be loaded first');
  }

  orvanta.define('orvanta/plugin/file', function (require, exports) {
    var exec = require('orvanta/exec');
    var SERVICE = 'File';

    var ErrorCode = {
      NOT_FOUND_ERR: 1,
      SECURITY_ERR: 2,
      ABORT_ERR: 3,
      NOT_READABLE_ERR: 4,
      ENCODING_ERR: 5,
      NO_MODIFICATION_ALLOWED_ERR: 6,
      INVALID_STATE_ERR: 7,
      SYNTAX_ERR: 8,
      INVALID_MODIFICATION_ERR: 9,
      QUOTA_EXCEEDED_ERR: 10,
      TYPE_MISMATCH_ERR: 11,
      PATH_EXISTS_ERR: 12
    };
    var errorNames = {};
    Object.keys(ErrorCode).forEach(function (name) {
      errorNames[ErrorCode[name]] = name;
    });

    function FileError(code) {
      var name = errorNames[code] || 'UNKNOWN_ERR';
      var error = new Error(name + ' (' + code + ')');
      error.name = 'FileError';
      error.code = code;
      error.codeName = name;
      Object.setPrototypeOf(error, FileError.prototype);
      return error;
    }
    FileError.prototype = Object.create(Error.prototype);
    FileError.prototype.constructor = FileError;
    Object.keys(ErrorCode).forEach(function (name) {
      FileError[name] = ErrorCode[name];
    });

    function failure(message) {
      if (typeof message === 'number' && message % 1 === 0) {
        return new FileError(message);
      }
      if (message instanceof Error) {
        return message;
      }
      var error = new Error(message === undefined || message === null ? 'File error' : String(message));
      error.nativeMessage = message;
      return error;
    }

    function call(action, args) {
      return exec.promise(SERVICE, action, args).catch(function (message) {
        throw failure(message);
      });
    }

    function encodeFullPath(fullPath) {
      return String(fullPath).split('/').map(encodeURIComponent).join('/');
    }

    // The URL native resolves for an entry or a URL string.
    function toURL(entry) {
      if (typeof entry === 'string') {
        return entry;
      }
      if (!entry || typeof entry !== 'object') {
        throw new TypeError('file: expected an entry or a URL string');
      }
      if (typeof entry.filesystemName === 'string' && typeof entry.fullPath === 'string') {
        var path = entry.fullPath;
        if (path !== '' && path.charAt(0) !== '/') {
          path = '/' + path;
        }
        return 'orvfile://localhost/' + encodeURIComponent(entry.filesystemName) + encodeFullPath(path);
      }
      if (typeof entry.nativeURL === 'string') {
        return entry.nativeURL;
      }
      throw new TypeError('file: the entry has neither filesystemName and fullPath nor nativeURL');
    }

    function range(options) {
      options = options || {};
      return [options.start === undefined ? 0 : options.start, options.end === undefined ? -1 : options.end];
    }

    function withoutResult() {
      return undefined;
    }

    exports.ErrorCode = ErrorCode;
    exports.FileError = FileError;
    exports.LocalFileSystem = { TEMPORARY: 0, PERSISTENT: 1 };
    exports.toURL = toURL;

    exports.requestFileSystem = function (type, size) {
      return call('requestFileSystem', [type, size || 0]);
    };
    exports.resolveLocalFileSystemURL = function (url) {
      return call('resolveLocalFileSystemURI', [toURL(url)]);
    };
    exports.requestAllFileSystems = function () {
      return call('requestAllFileSystems', []);
    };
    exports.requestAllPaths = function () {
      return call('requestAllPaths', []);
    };

    exports.getFile = function (directory, path, options) {
      return call('getFile', [toURL(directory), path, options || null]);
    };
    exports.getDirectory = function (directory, path, options) {
      return call('getDirectory', [toURL(directory), path, options || null]);
    };
    exports.getParent = function (entry) {
      return call('getParent', [toURL(entry)]);
    };
    exports.setMetadata = function (entry, metadata) {
      return call('setMetadata', [toURL(entry), metadata || {}]).then(withoutResult);
    };
    exports.remove = function (entry) {
      return call('remove', [toURL(entry)]).then(withoutResult);
    };
    exports.removeRecursively = function (entry) {
      return call('removeRecursively', [toURL(entry)]).then(withoutResult);
    };
    exports.readEntries = function (directory) {
      return call('readEntries', [toURL(directory)]);
    };
    exports.getMetadata = function (entry) {
      return call('getFileMetadata', [toURL(entry)]);
    };
    exports.truncate = function (entry, length) {
      return call('truncate', [toURL(entry), length]);
    };
    exports.testFileExists = function (path) {
      return call('testFileExists', [path]).then(function (answer) {
        return answer === 1;
      });
    };
    exports.testDirectoryExists = function (path) {
      return call('testDirectoryExists', [path]).then(function (answer) {
        return answer === 1;
      });
    };
    exports.getFreeDiskSpace = function () {
      return call('getFreeDiskSpace', []).then(Number);
    };
    exports.getLocalFilesystemPath = function (entry) {
      return call('_getLocalFilesystemPath', [toURL(entry)]);
    };

    function copyOrMove(action, entry, parent, newName) {
      var args = [toURL(entry), toURL(parent)];
      if (newName !== undefined) {
        args.push(newName);
      }
      return call(action, args);
    }
    exports.copyTo = function (entry, parent, newName) {
      return copyOrMove('copyTo', entry, parent, newName);
    };
    exports.moveTo = function (entry, parent, newName) {
      return copyOrMove('moveTo', entry, parent, newName);
    };

    exports.readAsText = function (entry, options) {
      var encoding = (options && options.encoding) || 'UTF-8';
      return call('readAsText', [toURL(entry), encoding].concat(range(options)));
    };
    exports.readAsDataURL = function (entry, options) {
      return call('readAsDataURL', [toURL(entry)].concat(range(options)));
    };
    exports.readAsArrayBuffer = function (entry, options) {
      return call('readAsArrayBuffer', [toURL(entry)].concat(range(options)));
    };
    exports.readAsBinaryString = function (entry, options) {
      return call('readAsBinaryString', [toURL(entry)].concat(range(options)));
    };

    exports.write = function (entry, data, position) {
      var isBytes = Object.prototype.toString.call(data) === '[object ArrayBuffer]' || ArrayBuffer.isView(data);
      if (typeof data !== 'string' && !isBytes) {
        return Promise.reject(new TypeError('file.write: data must be a string, an ArrayBuffer or a typed array'));
      }
      return call('write', [toURL(entry), data, position || 0]);
    };
  });
})(typeof window !== 'undefined' ? window : this);
