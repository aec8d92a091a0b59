/*
 * network.js: the kind of network connection, kept current by the native
 * ORVConnection plugin. Load after orvanta.js. Map the service "NetworkStatus"
 * to ORVConnection in config.xml.
 *
 *   var network = orvanta.require('orvanta/plugin/network');
 *   network.Connection   the type names: UNKNOWN 'unknown', WIFI 'wifi',
 *                        CELL_2G '2g', CELL_3G '3g', CELL_4G '4g',
 *                        CELL 'cellular', NONE 'none'
 *   network.type         the latest type, like navigator.connection.type
 *                        ('unknown' until native first answers)
 *   network.getType() -> Promise<type>
 *     Subscribes on first use (one subscription per page, kept by native);
 *     resolves with the current type once native has answered.
 *   network.addListener(fn) -> remove()
 *     fn(type, previousType) after every change native reports.
 *
 * Native reports changes on the kept callback; each changes network.type and
 * fires the document event 'offline' when the type becomes 'none', and 'online'
 * when it leaves 'none' (the web view's own navigator.onLine does not follow
 * network changes).
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'NetworkStatus';

  orvanta.define('orvanta/plugin/network', function (require, exports, module) {
    var Connection = Object.freeze({
      UNKNOWN: 'unknown',
      WIFI: 'wifi',
      CELL_2G: '2g',
      CELL_3G: '3g',
      CELL_4G: '4g',
      CELL: 'cellular',
      NONE: 'none'
    });

    var listeners = [];
    var waiting = [];
    var subscribed = false;
    var answered = false;

    var network = {
      Connection: Connection,
      type: Connection.UNKNOWN,
      getType: getType,
      addListener: addListener
    };

    function settleWaiting(ok, value) {
      var list = waiting;
      waiting = [];
      for (var i = 0; i < list.length; i++) {
        (ok ? list[i].resolve : list[i].reject)(value);
      }
    }

    function onType(type) {
      if (typeof type !== 'string') {
        type = Connection.UNKNOWN;
      }
      var previous = network.type;
      var first = !answered;
      answered = true;
      network.type = type;
      settleWaiting(true, type);
      if (first || type === previous) {
        return;
      }
      if (type === Connection.NONE) {
        orvanta.fireDocumentEvent('offline');
      } else if (previous === Connection.NONE) {
        orvanta.fireDocumentEvent('online');
      }
      var list = listeners.slice();
      for (var i = 0; i < list.length; i++) {
        list[i](type, previous);
      }
    }

    function onFailure(reason) {
      // Native refused the subscription: a later getType tries again.
      subscribed = false;
      settleWaiting(false, reason instanceof Error ? reason : new Error(String(reason)));
    }

    function subscribe() {
      if (subscribed) {
        return;
      }
      subscribed = true;
      try {
        orvanta.exec(onType, onFailure, SERVICE, 'getConnectionInfo', []);
      } catch (e) {
        onFailure(e);
      }
    }

    function getType() {
      if (answered) {
        subscribe();
        return Promise.resolve(network.type);
      }
      return new Promise(function (resolve, reject) {
        waiting.push({ resolve: resolve, reject: reject });
        subscribe();
      });
    }

    function addListener(fn) {
      if (typeof fn !== 'function') {
        throw new TypeError('network.addListener: the listener must be a function');
      }
      listeners.push(fn);
      subscribe();
      return function remove() {
        listeners = listeners.filter(function (l) {
          return l !== fn;
        });
      };
    }

    module.exports = network;
  });
})(typeof window !== 'undefined' ? window : this);
