/*
 * app.js: the application's script.
 *
 * Waits for deviceready (the native side is up), then asks the Device plugin which
 * device this is and shows it. Each step is also written with console.log,
 * prefixed with "[app]".
 */
(function () {
  'use strict';

  var status = document.getElementById('status');

  function show(text, className) {
    status.textContent = text;
    status.className = 'status ' + className;
  }

  document.addEventListener('deviceready', function () {
    var device = orvanta.require('orvanta/plugin/device');
    device.getInfo().then(function (info) {
      show('Ready: running on ' + info.model + ' (' + info.platform + ' ' + info.version + ')', 'ready');
      console.log('[app] ready: ' + info.model + ', ' + info.platform + ' ' + info.version);
    }, function (error) {
      show('The device is unknown: ' + error.message, 'failed');
      console.log('[app] the device is unknown: ' + error.message);
    });
  });
})();
