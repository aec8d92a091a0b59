/*
 * statusbar.js: the device's status bar, through the native ORVStatusBar plugin.
 * Load after orvanta.js. Map the service "StatusBar" to ORVStatusBar in config.xml.
 *
 *   StatusBar (window.StatusBar, also orvanta.require('orvanta/plugin/statusbar'))
 *   StatusBar.isVisible                 whether the bar is shown, as native last reported
 *                                       (true until it reports)
 *   StatusBar.overlaysWebView(bool)     true: the web view runs under the bar; false: it
 *                                       starts below it, with a coloured strip behind the bar
 *   StatusBar.styleDefault()            dark text
 *   StatusBar.styleLightContent()       light text (styleBlackTranslucent and
 *   StatusBar.styleBlackTranslucent()   styleBlackOpaque are the same)
 *   StatusBar.styleBlackOpaque()
 *   StatusBar.backgroundColorByName(name)
 *     The strip's colour by name: black, darkGray, lightGray, white, gray, red, green,
 *     blue, cyan, yellow, magenta, orange, purple, brown, clear. Other names do nothing.
 *   StatusBar.backgroundColorByHexString(hex)
 *     '#RRGGBB' (with '#AARRGGBB' the first byte is ignored); shorter text does nothing.
 *     The colour is kept for the strip that comes back after overlaysWebView(false).
 *   StatusBar.hide(), StatusBar.show()
 *   StatusBar.addEventListener(type, listener), StatusBar.removeEventListener(type, listener)
 *     'statusTap': the user tapped the bar; listener({type: 'statusTap'}).
 *     'visibilitychange': isVisible changed; listener({type: 'visibilitychange', isVisible}).
 *
 * Once deviceready has fired the module subscribes to native's events (one kept callback
 * per page): native reports the bar's visibility at once and whenever it changes, and
 * every tap, which also fires the event 'statusTap' on window.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  if (!orvanta || typeof orvanta.define !== 'function') {
    throw new Error('statusbar.js needs orvanta.js to be loaded first');
  }
  var SERVICE = 'StatusBar';
  var MODULE = 'orvanta/plugin/statusbar';

  orvanta.define(MODULE, function (require, exports, module) {
    var exec = require('orvanta/exec');
    var callListener = require('orvanta/listeners').callListener;
    var listeners = { statusTap: [], visibilitychange: [] };

    function send(action, args) {
      exec(null, null, SERVICE, action, args || []);
    }

    var StatusBar = {
      isVisible: true,
      overlaysWebView: function (doOverlay) {
        send('overlaysWebView', [doOverlay === true]);
      },
      styleDefault: function () {
        send('styleDefault');
      },
      styleLightContent: function () {
        send('styleLightContent');
      },
      styleBlackTranslucent: function () {
        send('styleBlackTranslucent');
      },
      styleBlackOpaque: function () {
        send('styleBlackOpaque');
      },
      backgroundColorByName: function (colorName) {
        send('backgroundColorByName', [String(colorName)]);
      },
      backgroundColorByHexString: function (hexString) {
        send('backgroundColorByHexString', [String(hexString)]);
      },
      hide: function () {
        send('hide');
      },
      show: function () {
        send('show');
      },
      addEventListener: function (type, listener) {
        var list = listeners[String(type)];
        if (!list) {
          throw new TypeError("StatusBar: no event '" + type + "' (statusTap, visibilitychange)");
        }
        if (listener && list.indexOf(listener) === -1) {
          list.push(listener);
        }
      },
      removeEventListener: function (type, listener) {
        var list = listeners[String(type)];
        var at = list ? list.indexOf(listener) : -1;
        if (at !== -1) {
          list.splice(at, 1);
        }
      }
    };

    function dispatch(event) {
      var snapshot = listeners[event.type].slice();
      for (var i = 0; i < snapshot.length; i++) {
        callListener(snapshot[i], StatusBar, event);
      }
    }

    function onEvent(message) {
      if (typeof message === 'boolean') {
        if (message !== StatusBar.isVisible) {
          StatusBar.isVisible = message;
          dispatch({ type: 'visibilitychange', isVisible: message });
        }
      } else if (message !== null && typeof message === 'object' && message.type === 'tap') {
        orvanta.fireWindowEvent('statusTap');
        dispatch({ type: 'statusTap' });
      }
    }

    function onFailure() {
      // Without the native plugin there are no events: isVisible keeps its value.
    }

    window.document.addEventListener('deviceready', function () {
      exec(onEvent, onFailure, SERVICE, '_ready', []);
    }, false);

    module.exports = StatusBar;
  });

  // Subscribes at deviceready, so the module is made now rather than on first use.
  window.StatusBar = orvanta.require(MODULE);
})(typeof window !== 'undefined' ? window : this);
