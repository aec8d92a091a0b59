/*
 * device.js: what describes the device, from the native ORVDevice plugin.
 * Load after orvanta.js. Map the service "Device" to ORVDevice in config.xml.
 *
 *   var device = orvanta.require('orvanta/plugin/device');
 *   device.getInfo() -> Promise<{manufacturer, model, platform, version, uuid,
 *                               orvanta, isVirtual}>
 *     Asks native each time; the answer is also copied onto the module
 *     (device.model, device.uuid, ...) and device.available becomes true.
 *     Rejects with an Error carrying native's message.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'Device';
  var FIELDS = ['manufacturer', 'model', 'platform', 'version', 'uuid', 'orvanta', 'isVirtual'];

  function asError(reason) {
    return reason instanceof Error ? reason : new Error(String(reason));
  }

  orvanta.define('orvanta/plugin/device', function (require, exports, module) {
    var device = {
      available: false,
      getInfo: function () {
        return orvanta.execPromise(SERVICE, 'getDeviceInfo', []).then(function (info) {
          if (info === null || typeof info !== 'object') {
            throw new Error('Device: native answered no device information');
          }
          for (var i = 0; i < FIELDS.length; i++) {
            device[FIELDS[i]] = info[FIELDS[i]];
          }
          device.available = true;
          return info;
        }, function (reason) {
          throw asError(reason);
        });
      }
    };
    for (var i = 0; i < FIELDS.length; i++) {
      device[FIELDS[i]] = null;
    }
    module.exports = device;
  });
})(typeof window !== 'undefined' ? window : this);
