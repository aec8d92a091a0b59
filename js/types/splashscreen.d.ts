// Type declarations for plugins/splashscreen.js: the module 'orvanta/plugin/splashscreen' (service
// "SplashScreen"), also navigator.splashscreen.

interface OrvantaSplashScreen {
  /** Covers the application with the launch image again. */
  show(): void;
  /** Fades the launch image out. */
  hide(): void;
}

interface Navigator {
  splashscreen: OrvantaSplashScreen;
}

interface OrvantaModules {
  'orvanta/plugin/splashscreen': OrvantaSplashScreen;
}
