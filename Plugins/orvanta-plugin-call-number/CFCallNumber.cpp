/*
 * Turns the page's number into URL text and hands it to the platform's URL opener. The action
 * checks its argument on the calling thread, then goes through a background task to the main loop,
 * where the opener is first asked and then started. The outcome goes back under the command's
 * callback id. The delegate is carried along weakly, so a call whose delegate has gone ends
 * without an answer.
 */
#include "Plugins/orvanta-plugin-call-number/CFCallNumber.hpp"

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Core/UrlOpener.hpp"

ORV_REGISTER_PLUGIN(CFCallNumber)

namespace {
// Characters a URL may hold besides the unreserved ones: the delimiters of RFC 3986 that may stand
// outside a host name.
constexpr const char* kUrlDelimiters = ":/?#@!$&'()*+,;=";
}  // namespace

std::string CFCallNumber::telUrlText(const std::string& number) {
    // The colon is among the kept delimiters, so a "tel:" the page wrote survives the encoding and
    // is found by the test below. "+49 30 123" has no such prefix and becomes
    // "tel:+49%2030%20123": the plus is kept, the spaces are escaped.
    std::string text = orv::percentEncode(number, kUrlDelimiters);
    if (text.rfind("tel:", 0) != 0) {
        text = "tel:" + text;
    }
    return text;
}

void CFCallNumber::callNumber(const ORVInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) {
        return;
    }
    const auto callbackId = command.callbackId();
    const auto number = command.stringArgument(0);
    if (!number) {
        sendPluginResult(
            ORVPluginResult::resultWithStatusMessageAsString(
                ORVCommandStatus_ERROR, "callNumber needs the phone number as a string argument"),
            callbackId);
        return;
    }
    std::weak_ptr<ORVCommandDelegate> weakDelegate = delegate;
    delegate->runInBackground(
        [weakDelegate, callbackId, text = telUrlText(*number), context = sharedContext()] {
            // Asking for and starting the handler belong on the main thread.
            orv::MainLoop::post([weakDelegate, callbackId, text, context] {
                auto delegate = weakDelegate.lock();
                if (!delegate || !context) {
                    return;
                }
                auto opener = context->urlOpener();
                const auto url = orv::Url::parse(text);
                ORVPluginResult result;
                // The parse is tested first because the opener needs a parsed URL; text that does
                // not parse gets the same answer as a missing handler.
                if (!url || !opener->canOpenUrl(*url)) {
                    result = ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR,
                                                                              "NoFeatureCallSupported");
                } else if (!opener->openUrl(*url)) {
                    result = ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR,
                                                                              "CouldNotCallPhoneNumber");
                } else {
                    result = ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
                }
                delegate->sendPluginResult(result, callbackId);
            });
        });
}
