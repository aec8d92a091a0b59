// Type declarations for plugins/call-number.js: the module 'orvanta/plugin/call-number' (service
// "CFCallNumber").

interface OrvantaCallNumber {
  /**
   * Hands a "tel:" URL of `number` to the application that handles such URLs. Rejects with an Error
   * whose message is 'NoFeatureCallSupported' or 'CouldNotCallPhoneNumber'.
   */
  callNumber(number: string | number): Promise<undefined>;
}

interface OrvantaModules {
  'orvanta/plugin/call-number': OrvantaCallNumber;
}
