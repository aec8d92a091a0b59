#pragma once
// Places a telephone call for the page by handing a "tel:" URL to the application that handles it.

#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"

class CFCallNumber : public ORVPlugin {
    ORV_PLUGIN_CLASS(CFCallNumber)

  public:
    CFCallNumber() { ORV_ACTION(callNumber); }

    // [number]: OK without message once the URL was handed over; ERROR "NoFeatureCallSupported" when
    // no application handles "tel:" URLs, "CouldNotCallPhoneNumber" when the handover failed.
    void callNumber(const ORVInvokedUrlCommand& command);

    // The "tel:" URL text for a number: characters that may not appear in a URL are
    // percent-encoded (UTF-8), and "tel:" is put in front unless the text starts with it.
    static std::string telUrlText(const std::string& number);
};
