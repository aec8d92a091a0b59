/*
 * splashscreen.js: shows and hides the launch image that the native
 * ORVSplashScreen plugin lays over the application at start-up.
 * Load after orvanta.js. Map the service "SplashScreen" to ORVSplashScreen in
 * config.xml (with the param onload="true" so that it covers the start).
 *
 *   var splash = orvanta.require('orvanta/plugin/splashscreen');
 *   splash.show()   covers the application again (new views when it had gone)
 *   splash.hide()   hides it now: after one fade length it fades out
 *
 * Both send their request and return undefined: native answers nothing.
 * The same object is navigator.splashscreen, when the page has a navigator.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'SplashScreen';

  orvanta.define('orvanta/plugin/splashscreen', function (require, exports) {
    exports.show = function () {
      orvanta.exec(null, null, SERVICE, 'show', []);
    };
    exports.hide = function () {
      orvanta.exec(null, null, SERVICE, 'hide', []);
    };
  });

  var navigator = window.navigator;
  if (navigator && typeof navigator === 'object' && !navigator.splashscreen) {
    navigator.splashscreen = orvanta.require('orvanta/plugin/splashscreen');
  }
})(typeof window !== 'undefined' ? window : this);
