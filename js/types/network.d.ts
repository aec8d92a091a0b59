// Type declarations for plugins/network.js: the module 'orvanta/plugin/network' (service "NetworkStatus").

type OrvantaConnectionType = 'unknown' | 'wifi' | '2g' | '3g' | '4g' | 'cellular' | 'none';

interface OrvantaNetwork {
  readonly Connection: {
    readonly UNKNOWN: 'unknown';
    readonly WIFI: 'wifi';
    readonly CELL_2G: '2g';
    readonly CELL_3G: '3g';
    readonly CELL_4G: '4g';
    readonly CELL: 'cellular';
    readonly NONE: 'none';
  };
  /** The latest type ('unknown' until native first answers). */
  type: OrvantaConnectionType;
  /** Resolves with the current type once native has answered. */
  getType(): Promise<OrvantaConnectionType>;
  /** Called after every change; returns the function that removes the listener. */
  addListener(listener: (type: OrvantaConnectionType, previousType: OrvantaConnectionType) => void): () => void;
}

interface OrvantaModules {
  'orvanta/plugin/network': OrvantaNetwork;
}
