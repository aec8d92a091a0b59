/*
 * inappbrowser.js: a second browser window over the application, from the native ORVInAppBrowser
 * plugin. Load after orvanta.js. Map the service "InAppBrowser" to ORVInAppBrowser in config.xml.
 *
 *   var inAppBrowser = orvanta.require('orvanta/plugin/inappbrowser');
 *   var ref = inAppBrowser.open(url, target, options);
 *   ref.addEventListener(type, listener)     types: 'loadstart', 'loadstop', 'loaderror',
 *   ref.removeEventListener(type, listener)         'beforeload', 'message', 'exit'
 *   ref.close(), ref.show(), ref.hide()
 *   ref.executeScript({code: '...'} | {file: url}, callback?) -> Promise
 *   ref.insertCSS({code: '...'} | {file: url}, callback?)     -> Promise
 *   ref.loadAfterBeforeload(url)
 *
 * open(url, target, options) returns the browser object at once; the browser opens when native has
 * the command. url is a string, relative URLs resolve against the application's page. target is
 * '_self' (the application's own web view, the default), '_system' (the application that handles
 * the URL) or anything else, '_blank' included (the in-app browser). options is a feature string
 * ("location=no,toolbarposition=top") or a plain object whose entries become one: booleans become
 * yes/no, other values their text, null and undefined entries are left out
 * ({location: false, closebuttoncaption: 'Done'} -> "location=no,closebuttoncaption=Done").
 *
 * The native dispatcher picks the legacy browser unless the feature string sets usewkwebview, so the
 * module puts "usewkwebview=yes" in front of the page's settings; a page that sets usewkwebview
 * itself (a "usewkwebview=..." setting, name in any letter case) gets exactly its own string.
 *
 * Events arrive on the browser object as plain objects with a type:
 *   {type: 'loadstart', url}, {type: 'loadstop', url}, {type: 'beforeload', url},
 *   {type: 'loaderror', url, code, message}, {type: 'message', data}, {type: 'exit'}.
 * Listeners run in the order they were added (adding the same listener twice for a type adds it
 * once) with the browser object as this; a listener may be a function or an object with
 * handleEvent. An exception a listener throws is reported (window.reportError) and the other
 * listeners still run. After 'exit' the browser object is finished: it drops its listeners, its
 * commands send nothing, and executeScript and insertCSS reject. When native refuses the open itself
 * (for example "incorrect number of arguments"), the listeners of 'loaderror' get
 * {type: 'loaderror', url, message} with native's text. Only the most recent open receives events:
 * a later open takes the browser over.
 *
 * executeScript and insertCSS inject into the page shown in the browser. For {code} executeScript
 * resolves with an array holding the script's value (the value of its last expression, as JSON
 * would carry it); the three other forms resolve with nothing once the script or style is in place.
 * A callback, when given, is called with the same value. They reject with a TypeError, before
 * anything is sent, for a details argument that is not an object with exactly one of a code or a
 * file string; with an Error when native answers a failure; and with an Error when the browser
 * exits before answering.
 *
 * open throws a TypeError for a url that is not a string, a target that is not a string, or options
 * that are neither a string nor a plain object (or whose names or values hold "," or "=", which a
 * feature string cannot carry); loadAfterBeforeload throws a TypeError for a url that is not a
 * string. Nothing is sent then.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  if (!orvanta || typeof orvanta.define !== 'function') {
    throw new Error('inappbrowser.js needs orvanta.js to be loaded first');
  }

  orvanta.define('orvanta/plugin/inappbrowser', function (require, exports) {
    var exec = require('orvanta/exec');
    var SERVICE = 'InAppBrowser';
    var WK_SETTING = 'usewkwebview=yes';

    var listeners = require('orvanta/listeners');
    var reportError = listeners.reportError;

    function isObject(value) {
      return value !== null && typeof value === 'object';
    }

    function asciiLowercase(text) {
      return text.replace(/[A-Z]/g, function (c) {
        return String.fromCharCode(c.charCodeAt(0) + 32);
      });
    }

    function settingText(value, what) {
      var text = String(value);
      if (/[,=]/.test(text)) {
        throw new TypeError('InAppBrowser: the option ' + what + ' cannot hold "," or "="');
      }
      return text;
    }

    function featuresOf(options) {
      if (options === undefined || options === null) {
        return '';
      }
      if (typeof options === 'string') {
        return options;
      }
      if (typeof options !== 'object' || Array.isArray(options)) {
        throw new TypeError('InAppBrowser: options must be a feature string or an object');
      }
      var settings = [];
      var names = Object.keys(options);
      for (var i = 0; i < names.length; i++) {
        var value = options[names[i]];
        if (value === undefined || value === null) {
          continue;
        }
        if (typeof value === 'boolean') {
          value = value ? 'yes' : 'no';
        }
        settings.push(settingText(names[i], 'name ' + names[i]) + '=' + settingText(value, names[i]));
      }
      return settings.join(',');
    }

    // Whether native will read a usewkwebview setting in `features`: one with exactly one "=" whose
    // name, lower-cased and untrimmed, is usewkwebview.
    function namesUseWKWebView(features) {
      var settings = features.split(',');
      for (var i = 0; i < settings.length; i++) {
        var parts = settings[i].split('=');
        if (parts.length === 2 && asciiLowercase(parts[0]) === 'usewkwebview') {
          return true;
        }
      }
      return false;
    }

    function withWKWebView(features) {
      if (namesUseWKWebView(features)) {
        return features;
      }
      return features === '' ? WK_SETTING : WK_SETTING + ',' + features;
    }

    function failure(message, action) {
      if (message instanceof Error) {
        return message;
      }
      if (typeof message === 'string' && message !== '') {
        return new Error(message);
      }
      return new Error('InAppBrowser: ' + action + ' failed');
    }

    function InAppBrowserRef(url) {
      this._url = url;
      this._listeners = Object.create(null);
      this._pending = [];
      this._exited = false;
    }

    InAppBrowserRef.prototype.addEventListener = function (type, listener) {
      if (this._exited || !listener) {
        return;
      }
      var key = String(type);
      var list = this._listeners[key] || (this._listeners[key] = []);
      if (list.indexOf(listener) === -1) {
        list.push(listener);
      }
    };

    InAppBrowserRef.prototype.removeEventListener = function (type, listener) {
      var list = this._listeners[String(type)];
      var at = list ? list.indexOf(listener) : -1;
      if (at !== -1) {
        list.splice(at, 1);
      }
    };

    InAppBrowserRef.prototype._dispatch = function (message) {
      var event = {};
      var keys = Object.keys(message);
      for (var i = 0; i < keys.length; i++) {
        event[keys[i]] = message[keys[i]];
      }
      var list = this._listeners[event.type];
      var snapshot = list ? list.slice() : [];
      for (var j = 0; j < snapshot.length; j++) {
        var listener = snapshot[j];
        // One removed by an earlier listener of this event is not called any more.
        if (list.indexOf(listener) === -1) {
          continue;
        }
        listeners.callListener(listener, this, event);
      }
      if (event.type === 'exit') {
        this._finish();
      }
    };

    InAppBrowserRef.prototype._finish = function () {
      this._exited = true;
      this._listeners = Object.create(null);
      var pending = this._pending;
      this._pending = [];
      for (var i = 0; i < pending.length; i++) {
        pending[i](new Error('InAppBrowser: the browser closed before answering'));
      }
    };

    // Every result on the callback of open: the events, and first the answer to open itself.
    InAppBrowserRef.prototype._onResult = function (ok, message) {
      if (this._exited) {
        return;
      }
      if (isObject(message) && typeof message.type === 'string') {
        this._dispatch(message);
      } else if (!ok) {
        this._dispatch({ type: 'loaderror', url: this._url, message: failure(message, 'open').message });
      }
    };

    InAppBrowserRef.prototype._command = function (action, args) {
      if (!this._exited) {
        exec(null, null, SERVICE, action, args);
      }
    };

    InAppBrowserRef.prototype.close = function () {
      this._command('close', []);
    };

    InAppBrowserRef.prototype.show = function () {
      this._command('show', []);
    };

    InAppBrowserRef.prototype.hide = function () {
      this._command('hide', []);
    };

    InAppBrowserRef.prototype.loadAfterBeforeload = function (url) {
      if (typeof url !== 'string') {
        throw new TypeError('InAppBrowser: loadAfterBeforeload needs a URL string');
      }
      this._command('loadAfterBeforeload', [url]);
    };

    InAppBrowserRef.prototype._inject = function (what, codeAction, fileAction, details, callback) {
      var self = this;
      return new Promise(function (resolve, reject) {
        var hasCode = isObject(details) && typeof details.code === 'string';
        var hasFile = isObject(details) && typeof details.file === 'string';
        if (hasCode === hasFile) {
          throw new TypeError('InAppBrowser: ' + what + ' needs {code: string} or {file: string}');
        }
        if (callback !== undefined && callback !== null && typeof callback !== 'function') {
          throw new TypeError('InAppBrowser: the callback of ' + what + ' must be a function');
        }
        if (self._exited) {
          throw new Error('InAppBrowser: the browser is closed');
        }
        var action = hasCode ? codeAction : fileAction;
        var settled = false;
        function settle() {
          var at = self._pending.indexOf(fail);
          if (at !== -1) {
            self._pending.splice(at, 1);
          }
          var first = !settled;
          settled = true;
          return first;
        }
        function fail(reason) {
          if (settle()) {
            reject(reason);
          }
        }
        self._pending.push(fail);
        exec(function (answer) {
          if (!settle()) {
            return;
          }
          var value = action === 'injectScriptCode' ? answer : undefined;
          if (typeof callback === 'function') {
            try {
              callback(value);
            } catch (e) {
              reportError(e);
            }
          }
          resolve(value);
        }, function (message) {
          fail(failure(message, action));
        }, SERVICE, action, [hasCode ? details.code : details.file, true]);
      });
    };

    InAppBrowserRef.prototype.executeScript = function (details, callback) {
      return this._inject('executeScript', 'injectScriptCode', 'injectScriptFile', details, callback);
    };

    InAppBrowserRef.prototype.insertCSS = function (details, callback) {
      return this._inject('insertCSS', 'injectStyleCode', 'injectStyleFile', details, callback);
    };

    function open(url, target, options) {
      if (typeof url !== 'string') {
        throw new TypeError('InAppBrowser: open needs a URL string');
      }
      if (target === undefined || target === null) {
        target = '_self';
      } else if (typeof target !== 'string') {
        throw new TypeError('InAppBrowser: the target must be a string');
      }
      var features = withWKWebView(featuresOf(options));
      var ref = new InAppBrowserRef(url);
      exec(function (message) {
        ref._onResult(true, message);
      }, function (message) {
        ref._onResult(false, message);
      }, SERVICE, 'open', [url, target, features]);
      return ref;
    }

    exports.open = open;
  });
})(typeof window !== 'undefined' ? window : this);
