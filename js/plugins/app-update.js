/*
 * app-update.js: what the web-content updater needs of native code, from the
 * TavikOrvantaCommon plugin. Load after orvanta.js. Map the service
 * "TavikOrvantaCommon" to TavikOrvantaCommon in config.xml.
 *
 *   var native = orvanta.require('orvanta/plugin/app-update');
 *   native.getAppInfo()          -> Promise<{platform, platformVersion, version,
 *                                   binaryVersionCode, bundleName, bundleVersion,
 *                                   binaryVersionName, device, dataDirectory}>
 *   native.getPreferences()      -> Promise<preferences>
 *   native.setPreferences(prefs) -> Promise<preferences>  (merged, as getPreferences)
 *   native.configure(config)     -> Promise<config>
 *   native.copyTo({source: {directory: 'APPLICATION', path}, target})
 *                                -> Promise<undefined>
 *   native.remove({target})      -> Promise<undefined>
 *   native.downloadFile({url, target}) -> Promise<undefined>
 *
 * Targets are absolute paths (or file URLs) inside the application's data
 * folder (dataDirectory lies in it); downloads take http and https URLs and
 * save only a whole body answered with a 2xx status. Failures reject with an
 * Error carrying native's message.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'TavikOrvantaCommon';

  function call(action, args) {
    return orvanta.execPromise(SERVICE, action, args).then(function (value) {
      return value === null ? undefined : value;
    }, function (reason) {
      throw reason instanceof Error ? reason : new Error(String(reason));
    });
  }

  function withObject(action) {
    return function (value) {
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        return Promise.reject(new TypeError(action + ': the argument must be an object'));
      }
      return call(action, [value]);
    };
  }

  orvanta.define('orvanta/plugin/app-update', function (require, exports) {
    exports.getAppInfo = function () {
      return call('getAppInfo', []);
    };
    exports.getPreferences = function () {
      return call('getPreferences', []);
    };
    exports.setPreferences = withObject('setPreferences');
    exports.configure = withObject('configure');
    exports.copyTo = withObject('copyTo');
    exports.remove = withObject('remove');
    exports.downloadFile = withObject('downloadFile');
  });
})(typeof window !== 'undefined' ? window : this);
