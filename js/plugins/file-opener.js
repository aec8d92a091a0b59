/*
 * file-opener.js: opens a file of the application with the system, through the
 * native FileOpener2 plugin: in a preview shown over the application, or with
 * an application the user chooses among those that handle the file's type.
 * Load after orvanta.js. Map the service "FileOpener2" to FileOpener2 in
 * config.xml.
 *
 *   var opener = orvanta.require('orvanta/plugin/file-opener');
 *   opener.open(path, mimeType, {preview}) -> Promise<undefined>
 *     path: an absolute path or a file URL ("file:///.../a%20b.pdf") of a file
 *       in the application's Documents, Library or tmp folder or its bundle.
 *     mimeType: the file's type, or '' / undefined for the type of its
 *       extension.
 *     preview: true (the default) for the preview, false for the choice of an
 *       application.
 *     Resolves once the preview is shown or the chosen application started.
 *     Rejects with an Error whose message is native's ('File does not exist',
 *     'Could not handle UTI', 'File is outside the application\'s files',
 *     'Path is neither a file URL nor an absolute path') and whose status is
 *     native's status text ('9'); a TypeError for arguments of the wrong kind.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'FileOpener2';

  function asError(reason) {
    if (reason instanceof Error) {
      return reason;
    }
    if (reason !== null && typeof reason === 'object' && typeof reason.message === 'string') {
      var error = new Error(reason.message);
      error.status = reason.status;
      return error;
    }
    return new Error(String(reason));
  }

  orvanta.define('orvanta/plugin/file-opener', function (require, exports) {
    exports.open = function (path, mimeType, options) {
      if (typeof path !== 'string' || path === '') {
        return Promise.reject(new TypeError('open: the path must be a non-empty text'));
      }
      if (mimeType === undefined || mimeType === null) {
        mimeType = '';
      }
      if (typeof mimeType !== 'string') {
        return Promise.reject(new TypeError('open: the MIME type must be text'));
      }
      if (options === undefined || options === null) {
        options = {};
      }
      if (typeof options !== 'object') {
        return Promise.reject(new TypeError('open: the options must be an object'));
      }
      var preview = options.preview === undefined ? true : options.preview;
      if (typeof preview !== 'boolean') {
        return Promise.reject(new TypeError('open: preview must be true or false'));
      }
      return orvanta.execPromise(SERVICE, 'open', [path, mimeType, preview]).then(function () {
        return undefined;
      }, function (reason) {
        throw asError(reason);
      });
    };
  });
})(typeof window !== 'undefined' ? window : this);
