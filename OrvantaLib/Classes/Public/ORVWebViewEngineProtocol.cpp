#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"

const char* const kORVWebViewEngineScriptMessageHandlers = "kORVWebViewEngineScriptMessageHandlers";
const char* const kORVWebViewEngineWKNavigationDelegate = "kORVWebViewEngineWKNavigationDelegate";
const char* const kORVWebViewEngineWKUIDelegate = "kORVWebViewEngineWKUIDelegate";
const char* const kORVWebViewEngineUIWebViewDelegate = "kORVWebViewEngineUIWebViewDelegate";
const char* const kORVWebViewEngineWebViewPreferences = "kORVWebViewEngineWebViewPreferences";
