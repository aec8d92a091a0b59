/*
 * keyboard.js: the on-screen keyboard, from the native ORVTavikKeyboard plugin.
 * Load after orvanta.js. Map the service "Keyboard" to ORVTavikKeyboard in
 * config.xml (with <param name="onload" value="true"/> so that it listens from
 * the start).
 *
 *   window.Keyboard (also orvanta.require('orvanta/plugin/keyboard'))
 *
 *   Window events the page can listen to:
 *     'keyboardWillShow'  event.keyboardHeight: the keyboard starts to show
 *     'keyboardDidShow'   event.keyboardHeight: it is up
 *     'keyboardWillHide'  it starts to hide
 *     'keyboardDidHide'   it is gone
 *
 *   Keyboard.isVisible              true from 'keyboardDidShow' to 'keyboardDidHide'
 *   Keyboard.hide()                 dismisses the keyboard (the focused element
 *                                   loses the focus)
 *   Keyboard.hideFormAccessoryBar(hide, success)
 *     hide: true hides the bar of previous/next/done buttons above the keyboard,
 *     false shows it; undefined only asks. success(hidden) gets the state after.
 *   Keyboard.setResizeMode(mode)    'native' (the web view is shortened), 'body'
 *                                   (document.body is), 'tavik' (the <tvk-app>
 *                                   element is); any other word: nothing moves
 *   Keyboard.setKeyboardStyle(style)  'dark' or 'light' (any letter case)
 *   Keyboard.disableScroll(disable) true stops the page itself from scrolling
 *
 *   Native calls, from the plugin's scripts:
 *     Keyboard.fireOnShowing(height), fireOnShow(height), fireOnHiding(),
 *     fireOnHide(), and fireOnResize(height, windowHeight, element) in the
 *     'body' and 'tavik' modes: the element is made to end above the keyboard
 *     (its height is windowHeight - height pixels) and gets its own height back
 *     when height is 0.
 */
(function (window) {
  'use strict';

  var orvanta = window.orvanta;
  var SERVICE = 'Keyboard';

  function fire(type, data) {
    orvanta.fireWindowEvent(type, data);
  }

  function send(action, args, success) {
    orvanta.exec(success || null, null, SERVICE, action, args);
  }

  var Keyboard = {
    isVisible: false,

    fireOnShowing: function (height) {
      fire('keyboardWillShow', { keyboardHeight: height });
    },
    fireOnShow: function (height) {
      Keyboard.isVisible = true;
      fire('keyboardDidShow', { keyboardHeight: height });
    },
    fireOnHiding: function () {
      fire('keyboardWillHide');
    },
    fireOnHide: function () {
      Keyboard.isVisible = false;
      fire('keyboardDidHide');
    },
    fireOnResize: function (height, windowHeight, element) {
      if (!element || !element.style) {
        return;
      }
      if (!height) {
        if (typeof element.style.removeProperty === 'function') {
          element.style.removeProperty('height');
        } else {
          delete element.style.height;
        }
        return;
      }
      element.style.height = (windowHeight - height) + 'px';
    },

    hide: function () {
      send('hide', []);
    },
    hideFormAccessoryBar: function (hide, success) {
      // Native always answers this one: give the answer a callback to land on.
      send('hideFormAccessoryBar', hide === undefined ? [] : [!!hide], success || function () {});
    },
    setResizeMode: function (mode) {
      send('setResizeMode', [mode]);
    },
    setKeyboardStyle: function (style) {
      send('keyboardStyle', [style]);
    },
    disableScroll: function (disable) {
      send('disableScroll', [!!disable]);
    }
  };

  window.Keyboard = Keyboard;
  orvanta.define('orvanta/plugin/keyboard', function (require, exports, module) {
    module.exports = Keyboard;
  });
})(typeof window !== 'undefined' ? window : this);
