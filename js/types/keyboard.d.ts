// Type declarations for plugins/keyboard.js: window.Keyboard, also the module 'orvanta/plugin/keyboard'
// (service "Keyboard").

interface OrvantaKeyboard {
  /** True from 'keyboardDidShow' to 'keyboardDidHide'. */
  isVisible: boolean;
  /** Dismisses the keyboard. */
  hide(): void;
  /** true hides the bar above the keyboard, false shows it, undefined only asks; success gets the state. */
  hideFormAccessoryBar(hide?: boolean, success?: (hidden: boolean) => void): void;
  /** 'native', 'body' or 'tavik'; any other word: nothing moves. */
  setResizeMode(mode: 'native' | 'body' | 'tavik' | (string & {})): void;
  setKeyboardStyle(style: 'dark' | 'light' | (string & {})): void;
  disableScroll(disable: boolean): void;
  /** Called by native. */
  fireOnShowing(height: number): void;
  fireOnShow(height: number): void;
  fireOnHiding(): void;
  fireOnHide(): void;
  fireOnResize(height: number, windowHeight: number, element: HTMLElement): void;
}

/** 'keyboardWillShow' and 'keyboardDidShow' carry the keyboard's height. */
interface OrvantaKeyboardEvent extends Event {
  keyboardHeight: number;
}

interface WindowEventMap {
  keyboardWillShow: OrvantaKeyboardEvent;
  keyboardDidShow: OrvantaKeyboardEvent;
  keyboardWillHide: Event;
  keyboardDidHide: Event;
}

interface Window {
  Keyboard: OrvantaKeyboard;
}

declare var Keyboard: OrvantaKeyboard;

interface OrvantaModules {
  'orvanta/plugin/keyboard': OrvantaKeyboard;
}
