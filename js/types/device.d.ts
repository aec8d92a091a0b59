// Type declarations for plugins/device.js: the module 'orvanta/plugin/device' (service "Device").

interface OrvantaDeviceInfo {
  manufacturer: string;
  model: string;
  platform: string;
  version: string;
  uuid: string;
  /** The platform version of orvanta. */
  orvanta: string;
  isVirtual: boolean;
}

interface OrvantaDevice {
  /** True once getInfo() has answered. */
  available: boolean;
  manufacturer: string | null;
  model: string | null;
  platform: string | null;
  version: string | null;
  uuid: string | null;
  orvanta: string | null;
  isVirtual: boolean | null;
  /** Asks native; the answer is also copied onto this object. */
  getInfo(): Promise<OrvantaDeviceInfo>;
}

interface OrvantaModules {
  'orvanta/plugin/device': OrvantaDevice;
}
