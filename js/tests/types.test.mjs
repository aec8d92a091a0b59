// The TypeScript declarations in js/types follow the page modules: every module in js/plugins has its
// declarations, under the id the module defines, and the typed sample uses each of them. (tsc itself
// checks the sample against the declarations in scripts/test.sh.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const js = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const read = (file) => readFileSync(path.join(js, file), 'utf8');
const sample = read('types/sample/sample.ts');

for (const script of readdirSync(path.join(js, 'plugins')).filter((name) => name.endsWith('.js'))) {
  test(`${script} has declarations that the sample uses`, () => {
    const source = read(`plugins/${script}`);
    // The id is written in the define call, or in a MODULE variable that it uses.
    const ids = [...source.matchAll(/(?:orvanta\.define\(|var MODULE = )'([^']+)'/g)].map((m) => m[1]);
    assert.ok(ids.length > 0, `${script} defines no module`);
    const declarations = `types/${script.replace(/\.js$/, '.d.ts')}`;
    assert.ok(existsSync(path.join(js, declarations)), `${declarations} is missing`);
    const typed = read(declarations);
    for (const id of ids) {
      assert.ok(typed.includes(`'${id}':`), `${declarations} does not declare the module '${id}'`);
      assert.ok(sample.includes(`orvanta.require('${id}')`), `the typed sample does not use '${id}'`);
    }
  });
}
