/*
 * app.js: the Hello Orvanta page.
 *
 * On deviceready it asks each native plugin one question through its page module
 * and shows the answer on a card (pending, ok or error). Every answer is also
 * written with console.log, one line per plugin, prefixed with "[hello]".
 * No call waits forever: each one is given up after a few seconds.
 */
(function () {
  'use strict';

  var ANSWER_TIMEOUT_MS = 6000;
  var MAX_EVENTS = 8;
  // performance.now() counts from the start of the page load.
  var startedAt = 0;

  // ---------------------------------------------------------------------------
  // Small helpers

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined && text !== null) {
      node.textContent = String(text);
    }
    return node;
  }

  function seconds(ms) {
    return (ms / 1000).toFixed(2) + ' s';
  }

  function sinceStart() {
    return '+' + seconds(performance.now() - startedAt);
  }

  function messageOf(error) {
    if (error && typeof error === 'object') {
      if (typeof error.message === 'string' && error.message !== '') {
        return error.message;
      }
      return JSON.stringify(error);
    }
    return String(error);
  }

  // Settles with the promise, or rejects once `ms` have passed without an answer.
  function withTimeout(promise, ms, what) {
    var timer;
    var timeout = new Promise(function (resolve, reject) {
      timer = setTimeout(function () {
        reject(new Error('no answer from ' + what + ' within ' + seconds(ms)));
      }, ms);
    });
    return Promise.race([promise, timeout]).finally(function () {
      clearTimeout(timer);
    });
  }

  function log(title, status, summary) {
    console.log('[hello] ' + title + ': ' + status + ' - ' + summary);
  }

  // ---------------------------------------------------------------------------
  // Cards

  var cardsRoot = document.getElementById('cards');
  var tally = document.getElementById('tally');
  var allCards = [];

  var MARKS = {
    pending: { symbol: '…', label: 'pending' },
    ok: { symbol: '✓', label: 'ok' },
    error: { symbol: '✕', label: 'error' }
  };

  function Card(title, service) {
    this.title = title;
    this.root = element('section', 'card');
    var head = element('header', 'card-head');
    var names = element('div', 'card-names');
    names.appendChild(element('h2', null, title));
    names.appendChild(element('code', 'service', service));
    this.timing = element('span', 'timing');
    names.appendChild(this.timing);
    this.mark = element('span', 'mark');
    head.appendChild(names);
    head.appendChild(this.mark);
    this.summary = element('p', 'summary');
    this.rows = element('dl', 'rows');
    this.extra = element('div', 'extra');
    this.root.appendChild(head);
    this.root.appendChild(this.summary);
    this.root.appendChild(this.rows);
    this.root.appendChild(this.extra);
    cardsRoot.appendChild(this.root);
    allCards.push(this);
    this.setState('pending', 'Asking the native side…', []);
  }

  Card.prototype.setState = function (state, summary, rows) {
    this.state = state;
    this.root.dataset.state = state;
    this.mark.className = 'mark mark-' + state;
    this.mark.textContent = MARKS[state].symbol + ' ' + MARKS[state].label;
    this.summary.textContent = summary;
    this.rows.textContent = '';
    (rows || []).forEach(function (row) {
      this.rows.appendChild(element('dt', null, row[0]));
      this.rows.appendChild(element('dd', null, row[1] === '' ? '(empty)' : row[1]));
    }, this);
    updateTally();
  };

  // Shows an answer {summary, rows} as ok, or a failure as error, and logs it.
  Card.prototype.settle = function (promise) {
    var card = this;
    var asked = performance.now();
    card.timing.textContent = '';
    function took() {
      card.timing.textContent = ' · ' + Math.round(performance.now() - asked) + ' ms';
    }
    return promise.finally(took).then(function (answer) {
      card.setState('ok', answer.summary, answer.rows);
      log(card.title, 'ok', answer.logLine || answer.summary);
    }, function (error) {
      card.setState('error', messageOf(error), []);
      log(card.title, 'error', messageOf(error));
    });
  };

  function updateTally() {
    var counts = { pending: 0, ok: 0, error: 0 };
    allCards.forEach(function (card) {
      counts[card.state]++;
    });
    tally.textContent = counts.ok + ' ok · ' + counts.error + ' error · ' + counts.pending + ' pending';
  }

  // ---------------------------------------------------------------------------
  // Document events

  var eventList;

  // Adds an item at the top of a list, keeping the newest MAX_EVENTS.
  function prepend(list, text) {
    var item = element('li');
    item.appendChild(element('time', null, sinceStart()));
    item.appendChild(document.createTextNode(' ' + text));
    list.insertBefore(item, list.firstChild);
    while (list.children.length > MAX_EVENTS) {
      list.removeChild(list.lastChild);
    }
  }

  function noteEvent(text) {
    prepend(eventList, text);
  }

  function watchEvents() {
    var root = element('section', 'card card-events');
    var head = element('header', 'card-head');
    var names = element('div', 'card-names');
    names.appendChild(element('h2', null, 'Events'));
    names.appendChild(element('code', 'service', 'document'));
    head.appendChild(names);
    root.appendChild(head);
    root.appendChild(element('p', 'summary', 'Application events as they reach the page, newest first.'));
    eventList = element('ol', 'events');
    root.appendChild(eventList);
    cardsRoot.appendChild(root);
    ['pause', 'resume', 'resign', 'active', 'online', 'offline'].forEach(function (type) {
      document.addEventListener(type, function () {
        noteEvent(type);
        console.log('[hello] event: ' + type);
      });
    });
  }

  // ---------------------------------------------------------------------------
  // One question per plugin. Each returns a Promise of {summary, rows, logLine?}.

  var require = orvanta.require;

  function askDevice() {
    return require('orvanta/plugin/device').getInfo().then(function (info) {
      return {
        summary: info.platform + ' ' + info.version + ' on ' + info.model +
          (info.isVirtual ? ', in a virtual machine' : ''),
        rows: [
          ['Model', info.model],
          ['Platform', info.platform],
          ['Version', info.version],
          ['UUID', info.uuid]
        ],
        logLine: 'model ' + info.model + ', platform ' + info.platform + ' ' + info.version + ', uuid ' + info.uuid
      };
    });
  }

  function describeConnection(type) {
    return type === 'none' ? 'No network connection' : 'Connection type: ' + type;
  }

  function askNetwork(card) {
    var network = require('orvanta/plugin/network');
    return network.getType().then(function (type) {
      network.addListener(function (now, before) {
        card.setState('ok', describeConnection(now), [['Type', now], ['Before', before]]);
        noteEvent('connection ' + before + ' → ' + now);
        log(card.title, 'ok', 'connection changed from ' + before + ' to ' + now);
      });
      return { summary: describeConnection(type), rows: [['Type', type]], logLine: 'connection type ' + type };
    });
  }

  // Writes a greeting into persistent/hello/greeting.txt, reads it back and lists
  // the folder. The file of an earlier launch is simply overwritten.
  function askFile() {
    var file = require('orvanta/plugin/file');
    var text = 'Hello from Orvanta at ' + new Date().toLocaleTimeString();
    var folder;
    var entry;
    var before;
    var read;
    return file.requestFileSystem(file.LocalFileSystem.PERSISTENT, 0).then(function (fs) {
      return file.getDirectory(fs.root, 'hello', { create: true });
    }).then(function (directory) {
      folder = directory;
      return file.getFile(folder, 'greeting.txt', { create: true });
    }).then(function (fileEntry) {
      entry = fileEntry;
      return file.readAsText(entry);
    }).then(function (previous) {
      before = previous;
      return file.write(entry, text, 0);
    }).then(function () {
      return file.readAsText(entry);
    }).then(function (content) {
      read = content;
      if (read !== text) {
        throw new Error('read back "' + read + '" instead of "' + text + '"');
      }
      return file.readEntries(folder);
    }).then(function (entries) {
      var names = entries.map(function (e) {
        return e.name + (e.isDirectory ? '/' : '');
      }).sort().join(', ');
      return {
        summary: 'Wrote a file, read it back and listed its folder.',
        rows: [
          ['File', entry.fullPath + ' (' + entry.filesystemName + ')'],
          ['Read back', read],
          ['Earlier', before || '(new file)'],
          ['Folder', names]
        ],
        logLine: 'wrote and read back "' + read + '" in ' + entry.filesystemName + ':' + entry.fullPath +
          '; folder holds ' + names + '; an earlier launch left ' + (before ? '"' + before + '"' : 'nothing')
      };
    });
  }

  // Downloads take http(s) sources only, and nothing but loopback is reachable here,
  // so the card asks for two downloads that must be refused, each with its own
  // clear error: one from this page's own origin, one from a closed local port.
  function askFileTransfer() {
    var transfer = require('orvanta/plugin/file-transfer');
    var file = require('orvanta/plugin/file');
    var FileTransferError = transfer.FileTransferError;
    var codeNames = {};
    ['FILE_NOT_FOUND_ERR', 'INVALID_URL_ERR', 'CONNECTION_ERR', 'ABORT_ERR', 'NOT_MODIFIED_ERR']
      .forEach(function (name) {
        codeNames[FileTransferError[name]] = name;
      });
    var probes = [
      { source: new URL('app.css', location.href).href, expected: FileTransferError.INVALID_URL_ERR },
      { source: 'http://127.0.0.1:9/hello.txt', expected: FileTransferError.CONNECTION_ERR }
    ];

    function tryDownload(probe, target) {
      var job = new transfer.FileTransfer();
      return withTimeout(job.download(probe.source, target), ANSWER_TIMEOUT_MS - 1000, 'the download')
        .then(function () {
          throw new Error('the download of ' + probe.source + ' unexpectedly succeeded');
        }, function (error) {
          if (!(error instanceof FileTransferError)) {
            job.abort();
            throw error;
          }
          var name = codeNames[error.code] || 'code ' + error.code;
          if (error.code !== probe.expected) {
            throw new Error(probe.source + ' was refused with ' + name + ', not ' + codeNames[probe.expected]);
          }
          return name;
        });
    }

    return file.requestFileSystem(file.LocalFileSystem.TEMPORARY, 0).then(function (fs) {
      var target = file.toURL(fs.root).replace(/\/?$/, '/') + 'download.txt';
      return Promise.all(probes.map(function (probe) {
        return tryDownload(probe, target);
      }));
    }).then(function (names) {
      return {
        summary: 'Both downloads refused, as expected: sources must be http(s), and nothing listens on port 9.',
        rows: probes.reduce(function (rows, probe, i) {
          return rows.concat([['Source', probe.source], ['Answer', names[i]]]);
        }, []),
        logLine: probes.map(function (probe, i) {
          return probe.source + ' -> ' + names[i];
        }).join('; ') + ' (expected refusals)'
      };
    });
  }

  var GREETINGS = [['English', 'Hello'], ['French', 'Bonjour'], ['German', 'Hallo'], ['Spanish', 'Hola']];

  // Fills a small table in one transaction, reads it back, and counts this
  // database's launches (one row per page start, kept between runs).
  function askSqlite() {
    var sqlite = require('orvanta/plugin/sqlite');
    var db;
    var greetings;
    return sqlite.openDatabase({ name: 'hello.db' }).then(function (database) {
      db = database;
      return db.transaction([
        'CREATE TABLE IF NOT EXISTS greetings (id INTEGER PRIMARY KEY, language TEXT NOT NULL, word TEXT NOT NULL)',
        'DELETE FROM greetings'
      ].concat(GREETINGS.map(function (pair) {
        return ['INSERT INTO greetings (language, word) VALUES (?, ?)', pair];
      }), [
        'CREATE TABLE IF NOT EXISTS launches (id INTEGER PRIMARY KEY, started TEXT NOT NULL)',
        ['INSERT INTO launches (started) VALUES (?)', [new Date().toISOString()]]
      ]));
    }).then(function () {
      return db.executeSql('SELECT language, word FROM greetings ORDER BY id');
    }).then(function (result) {
      greetings = result.rows;
      return db.executeSql('SELECT COUNT(*) AS launches FROM launches');
    }).then(function (result) {
      var launches = result.rows[0].launches;
      var words = greetings.map(function (row) {
        return row.word;
      }).join(' · ');
      return {
        summary: greetings.length + ' rows inserted in a transaction and selected back.',
        rows: [['Database', db.name], ['Rows', words], ['Launches', '#' + launches + ' of this database']],
        logLine: greetings.length + ' rows selected back (' + words + '); launch #' + launches + ' of ' + db.name
      };
    });
  }

  // The update service's read-only facts, and the folder the page is served from.
  function askAppUpdate() {
    var updater = require('orvanta/plugin/app-update');
    var info;
    return updater.getAppInfo().then(function (answer) {
      info = answer;
      return orvanta.execPromise('ORVWKWebViewEngine', 'getServerBasePath', []);
    }).then(function (basePath) {
      return {
        summary: info.bundleName + ' ' + info.bundleVersion + ' (build ' + info.binaryVersionCode + ')',
        rows: [
          ['Platform', info.platform + ' ' + info.platformVersion],
          ['Served from', basePath],
          ['Data folder', info.dataDirectory]
        ],
        logLine: info.bundleName + ' ' + info.bundleVersion + ' (build ' + info.binaryVersionCode +
          ') on ' + info.platform + ' ' + info.platformVersion + ', served from ' + basePath
      };
    });
  }

  // No call is placed at start-up: the card only checks that the service answers
  // (a call without a number is refused before anything is dialled), and offers a
  // button for a real call.
  var NUMBER = '123';

  function askCallNumber() {
    return orvanta.execPromise('CFCallNumber', 'callNumber', []).then(function () {
      throw new Error('the service accepted a call without a number');
    }, function (reason) {
      var message = messageOf(reason);
      if (!/phone number/.test(message)) {
        throw new Error(message);
      }
      return {
        summary: 'The service answers. Press the button to place a call.',
        rows: [],
        logLine: 'the service answers; no call placed until the button is pressed'
      };
    });
  }

  function addCallButton(card) {
    var button = element('button', 'action', 'Call ' + NUMBER);
    button.type = 'button';
    button.addEventListener('click', function () {
      button.disabled = true;
      card.setState('pending', 'Calling ' + NUMBER + '…', []);
      var phone = require('orvanta/plugin/call-number');
      card.settle(withTimeout(phone.callNumber(NUMBER), ANSWER_TIMEOUT_MS, 'CFCallNumber').then(function () {
        return { summary: 'tel:' + NUMBER + ' was handed to the phone application.', rows: [] };
      }, function (error) {
        var message = messageOf(error);
        if (message === 'NoFeatureCallSupported') {
          throw new Error('NoFeatureCallSupported: nothing on this computer handles tel: links.');
        }
        throw error;
      })).then(function () {
        button.disabled = false;
      });
    });
    card.extra.appendChild(button);
  }

  // The in-app browser opens only when asked: the card offers a page to open and
  // lists the events the browser sends back (loads, errors, the page's title, exit).
  var BROWSER_PAGE = 'https://example.org/';

  function askInAppBrowser() {
    var browser = require('orvanta/plugin/inappbrowser');
    if (typeof browser.open !== 'function') {
      throw new Error('the in-app browser module has no open()');
    }
    return Promise.resolve({
      summary: 'Press the button to open a page in the in-app browser.',
      rows: [],
      logLine: 'ready; nothing opened until the button is pressed'
    });
  }

  function addBrowserButton(card) {
    var address = element('input', 'address');
    address.type = 'url';
    address.value = BROWSER_PAGE;
    address.setAttribute('aria-label', 'Address of the page to open');
    var button = element('button', 'action', 'Open a page');
    button.type = 'button';
    var events = element('ol', 'events');
    button.addEventListener('click', function () {
      var browser = require('orvanta/plugin/inappbrowser');
      events.textContent = '';
      button.disabled = true;
      function note(text) {
        events.appendChild(element('li', null, sinceStart() + ' ' + text));
        log('In-app browser', 'event', text);
      }
      var ref = browser.open(address.value, '_blank', { closebuttoncaption: 'Back to Hello' });
      ['loadstart', 'loadstop', 'loaderror', 'message'].forEach(function (type) {
        ref.addEventListener(type, function (event) {
          note(type + (event.url ? ' ' + event.url : '') + (event.message ? ': ' + event.message : ''));
          if (type === 'loadstop') {
            ref.executeScript({ code: 'document.title' }).then(function (titles) {
              note('the page is titled "' + titles[0] + '"');
            }, function (error) {
              note('its title could not be read: ' + messageOf(error));
            });
          }
        });
      });
      ref.addEventListener('exit', function () {
        note('exit: the browser was closed');
        button.disabled = false;
      });
    });
    card.extra.appendChild(address);
    card.extra.appendChild(button);
    card.extra.appendChild(events);
  }

  // The document opener shows a file of the application: the card checks that the
  // native side looks for files (a missing one is reported as such) and offers a
  // button that previews the greeting the File card wrote.
  function helloFolder() {
    var file = require('orvanta/plugin/file');
    return file.requestFileSystem(file.LocalFileSystem.PERSISTENT, 0).then(function (fs) {
      return file.getDirectory(fs.root, 'hello', { create: true });
    });
  }

  function askFileOpener() {
    var opener = require('orvanta/plugin/file-opener');
    return helloFolder().then(function (folder) {
      var missing = folder.nativeURL.replace(/\/?$/, '/') + 'missing.txt';
      return opener.open(missing, 'text/plain').then(function () {
        throw new Error('a missing file was opened');
      }, function (error) {
        if (messageOf(error) !== 'File does not exist') {
          throw error;
        }
        return {
          summary: 'The service answers. Press the button to preview the greeting.',
          rows: [['missing.txt', messageOf(error)]],
          logLine: 'a missing file is reported as missing; nothing shown until the button is pressed'
        };
      });
    });
  }

  function addPreviewButton(card) {
    var button = element('button', 'action', 'Preview greeting.txt');
    button.type = 'button';
    button.addEventListener('click', function () {
      var file = require('orvanta/plugin/file');
      var opener = require('orvanta/plugin/file-opener');
      button.disabled = true;
      card.settle(helloFolder().then(function (folder) {
        return file.getFile(folder, 'greeting.txt', { create: true });
      }).then(function (entry) {
        return opener.open(entry.nativeURL, 'text/plain');
      }).then(function () {
        return { summary: 'The greeting is shown over the page: Done takes it away.', rows: [] };
      })).then(function () {
        button.disabled = false;
      });
    });
    card.extra.appendChild(button);
  }

  // ---------------------------------------------------------------------------
  // The device the window plays. The shell does not tell the page, so the page goes
  // by its own size: a phone is 375 x 667 points and a tablet 768 x 1024, either way
  // round, less the 20-point status bar when the page starts below it. Anything else
  // is a desktop window.

  var DEVICES = [
    { name: 'phone', width: 375, height: 667 },
    { name: 'tablet', width: 768, height: 1024 }
  ];
  var STATUS_BAR_HEIGHT = 20;

  function currentDevice() {
    var w = window.innerWidth;
    var h = window.innerHeight;
    function fits(width, height) {
      return w === width && (h === height || h === height - STATUS_BAR_HEIGHT);
    }
    for (var i = 0; i < DEVICES.length; i++) {
      var d = DEVICES[i];
      if (fits(d.width, d.height)) {
        return { name: d.name, orientation: 'portrait', size: d.width + ' × ' + d.height + ' points' };
      }
      if (fits(d.height, d.width)) {
        return { name: d.name, orientation: 'landscape', size: d.height + ' × ' + d.width + ' points' };
      }
    }
    return { name: 'desktop', orientation: '', size: w + ' × ' + h + ' pixels' };
  }

  function describeDevice(device) {
    return device.name === 'desktop' ? 'desktop window, ' + device.size :
      device.name + ', ' + device.orientation + ', ' + device.size;
  }

  function buttonRow(card) {
    var row = element('div', 'buttons');
    card.extra.appendChild(row);
    return row;
  }

  function addButton(row, label, onClick) {
    var button = element('button', 'action', label);
    button.type = 'button';
    button.addEventListener('click', function () {
      onClick(button);
    });
    row.appendChild(button);
    return button;
  }

  // The status bar: what the page asked of it, as far as the page knows. The strip
  // starts in the page's own colour below the bar (config.xml); the card can colour
  // it with the accent, or let the page run under the bar.
  var ACCENT = '#3B5BDB';
  var GROUND = '#F4F6FB';
  var statusBarState = { light: false, coloured: false, overlay: false, taps: 0 };

  function statusBarRows() {
    var bar = window.StatusBar;
    var device = currentDevice();
    // On the desktop these are only what the plugin keeps.
    var kept = device.name === 'desktop' ? ' (kept)' : '';
    return [
      ['Device', describeDevice(device)],
      ['Visible', (bar.isVisible ? 'yes' : 'no') + kept],
      ['Text', (statusBarState.light ? 'light' : 'dark') + kept],
      ['Page', (statusBarState.overlay ? 'runs under the bar' :
        'starts below the bar, on ' + (statusBarState.coloured ? 'an accent' : 'a page-coloured') + ' strip') + kept],
      ['Taps', String(statusBarState.taps)]
    ];
  }

  function statusBarAnswer() {
    var bar = window.StatusBar;
    var device = currentDevice();
    var summary = device.name === 'desktop' ?
      'No status bar here: the plugin keeps what the page asks and draws nothing. Run with --device phone to see it.' :
      'The status bar is ' + (bar.isVisible ? 'shown' : 'hidden') + '. Tap it to see a statusTap below.';
    return {
      summary: summary,
      rows: statusBarRows(),
      logLine: (device.name === 'desktop' ? 'no status bar on the desktop' : 'a status bar on the ' + device.name) +
        '; visible ' + bar.isVisible
    };
  }

  function askStatusBar() {
    if (!window.StatusBar) {
      throw new Error('the status bar module is not loaded');
    }
    return Promise.resolve(statusBarAnswer());
  }

  function addStatusBarButtons(card) {
    var bar = window.StatusBar;
    if (!bar) {
      return;
    }
    var row = buttonRow(card);
    var taps = element('ol', 'events');
    function refresh() {
      if (card.state === 'ok') {
        var answer = statusBarAnswer();
        card.setState('ok', answer.summary, answer.rows);
      }
      visibility.textContent = bar.isVisible ? 'Hide' : 'Show';
      style.textContent = statusBarState.light ? 'Dark text' : 'Light text';
      strip.textContent = statusBarState.coloured ? 'Plain strip' : 'Accent strip';
      overlay.textContent = statusBarState.overlay ? 'Page below bar' : 'Page under bar';
    }
    var visibility = addButton(row, 'Hide', function () {
      if (bar.isVisible) {
        bar.hide();
      } else {
        bar.show();
      }
    });
    var style = addButton(row, 'Light text', function () {
      statusBarState.light = !statusBarState.light;
      if (statusBarState.light) {
        bar.styleLightContent();
      } else {
        bar.styleDefault();
      }
      refresh();
    });
    var strip = addButton(row, 'Accent strip', function () {
      statusBarState.coloured = !statusBarState.coloured;
      statusBarState.overlay = false;
      bar.overlaysWebView(false);
      bar.backgroundColorByHexString(statusBarState.coloured ? ACCENT : GROUND);
      // Light text reads on the accent, dark text on the page's colour.
      statusBarState.light = statusBarState.coloured;
      if (statusBarState.light) {
        bar.styleLightContent();
      } else {
        bar.styleDefault();
      }
      refresh();
    });
    var overlay = addButton(row, 'Page under bar', function () {
      statusBarState.overlay = !statusBarState.overlay;
      bar.overlaysWebView(statusBarState.overlay);
      refresh();
    });
    bar.addEventListener('visibilitychange', function (event) {
      log(card.title, 'event', event.isVisible ? 'shown' : 'hidden');
      refresh();
    });
    bar.addEventListener('statusTap', function () {
      statusBarState.taps++;
      prepend(taps, 'statusTap');
      log(card.title, 'event', 'statusTap');
      refresh();
    });
    card.extra.appendChild(taps);
    refresh();
  }

  // The on-screen keyboard rises when the field gets the focus; the card lists what
  // the page hears of it.
  function askKeyboard() {
    var keyboard = window.Keyboard;
    if (!keyboard) {
      throw new Error('the keyboard module is not loaded');
    }
    return new Promise(function (resolve) {
      keyboard.hideFormAccessoryBar(undefined, resolve);
    }).then(function (hidden) {
      var device = currentDevice();
      var onDesktop = device.name === 'desktop';
      return {
        summary: onDesktop ?
          'No on-screen keyboard here: its events come only on a phone or a tablet (run with --device phone).' :
          'Focus the field: the keyboard slides up and its events are listed here.',
        rows: [
          ['Device', describeDevice(device)],
          ['Accessory bar', hidden ? 'hidden' : 'shown']
        ],
        logLine: (onDesktop ? 'no on-screen keyboard on the desktop' : 'an on-screen keyboard on the ' + device.name) +
          '; accessory bar ' + (hidden ? 'hidden' : 'shown')
      };
    });
  }

  function addKeyboardField(card) {
    var keyboard = window.Keyboard;
    var field = element('input', 'address');
    field.type = 'text';
    field.placeholder = 'Tap here to type';
    field.setAttribute('aria-label', 'A field to bring up the keyboard');
    card.extra.appendChild(field);
    var row = buttonRow(card);
    addButton(row, 'Hide keyboard', function () {
      if (keyboard) {
        keyboard.hide();
      }
    });
    var events = element('ol', 'events');
    card.extra.appendChild(events);
    ['keyboardWillShow', 'keyboardDidShow', 'keyboardWillHide', 'keyboardDidHide'].forEach(function (type) {
      window.addEventListener(type, function (event) {
        var text = type + (typeof event.keyboardHeight === 'number' ? ' ' + event.keyboardHeight + ' points' : '');
        prepend(events, text);
        log(card.title, 'event', text);
      });
    });
  }

  // The splash screen: its module is navigator.splashscreen.
  var SPLASH_SECONDS = 2;

  function splashScreen() {
    var splash = window.navigator && window.navigator.splashscreen;
    return splash && typeof splash.show === 'function' && typeof splash.hide === 'function' ? splash : null;
  }

  function askSplashScreen() {
    if (!splashScreen()) {
      throw new Error('the splash screen module is not loaded (no navigator.splashscreen)');
    }
    return Promise.resolve({
      summary: 'The launch image went once the page had loaded. Press the button to see it again.',
      rows: [],
      logLine: 'ready; shown again only when the button is pressed'
    });
  }

  function addSplashButton(card) {
    var row = buttonRow(card);
    addButton(row, 'Show for ' + SPLASH_SECONDS + ' seconds', function (button) {
      var splash = splashScreen();
      if (!splash) {
        return;
      }
      button.disabled = true;
      splash.show();
      log(card.title, 'event', 'shown');
      setTimeout(function () {
        splash.hide();
        log(card.title, 'event', 'hidden');
        button.disabled = false;
      }, SPLASH_SECONDS * 1000);
    });
  }

  // ---------------------------------------------------------------------------

  var PLUGINS = [
    { title: 'Device', service: 'Device', ask: askDevice },
    { title: 'Network', service: 'NetworkStatus', ask: askNetwork },
    { title: 'File', service: 'File', ask: askFile },
    { title: 'File transfer', service: 'FileTransfer', ask: askFileTransfer },
    { title: 'SQLite', service: 'SQLitePlugin', ask: askSqlite },
    { title: 'App update', service: 'TavikOrvantaCommon', ask: askAppUpdate },
    { title: 'Phone call', service: 'CFCallNumber', ask: askCallNumber, setUp: addCallButton },
    { title: 'Open a page', service: 'InAppBrowser', ask: askInAppBrowser, setUp: addBrowserButton },
    { title: 'Open a document', service: 'FileOpener2', ask: askFileOpener, setUp: addPreviewButton },
    { title: 'Status bar', service: 'StatusBar', ask: askStatusBar, setUp: addStatusBarButtons },
    { title: 'Keyboard', service: 'Keyboard', ask: askKeyboard, setUp: addKeyboardField },
    { title: 'Splash screen', service: 'SplashScreen', ask: askSplashScreen, setUp: addSplashButton }
  ];

  var cards = PLUGINS.map(function (plugin) {
    return new Card(plugin.title, plugin.service);
  });
  watchEvents();

  document.addEventListener('deviceready', function () {
    var status = document.getElementById('status');
    status.textContent = 'deviceready after ' + seconds(performance.now() - startedAt);
    status.className = 'chip chip-ready';
    noteEvent('deviceready');
    console.log('[hello] deviceready: asking ' + PLUGINS.length + ' plugins');

    var answers = PLUGINS.map(function (plugin, i) {
      var card = cards[i];
      if (plugin.setUp) {
        plugin.setUp(card);
      }
      // Promise.resolve().then: a page module that failed to load throws here, and
      // that becomes the card's error.
      return card.settle(withTimeout(Promise.resolve().then(function () {
        return plugin.ask(card);
      }), ANSWER_TIMEOUT_MS, plugin.service));
    });
    Promise.all(answers).then(function () {
      var failed = cards.filter(function (card) {
        return card.state === 'error';
      }).length;
      console.log('[hello] done: ' + (cards.length - failed) + ' ok, ' + failed + ' error');
    });
  });
})();
