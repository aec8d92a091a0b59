// Type declarations for plugins/statusbar.js: window.StatusBar, also the module 'orvanta/plugin/statusbar'
// (service "StatusBar").

interface OrvantaStatusBarEventMap {
  statusTap: { type: 'statusTap' };
  visibilitychange: { type: 'visibilitychange'; isVisible: boolean };
}

type OrvantaStatusBarColorName = 'black' | 'darkGray' | 'lightGray' | 'white' | 'gray' | 'red' | 'green' | 'blue' |
    'cyan' | 'yellow' | 'magenta' | 'orange' | 'purple' | 'brown' | 'clear';

interface OrvantaStatusBar {
  /** Whether the bar is shown, as native last reported (true until it reports). */
  readonly isVisible: boolean;
  /** true: the web view runs under the bar; false: it starts below it. */
  overlaysWebView(doOverlay: boolean): void;
  styleDefault(): void;
  styleLightContent(): void;
  styleBlackTranslucent(): void;
  styleBlackOpaque(): void;
  /** Other names do nothing. */
  backgroundColorByName(colorName: OrvantaStatusBarColorName | (string & {})): void;
  /** '#RRGGBB' or '#AARRGGBB'. */
  backgroundColorByHexString(hexString: string): void;
  hide(): void;
  show(): void;
  addEventListener<K extends keyof OrvantaStatusBarEventMap>(
      type: K, listener: (event: OrvantaStatusBarEventMap[K]) => void): void;
  removeEventListener<K extends keyof OrvantaStatusBarEventMap>(
      type: K, listener: (event: OrvantaStatusBarEventMap[K]) => void): void;
}

interface Window {
  StatusBar: OrvantaStatusBar;
}

declare var StatusBar: OrvantaStatusBar;

interface WindowEventMap {
  statusTap: Event;
}

interface OrvantaModules {
  'orvanta/plugin/statusbar': OrvantaStatusBar;
}
