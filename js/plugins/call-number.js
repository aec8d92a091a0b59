/*
 * call-number.js: places telephone calls through the native CFCallNumber
 * plugin, which hands a "tel:" URL to the application that handles such URLs.
 * Load after orvanta.js. Map the service "CFCallNumber" to CFCallNumber in
 * config.xml.
 *
 *   var phone = orvanta.require('orvanta/plugin/call-number');
 *   phone.callNumber(number) -> Promise<undefined>
 *     number: text (digits, '+', '*', '#', ',', ';' and spaces) or a number.
 *     Resolves once the URL was handed over. Rejects with an Error whose
 *     message is native's: 'NoFeatureCallSupported' (nothing handles "tel:"
 *     URLs), 'CouldNotCallPhoneNumber' (the handler did not start); a TypeError
 *     for a number that is neither text nor a finite number.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'CFCallNumber';

  orvanta.define('orvanta/plugin/call-number', function (require, exports) {
    exports.callNumber = function (number) {
      if (typeof number === 'number' && isFinite(number)) {
        number = String(number);
      }
      if (typeof number !== 'string') {
        return Promise.reject(new TypeError('callNumber: the number must be text'));
      }
      return orvanta.execPromise(SERVICE, 'callNumber', [number]).then(function () {
        return undefined;
      }, function (reason) {
        throw reason instanceof Error ? reason : new Error(String(reason));
      });
    };
  });
})(typeof window !== 'undefined' ? window : this);
