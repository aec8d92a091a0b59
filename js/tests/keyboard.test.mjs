// keyboard.js: the native plugin's scripts become window events and element
// heights; the page's actions reach native.

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createPage, plain } from './fake-page.mjs';

const SOURCE = fs.readFileSync(new URL('../plugins/keyboard.js', import.meta.url), 'utf8');

const EVENTS = ['keyboardWillShow', 'keyboardDidShow', 'keyboardWillHide', 'keyboardDidHide'];

function keyboardPage(plugin = {}) {
  const page = createPage({ plugins: { Keyboard: plugin } });
  page.load(SOURCE);
  page.domContentLoaded();
  page.pump();
  const heard = [];
  for (const type of EVENTS) {
    page.window.addEventListener(type, (event) => {
      heard.push([event.type, event.keyboardHeight, page.window.Keyboard.isVisible]);
    });
  }
  return { page, heard, Keyboard: page.window.Keyboard };
}

describe('keyboard', () => {
  it('turns the native events into window events with the height, in order', () => {
    const { page, heard, Keyboard } = keyboardPage();
    assert.equal(page.orvanta.require('orvanta/plugin/keyboard'), Keyboard);
    assert.equal(Keyboard.isVisible, false);
    page.evalJs('Keyboard.fireOnShowing(300);');
    assert.deepEqual(heard, [], 'never inside native\'s evaluation');
    page.pump();
    for (const script of ['Keyboard.fireOnShow(300);', 'Keyboard.fireOnHiding();', 'Keyboard.fireOnHide();']) {
      page.evalJs(script);
      page.pump();
    }
    assert.equal(Keyboard.isVisible, false);
    assert.deepEqual(plain(heard), [
      ['keyboardWillShow', 300, false],
      ['keyboardDidShow', 300, true],
      ['keyboardWillHide', undefined, true],
      ['keyboardDidHide', undefined, false]
    ]);
    assert.deepEqual(page.errors, []);
    assert.deepEqual(page.logs, []);
  });

  it('makes the body or the app element end above the keyboard, and gives its height back', () => {
    const { page } = keyboardPage();
    const app = page.document.createElement('tvk-app');
    page.document.body.appendChild(app);

    page.evalJs('Keyboard.fireOnResize(320, 667, document.body);');
    assert.equal(page.document.body.style.height, '347px');
    page.evalJs("Keyboard.fireOnResize(300, 600, document.querySelector('tvk-app'));");
    assert.equal(app.style.height, '300px');

    page.evalJs('Keyboard.fireOnResize(0, 667, document.body);');
    page.evalJs("Keyboard.fireOnResize(0, 600, document.querySelector('tvk-app'));");
    assert.equal('height' in page.document.body.style, false);
    assert.equal('height' in app.style, false);

    // A page without the app element is left alone.
    page.document.body.removeChild(app);
    page.evalJs("Keyboard.fireOnResize(300, 600, document.querySelector('tvk-app'));");
    assert.deepEqual(page.logs, []);
    assert.deepEqual(page.errors, []);
  });

  it('sends the page actions to native', async () => {
    let hidden = true;
    const { page, Keyboard } = keyboardPage({
      hideFormAccessoryBar: (args, reply) => {
        if (args.length) hidden = args[0];
        reply(1, hidden);
      }
    });
    const answers = [];
    Keyboard.hide();
    Keyboard.hideFormAccessoryBar(undefined, (value) => answers.push(value));
    Keyboard.hideFormAccessoryBar(false, (value) => answers.push(value));
    Keyboard.hideFormAccessoryBar(1);
    Keyboard.setResizeMode('body');
    Keyboard.setKeyboardStyle('DARK');
    Keyboard.disableScroll(true);
    Keyboard.disableScroll(false);
    page.pump();
    assert.deepEqual(plain(page.executed.map((c) => [c[1], c[2], c[3]])), [
      ['Keyboard', 'hide', []],
      ['Keyboard', 'hideFormAccessoryBar', []],
      ['Keyboard', 'hideFormAccessoryBar', [false]],
      ['Keyboard', 'hideFormAccessoryBar', [true]],
      ['Keyboard', 'setResizeMode', ['body']],
      ['Keyboard', 'keyboardStyle', ['DARK']],
      ['Keyboard', 'disableScroll', [true]],
      ['Keyboard', 'disableScroll', [false]]
    ]);
    assert.deepEqual(answers, [true, false]);
    // Native answers hideFormAccessoryBar every time: the answer needs a callback to land on.
    assert.equal(typeof page.executed[3][0], 'string', 'a callback id for the answer, though the page gave no callback');
  });
});
