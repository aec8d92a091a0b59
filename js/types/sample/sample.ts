// A typed page that uses orvanta.js and every page module, checked with `tsc -p js/types/sample`.
// The lines marked @ts-expect-error are mistakes the declarations must refuse.

function log(text: string): void {
  console.log('[sample] ' + text);
}

function bridge(): void {
  const version: string = orvanta.version;
  const ok: 1 = orvanta.callbackStatus.OK;
  log(version + ' ' + orvanta.platformId + ' ' + orvanta.pathPrefix + ' ' + ok);
  orvanta.exec((value) => log(String(value)), null, 'Device', 'getDeviceInfo', []);
  orvanta.exec(null, null, 'Console', 'logLevel', ['LOG', 'fire and forget']);
  orvanta.execPromise('Device', 'getDeviceInfo').then((info) => log(JSON.stringify(info)));
  orvanta.require('orvanta/exec').promise('Device', 'getDeviceInfo', []).catch((reason) => log(String(reason)));
  const base64 = orvanta.require('orvanta/base64');
  const text: string = base64.fromArrayBuffer(new Uint8Array([104, 105]));
  const bytes: ArrayBuffer = base64.toArrayBuffer(text);
  log(text + ' ' + bytes.byteLength);
  orvanta.define('sample/greeting', (require, exports, module) => {
    exports.hello = 'hello from ' + module.id + ' on ' + require('orvanta').platformId;
  });
  const greeting = orvanta.require('sample/greeting') as { hello: string };
  log(greeting.hello);
  const release: () => void = orvanta.holdDeviceReady();
  release();
  orvanta.fireDocumentEvent('sample', { detail: 1 });
  orvanta.fireWindowEvent('sample', null, true);
  document.addEventListener('pause', () => log('pause'));
  document.addEventListener('resume', () => log('resume'));
  // @ts-expect-error: the arguments of a command are an array
  orvanta.exec(null, null, 'Device', 'getDeviceInfo', 'no array');
}

async function device(): Promise<void> {
  const module = orvanta.require('orvanta/plugin/device');
  const info = await module.getInfo();
  const virtual: boolean = info.isVirtual;
  log(info.model + ' ' + info.platform + ' ' + info.version + ' ' + info.uuid + ' ' + virtual);
  const model: string | null = module.model;
  log(String(module.available) + ' ' + model);
  // @ts-expect-error: the model may be unknown until getInfo() answers
  const sure: string = module.model;
  log(sure);
}

async function network(): Promise<void> {
  const net = orvanta.require('orvanta/plugin/network');
  const type = await net.getType();
  if (type === net.Connection.NONE) {
    log('offline');
  }
  const remove = net.addListener((now, before) => log(before + ' -> ' + now));
  remove();
  document.addEventListener('offline', () => log('offline'));
  // @ts-expect-error: no such connection type
  const bad: OrvantaConnectionType = '5g';
  log(bad);
}

async function files(): Promise<void> {
  const file = orvanta.require('orvanta/plugin/file');
  const fs = await file.requestFileSystem(file.LocalFileSystem.PERSISTENT, 0);
  const entry = await file.getFile(fs.root, 'notes.txt', { create: true });
  const written: number = await file.write(entry, 'hello', 0);
  const more: number = await file.write(entry.nativeURL, new Uint8Array([1, 2, 3]), written);
  const text: string = await file.readAsText(entry, { encoding: 'UTF-8', start: 0, end: -1 });
  const buffer: ArrayBuffer = await file.readAsArrayBuffer(entry);
  const metadata = await file.getMetadata(entry);
  const entries = await file.readEntries(fs.root);
  log(more + text + buffer.byteLength + metadata.size + entries.length + file.toURL(entry));
  const exists: boolean = await file.testFileExists('/tmp/x');
  log(String(exists) + (await file.getFreeDiskSpace()));
  try {
    await file.remove('orvfile://localhost/persistent/missing.txt');
  } catch (error) {
    if (error instanceof file.FileError && error.code === file.FileError.NOT_FOUND_ERR) {
      log('missing: ' + error.codeName);
    }
  }
  // @ts-expect-error: write takes a string or bytes
  await file.write(entry, { text: 'no' }, 0);
}

async function transfers(): Promise<void> {
  const ft = orvanta.require('orvanta/plugin/file-transfer');
  const transfer = new ft.FileTransfer();
  transfer.onprogress = (event) => {
    if (event.lengthComputable) {
      log(event.loaded + ' of ' + event.total);
    }
  };
  const entry = await transfer.download('https://example.org/a.txt', 'orvfile://localhost/temporary/a.txt', {
    headers: { Accept: 'text/plain' },
  });
  const sent = await transfer.upload(entry, 'https://example.org/upload', {
    fileKey: 'file',
    params: { note: 'x' },
    chunkedMode: false,
  });
  log(sent.responseCode + ' ' + sent.response);
  transfer.abort();
  try {
    await transfer.download('https://example.org/b.txt', '/tmp/b.txt');
  } catch (error) {
    if (error instanceof ft.FileTransferError && error.code === ft.FileTransferError.ABORT_ERR) {
      log('aborted ' + error.http_status);
    }
  }
}

async function databases(): Promise<void> {
  const sqlite = orvanta.require('orvanta/plugin/sqlite');
  const db = await sqlite.openDatabase({ name: 'app.db', location: 'docs' });
  await db.executeSql('CREATE TABLE IF NOT EXISTS t (a, b)');
  const inserted = await db.executeSql('INSERT INTO t VALUES (?, ?)', [1, new Uint8Array([2])]);
  log('row ' + inserted.insertId);
  const outcomes = await db.batch(['SELECT 1', ['SELECT ?', [2]], { sql: 'SELECT ?', params: ['x'] }]);
  for (const outcome of outcomes) {
    log(outcome instanceof Error ? 'failed ' + outcome.code : outcome.rows.length + ' rows');
  }
  try {
    await db.transaction(['INSERT INTO t VALUES (1, 2)']);
  } catch (error) {
    if (error instanceof sqlite.SQLError && error.code === sqlite.SQLError.CONSTRAINT_ERR) {
      log('constraint at ' + error.statementIndex);
    }
  }
  const echoed: string = await sqlite.echo('echo');
  log(echoed);
  await db.close();
  await sqlite.deleteDatabase({ name: 'app.db' });
  // @ts-expect-error: no such location
  await sqlite.openDatabase({ name: 'x.db', location: 'cloud' });
}

async function phone(): Promise<void> {
  const phoneCalls = orvanta.require('orvanta/plugin/call-number');
  await phoneCalls.callNumber('+1 555 0100');
  await phoneCalls.callNumber(5550100);
}

async function appUpdate(): Promise<void> {
  const updater = orvanta.require('orvanta/plugin/app-update');
  const info = await updater.getAppInfo();
  const preferences = await updater.setPreferences({ channel: 'beta' });
  log(info.bundleVersion + ' ' + info.dataDirectory + ' ' + JSON.stringify(preferences));
  await updater.copyTo({ source: { directory: 'APPLICATION', path: 'www/index.html' },
                         target: info.dataDirectory + '/index.html' });
  await updater.downloadFile({ url: 'https://example.org/bundle.zip', target: info.dataDirectory + '/b.zip' });
  await updater.remove({ target: info.dataDirectory + '/b.zip' });
  await updater.configure({ serverUrl: 'https://example.org' });
}

function browser(): void {
  const iab = orvanta.require('orvanta/plugin/inappbrowser');
  const ref = iab.open('https://example.org', '_blank', { location: false, closebuttoncaption: 'Done' });
  ref.addEventListener('loadstop', (event) => log('loaded ' + event.url));
  ref.addEventListener('loaderror', (event) => log(event.message));
  ref.addEventListener('message', { handleEvent: (event) => log(JSON.stringify(event.data)) });
  ref.executeScript({ code: 'document.title' }).then((values) => log(JSON.stringify(values)));
  ref.insertCSS({ file: 'https://example.org/a.css' }, () => log('styled'));
  ref.show();
  ref.hide();
  ref.close();
  iab.open('https://example.org', '_system', 'location=no');
  // @ts-expect-error: no such event
  ref.addEventListener('loadend', () => undefined);
  // @ts-expect-error: exactly one of code and file
  ref.executeScript({ code: 'a', file: 'b' });
}

async function documents(): Promise<void> {
  const files = orvanta.require('orvanta/plugin/file-opener');
  await files.open('/tmp/a.pdf', 'application/pdf', { preview: false });
  await files.open('file:///tmp/a.pdf');
}

function screenParts(): void {
  StatusBar.overlaysWebView(false);
  StatusBar.backgroundColorByHexString('#3B5BDB');
  StatusBar.backgroundColorByName('darkGray');
  StatusBar.styleLightContent();
  StatusBar.addEventListener('visibilitychange', (event) => log('status bar ' + event.isVisible));
  StatusBar.addEventListener('statusTap', () => window.scrollTo(0, 0));
  const sameBar = orvanta.require('orvanta/plugin/statusbar');
  if (sameBar.isVisible) {
    sameBar.hide();
  }
  window.addEventListener('keyboardDidShow', (event) => log('keyboard ' + event.keyboardHeight));
  window.addEventListener('keyboardDidHide', () => log('keyboard gone'));
  Keyboard.setResizeMode('body');
  Keyboard.hideFormAccessoryBar(true, (hidden) => log('bar hidden ' + hidden));
  Keyboard.disableScroll(true);
  orvanta.require('orvanta/plugin/keyboard').hide();
  const splash = orvanta.require('orvanta/plugin/splashscreen');
  splash.show();
  navigator.splashscreen.hide();
  // @ts-expect-error: overlaysWebView takes a boolean
  StatusBar.overlaysWebView('yes');
}

document.addEventListener('deviceready', () => {
  bridge();
  screenParts();
  browser();
  Promise.all([device(), network(), files(), transfers(), databases(), phone(), appUpdate(), documents()]).then(
      () => log('done'), (error: unknown) => log('failed: ' + String(error)));
});
