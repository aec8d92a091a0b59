// Document and window events, the host's lifecycle scripts, deviceready, loading
// the script twice, and where the script says it was loaded from.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createPage, evalJsScript, SCRIPT } from './fake-page.mjs';

// The host's lifecycle scripts, each sent through the evalJs wrapper.
const LIFECYCLE = {
  resign: "orvanta.fireDocumentEvent('resign');",
  pause: "orvanta.fireDocumentEvent('pause', null, true);",
  resume: "orvanta.fireDocumentEvent('resume');",
  active: "orvanta.fireDocumentEvent('active');"
};

// What the open-URL forwarding evaluates (without the evalJs wrapper).
const OPEN_URL_SCRIPT = 'document.addEventListener(\'deviceready\',function(){if (typeof handleOpenURL === \'function\') { handleOpenURL("myapp://open?x=1");}});';

function recordEvents(page, target, types) {
  const seen = [];
  for (const type of types) {
    target.addEventListener(type, (e) => seen.push(e.type));
  }
  return seen;
}

describe('fireDocumentEvent and fireWindowEvent', () => {
  it('copies the data onto the event, but never over what the Event defines itself', () => {
    const page = createPage();
    const got = [];
    page.document.addEventListener('progress', (e) => got.push(e));
    const data = page.run('({ loaded: 3, total: null, nested: { a: [1] }, type: "other", isTrusted: true })');
    page.orvanta.fireDocumentEvent('progress', data, true);
    assert.equal(got.length, 1);
    const [event] = got;
    assert.equal(event.type, 'progress');
    assert.equal(event.isTrusted, false);
    assert.equal(event.target, page.document);
    assert.equal(event.loaded, 3);
    assert.equal(event.total, null);
    assert.equal(event.nested, data.nested);
  });

  it('fires on the right target: document or window', () => {
    const page = createPage();
    const onDocument = recordEvents(page, page.document, ['a', 'b']);
    const onWindow = recordEvents(page, page.window, ['a', 'b']);
    page.orvanta.fireDocumentEvent('a', null, true);
    page.orvanta.fireWindowEvent('b', { x: 1 }, true);
    assert.deepEqual([onDocument, onWindow], [['a'], ['b']]);
  });

  it('runs the host\'s lifecycle scripts: detached by default, pause at once, order kept', () => {
    const page = createPage();
    const seen = recordEvents(page, page.document, Object.keys(LIFECYCLE));

    page.evalJs(LIFECYCLE.resign);
    assert.deepEqual(seen, [], 'resign waits for the next turn');
    assert.deepEqual(page.logs, []);
    page.evalJs(LIFECYCLE.pause);
    assert.deepEqual(seen, ['resign', 'pause'], 'pause runs at once, after the waiting resign');
    page.evalJs(LIFECYCLE.resume);
    page.evalJs(LIFECYCLE.active);
    assert.deepEqual(seen, ['resign', 'pause']);
    page.runTimers();
    assert.deepEqual(seen, ['resign', 'pause', 'resume', 'active']);
    assert.deepEqual(page.logs, []);
  });

  it('legacy: calls made by a pause listener come back with the pause script', () => {
    const page = createPage({ transport: 'legacy' });
    page.document.addEventListener('pause', () => {
      page.orvanta.exec(null, null, 'Storage', 'save', ['state']);
    });
    const returned = page.run(evalJsScript(LIFECYCLE.pause));
    assert.deepEqual(JSON.parse(returned), [[null, 'Storage', 'save', ['state']]]);
    assert.deepEqual(page.navigations, []);
  });
});

describe('deviceready', () => {
  it('fires once after DOMContentLoaded, and is sticky for later listeners', () => {
    const page = createPage({ readyState: 'loading' });
    const early = [];
    page.document.addEventListener('deviceready', (e) => early.push(e));
    page.runTimers();
    assert.equal(early.length, 0, 'not before DOMContentLoaded');

    page.domContentLoaded();
    page.runTimers();
    assert.equal(early.length, 1);

    const late = [];
    page.document.addEventListener('deviceready', function (e) {
      late.push([this, e]);
    });
    page.document.addEventListener('deviceready', { handleEvent: (e) => late.push(['object', e]) });
    assert.equal(late.length, 2, 'late listeners are called at once');
    assert.equal(late[0][0], page.document);
    assert.equal(late[0][1], early[0], 'with the same event');
    assert.equal(late[1][1], early[0]);

    page.domContentLoaded();
    page.runTimers();
    assert.equal(early.length, 1, 'never twice');

    // Other event types are not sticky.
    page.orvanta.fireDocumentEvent('resume', null, true);
    const resumes = recordEvents(page, page.document, ['resume']);
    assert.deepEqual(resumes, []);
  });

  it('delivers the open-URL script before and after deviceready, once each', () => {
    const page = createPage();
    const opened = [];
    page.window.handleOpenURL = (url) => opened.push(url);
    page.run(OPEN_URL_SCRIPT);
    assert.deepEqual(opened, []);
    page.domContentLoaded();
    assert.deepEqual(opened, ['myapp://open?x=1']);
    page.run(OPEN_URL_SCRIPT);
    assert.deepEqual(opened, ['myapp://open?x=1', 'myapp://open?x=1']);

    // A page without handleOpenURL ignores it.
    const bare = createPage();
    bare.domContentLoaded();
    bare.run(OPEN_URL_SCRIPT);
    assert.deepEqual(bare.errors, []);
  });

  it('waits for every hold to be released', () => {
    const page = createPage();
    const fired = recordEvents(page, page.document, ['deviceready']);
    const releaseA = page.orvanta.holdDeviceReady();
    const releaseB = page.orvanta.holdDeviceReady();
    page.domContentLoaded();
    releaseA();
    releaseA(); // a second release of the same hold changes nothing
    assert.deepEqual(fired, []);
    releaseB();
    assert.deepEqual(fired, ['deviceready']);
    page.orvanta.holdDeviceReady()(); // after the fact: harmless
    assert.deepEqual(fired, ['deviceready']);

    // Holds released before the document is parsed: still waits for it.
    const early = createPage();
    const earlyFired = recordEvents(early, early.document, ['deviceready']);
    early.orvanta.holdDeviceReady()();
    early.runTimers();
    assert.deepEqual(earlyFired, []);
    early.domContentLoaded();
    assert.deepEqual(earlyFired, ['deviceready']);
  });

  it('loaded after the document was parsed: fires on the next turn, so plugins loaded just after can hold it', () => {
    const page = createPage({ readyState: 'complete' });
    const fired = recordEvents(page, page.document, ['deviceready']);
    const release = page.orvanta.holdDeviceReady();
    page.runTimers();
    assert.deepEqual(fired, []);
    release();
    assert.deepEqual(fired, ['deviceready']);

    const plainPage = createPage({ readyState: 'interactive' });
    const plainFired = recordEvents(plainPage, plainPage.document, ['deviceready']);
    plainPage.runTimers();
    assert.deepEqual(plainFired, ['deviceready']);
  });
});

describe('loading the script twice', () => {
  it('keeps the first instance with its callbacks, modules and deviceready state', () => {
    const page = createPage({ plugins: { Echo: { echo: (args, reply) => reply(1, args[0]) } } });
    const first = page.orvanta;
    const results = [];
    first.exec((v) => results.push(v), null, 'Echo', 'echo', ['in flight']);
    first.define('app/thing', (require, exports) => {
      exports.ok = true;
    });

    assert.doesNotThrow(() => page.load());
    assert.equal(page.window.orvanta, first);
    assert.equal(page.window.orvanta.require('app/thing').ok, true);

    page.pump();
    assert.deepEqual(results, ['in flight']);

    const fired = recordEvents(page, page.document, ['deviceready']);
    page.domContentLoaded();
    page.runTimers();
    assert.deepEqual(fired, ['deviceready']);
    const late = [];
    page.document.addEventListener('deviceready', () => late.push(1));
    assert.deepEqual(late, [1], 'a late listener is called exactly once');
  });
});

describe('pathPrefix', () => {
  it('is the folder of the script element that loaded it', () => {
    const cases = [
      ['tavik://localhost/orvanta.js', 'tavik://localhost/'],
      ['tavik://localhost/js/orvanta.js?from=a/b#c/d', 'tavik://localhost/js/'],
      ['file:///app/www/lib/orvanta.js', 'file:///app/www/lib/'],
      ['tavik://localhost/other.js', '']
    ];
    for (const [src, prefix] of cases) {
      assert.equal(createPage({ scriptSrc: src }).orvanta.pathPrefix, prefix, src);
    }
  });

  it('takes the path the WK engine writes into the injected copy', () => {
    const line = 'var pathPrefix = findOrvantaPath();';
    assert.equal(SCRIPT.split(line).length, 2, 'the engine rewrites exactly this one line');
    const page = createPage({ scriptSrc: '', load: false });
    page.load(SCRIPT.replace(line, "var pathPrefix = 'tavik://localhost/app/www/';"));
    assert.equal(page.window.orvanta.pathPrefix, 'tavik://localhost/app/www/');
  });
});
