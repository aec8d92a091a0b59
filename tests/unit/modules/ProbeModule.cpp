// A plugin library for the loading tests, built in several variants by compile definitions:
// PROBE_CLASS names the one class it registers (none without it); PROBE_OTHER_VERSION declares
// Orvanta 0.0.1 in its note instead of the headers' version; PROBE_NO_VERSION declares none; PROBE_UNDEFINED
// makes it need a function no library defines.

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"

#if defined(PROBE_OTHER_VERSION)
[[gnu::section(".note.orvanta"), gnu::used,
  gnu::aligned(4)]] static constexpr ORVPluginModuleNote kOtherVersion{
    8, kORVPluginModuleNoteVersionSize, kORVPluginModuleNoteType, "Orvanta", "0.0.1"};
#elif !defined(PROBE_NO_VERSION)
ORV_PLUGIN_MODULE()
#endif

// Counts, in the program that loads the library, each time the library's initialisers run.
extern "C" int orvProbeInitialisersRun;
[[gnu::constructor]] static void countInitialisersRun() {
    ++orvProbeInitialisersRun;
}

#if defined(PROBE_UNDEFINED)
void orvProbeFunctionNoLibraryDefines();
#endif

#if defined(PROBE_CLASS)
// Expands PROBE_CLASS before the registration macros turn it into a name.
#define PROBE_PLUGIN_CLASS(Class) ORV_PLUGIN_CLASS(Class)
#define PROBE_REGISTER_PLUGIN(Class) ORV_REGISTER_PLUGIN(Class)

class PROBE_CLASS : public ORVPlugin {
    PROBE_PLUGIN_CLASS(PROBE_CLASS)

  public:
    PROBE_CLASS() { ORV_ACTION(probe); }
    void probe(const ORVInvokedUrlCommand& command) {
#if defined(PROBE_UNDEFINED)
        orvProbeFunctionNoLibraryDefines();
#endif
        sendPluginResult(
            ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "from the library"),
            command.callbackId());
    }
};

PROBE_REGISTER_PLUGIN(PROBE_CLASS)
#endif
