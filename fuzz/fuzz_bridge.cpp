// libFuzzer harness over what the page sends across the bridge.
//
// An input is a command batch as the page sends it, optionally followed by a NUL byte and a text that
// the page answers to the first callback script it is given (a batch it queued meanwhile). The batch
// enters the bridge of a headless host and runs through its command queue to an echo plugin; its JSON,
// when it parses, also goes straight to command construction and to result serialisation. Checked on every
// input:
//  - every evaluated script is a callback script whose callback id matches [A-Za-z0-9._-]{0,100} and
//    whose message is exactly one JSON value: nothing of the input stands outside that value;
//  - every result sent to a valid callback id arrives once, with its status, message and keep flag,
//    and results sent on the main thread arrive in the order they were sent; nothing else arrives;
//  - the queue never stalls: once the input's work has settled, a new batch still runs, and no pass
//    is left running;
//  - commands are built from well-formed command arrays only, exactly; typed argument access follows
//    the arguments; a message's JSON text parses back to the message;
//  - outside text parses to what the JSON library makes of it, and is refused where it refuses it.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"
#include "tests/support/TestEngine.hpp"

using orv::Json;

namespace {

// Failures.

std::string shown(std::string_view text) {
    constexpr std::size_t kMax = 2000;
    return text.size() <= kMax ? std::string(text) : std::string(text.substr(0, kMax)) + "[...]";
}

std::string shownJson(const Json& value) {
    return shown(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

[[noreturn]] void fail(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "\n==== fuzz_bridge: %.*s\n%s\n", static_cast<int>(what.size()), what.data(),
                 shown(detail).c_str());
    std::fflush(stderr);
    std::abort();
}

void check(bool condition, std::string_view what, std::string_view detail = {}) {
    if (!condition) {
        fail(what, detail);
    }
}

// What the page must receive.

bool isCallbackIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

bool expectsCallback(const std::optional<std::string>& callbackId) {
    return callbackId && *callbackId != "INVALID" && callbackId->size() <= 100 &&
           std::all_of(callbackId->begin(), callbackId->end(), isCallbackIdChar);
}

bool hasJsonForm(const Json& value) {
    switch (value.type()) {
        case Json::value_t::binary:
            return false;
        case Json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case Json::value_t::array:
        case Json::value_t::object:
            return std::all_of(value.begin(), value.end(),
                               [](const Json& item) { return hasJsonForm(item); });
        default:
            return true;
    }
}

// The message as the page receives it: null when there is none or when it has no JSON form.
Json pageMessage(const std::optional<Json>& message) {
    return message && hasJsonForm(*message) ? *message : Json(nullptr);
}

struct Callback {
    std::string callbackId;
    int status = 0;
    Json message;
    bool keepCallback = false;

    bool operator==(const Callback& other) const {
        return callbackId == other.callbackId && status == other.status && message == other.message &&
               keepCallback == other.keepCallback;
    }
};

// Every result a plugin sent to a callback id that the page must hear from, in the order sent.
struct Outbox {
    struct Sent {
        Callback callback;
        bool onMainThread = false;
        bool arrived = false;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
    std::size_t activity = 0;  // actions run and results sent

    void record(Callback callback) {
        std::lock_guard lock(mutex);
        sent.push_back({std::move(callback), orv::MainLoop::isMainThread(), false});
        ++activity;
    }
    void touch() {
        std::lock_guard lock(mutex);
        ++activity;
    }
    std::size_t activityCount() {
        std::lock_guard lock(mutex);
        return activity;
    }
    void clear() {
        std::lock_guard lock(mutex);
        sent.clear();
        activity = 0;
    }
};

Outbox& outbox() {
    static auto* box = new Outbox();
    return *box;
}

void answer(const std::weak_ptr<ORVCommandDelegate>& delegate, const ORVPluginResult& result,
            const std::optional<std::string>& callbackId) {
    if (expectsCallback(callbackId)) {
        outbox().record({*callbackId, result.status(), pageMessage(result.message()), result.keepCallback()});
    }
    if (auto d = delegate.lock()) {
        d->sendPluginResult(result, callbackId);
    }
}

std::optional<Json> optionalArgument(const ORVInvokedUrlCommand& command, std::size_t index) {
    const Json* argument = command.argumentAtIndex(index);
    return argument != nullptr ? std::optional<Json>(*argument) : std::nullopt;
}

// Answers with what it is given, in the ways plugins answer: at once, from a background thread, more
// than once, as bytes or as multipart; and runs a batch of its own from inside an action.
class FuzzEchoPlugin : public ORVPlugin {
    ORV_PLUGIN_CLASS(FuzzEchoPlugin)
  public:
    FuzzEchoPlugin() {
        ORV_ACTION(echo);
        ORV_ACTION(status);
        ORV_ACTION(multipart);
        ORV_ACTION(bytes);
        ORV_ACTION(later);
        ORV_ACTION(twice);
        ORV_ACTION(nested);
    }

    // [message, keep callback]
    void echo(const ORVInvokedUrlCommand& command) {
        outbox().touch();
        ORVPluginResult result(ORVCommandStatus_OK, optionalArgument(command, 0));
        result.setKeepCallbackAsBool(command.boolArgument(1).value_or(false));
        answer(commandDelegate(), result, command.callbackId());
    }

    // [status number, message]
    void status(const ORVInvokedUrlCommand& command) {
        outbox().touch();
        const double number = command.numberArgument(0).value_or(-1);
        const auto status = number >= 0 && number <= 9 && number == std::floor(number)
                                ? static_cast<ORVCommandStatus>(static_cast<unsigned>(number))
                                : ORVCommandStatus_ERROR;
        answer(commandDelegate(), ORVPluginResult(status, optionalArgument(command, 1)),
               command.callbackId());
    }

    void multipart(const ORVInvokedUrlCommand& command) {
        outbox().touch();
        answer(commandDelegate(),
               ORVPluginResult::resultWithStatusMessageAsMultipart(ORVCommandStatus_OK, command.arguments()),
               command.callbackId());
    }

    // [bytes]
    void bytes(const ORVInvokedUrlCommand& command) {
        outbox().touch();
        if (const orv::Bytes* data = command.dataArgument(0)) {
            answer(commandDelegate(),
                   ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK, *data),
                   command.callbackId());
        } else {
            answer(commandDelegate(),
                   ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, "no bytes"),
                   command.callbackId());
        }
    }

    // [message]: answered from a background thread.
    void later(const ORVInvokedUrlCommand& command) {
        outbox().touch();
        auto delegate = commandDelegate();
        if (!delegate) {
            return;
        }
        ORVPluginResult result(ORVCommandStatus_OK, optionalArgument(command, 0));
        std::weak_ptr<ORVCommandDelegate> weak = delegate;
        delegate->runInBackground(
            [weak, result, callbackId = command.callbackId()] { answer(weak, result, callbackId); });
    }

    // [first message, last message]: the first keeps the callback.
    void twice(const ORVInvokedUrlCommand& command) {
        outbox().touch();
        ORVPluginResult first(ORVCommandStatus_OK, optionalArgument(command, 0));
        first.setKeepCallbackAsBool(true);
        answer(commandDelegate(), first, command.callbackId());
        answer(commandDelegate(), ORVPluginResult(ORVCommandStatus_OK, optionalArgument(command, 1)),
               command.callbackId());
    }

    // [batch text]: handed to the bridge from inside this action; answers nothing.
    void nested(const ORVInvokedUrlCommand& command) {
        outbox().touch();
        auto batch = command.stringArgument(0);
        auto host = this->host();
        if (batch && host && host->bridge()) {
            host->bridge()->receive(ORVPageMessage::batchText(std::move(*batch)));
        }
    }
};

// Callback scripts, taken apart. An evaluation of results is "orvanta.nativeCallbacks(" answers ")",
// where the answers are JSON data: [[callbackId, status, message, keepCallback], ...].

constexpr std::string_view kCallbacksCall = "orvanta.nativeCallbacks(";

std::vector<Callback> parseEvaluation(const std::string& evaluation) {
    const std::string_view text(evaluation);
    check(text.starts_with(kCallbacksCall) && text.ends_with(")"),
          "an evaluated script is not a callback script", evaluation);
    const Json answers = Json::parse(
        text.substr(kCallbacksCall.size(), text.size() - kCallbacksCall.size() - 1), nullptr, false);
    check(!answers.is_discarded() && answers.is_array() && !answers.empty(),
          "the answers of a callback script are not a JSON array", evaluation);
    std::vector<Callback> callbacks;
    for (const Json& answer : answers) {
        check(answer.is_array() && answer.size() == 4 && answer[0].is_string() &&
                  answer[1].is_number_integer() && answer[3].is_number_integer(),
              "an answer is not [callbackId, status, message, keepCallback]", evaluation);
        Callback callback;
        callback.callbackId = answer[0].get<std::string>();
        check(callback.callbackId.size() <= 100 &&
                  std::all_of(callback.callbackId.begin(), callback.callbackId.end(), isCallbackIdChar),
              "a callback id outside [A-Za-z0-9._-]{0,100} reached a script", evaluation);
        callback.status = answer[1].get<int>();
        const int keep = answer[3].get<int>();
        check(keep == 0 || keep == 1, "keepCallback is neither 0 nor 1", evaluation);
        callback.keepCallback = keep == 1;
        callback.message = answer[2];
        callbacks.push_back(std::move(callback));
    }
    return callbacks;
}

// The host.

struct Harness {
    std::filesystem::path root;
    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<orv::HeadlessWebView> web;
};

std::filesystem::path& harnessRoot() {
    static auto* root = new std::filesystem::path();
    return *root;
}

void writeFile(const std::filesystem::path& file, std::string_view contents) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Runs the main loop and the background queue until neither has anything left to do.
void settle(const Harness& harness) {
    auto mark = [&] { return std::pair(harness.web->evaluations.size(), outbox().activityCount()); };
    int quietRounds = 0;
    for (int round = 0; round < 100000; ++round) {
        const auto before = mark();
        orv::MainLoop::runUntilIdle();
        orv::BackgroundQueue::waitUntilIdle();
        orv::MainLoop::runUntilIdle();
        quietRounds = mark() == before ? quietRounds + 1 : 0;
        if (quietRounds == 2) {
            return;
        }
    }
    fail("the bridge never settles", "");
}

constexpr std::string_view kConfig = R"(<?xml version="1.0"?>
<widget>
<preference name="OrvantaWebViewEngine" value="TestEngine"/>
<preference name="OrvantaDefaultWebViewEngine" value="TestEngine"/>
<feature name="Echo"><param name="ios-package" value="FuzzEchoPlugin"/></feature>
<feature name="Ghost"><param name="ios-package" value="NoSuchPluginClass"/></feature>
</widget>
)";

Harness& harness() {
    static Harness* made = [] {
        orv::MainLoop::attachToCurrentThread();
        // The bridge logs what it refuses, often with the input: dropped here, except for work that
        // failed with an exception nobody handled.
        orv::setLogSink([](std::string_view line) {
            if (line.starts_with("Uncaught exception")) {
                fail("an exception escaped a main-thread or background task", line);
            }
        });

        std::string pattern = (std::filesystem::temp_directory_path() / "orv-fuzz-bridge-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
        harnessRoot() = pattern;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(harnessRoot(), ec);
        });

        auto* h = new Harness();
        h->root = harnessRoot();
        const auto app = h->root / "App";
        writeFile(app / "Info.plist", *orv::writePropertyList({{"CFBundleIdentifier", "org.example.fuzz"},
                                                               {"CFBundleVersion", "1"},
                                                               {"CFBundleExecutable", "App"}}));
        writeFile(app / "config.xml", kConfig);
        writeFile(app / "www" / "index.html", "<html></html>");
        orv::UiBackend::setCurrent(std::make_shared<orv::HeadlessBackend>());
        auto container = std::make_shared<orv::DataContainer>(h->root / "data");
        orv::DataContainer::setCurrent(container);
        orv::UserDefaults::setStandard(
            std::make_shared<orv::UserDefaults>(container->preferences() / "org.example.fuzz.plist"));
        orv::Bundle::setMain(orv::Bundle::load(app).value());

        h->host = ORVViewController::create();
        h->host->view();
        auto engine = std::dynamic_pointer_cast<orv::test::TestEngine>(h->host->webViewEngine());
        check(engine != nullptr && h->host->getCommandInstance("Echo") != nullptr, "the host did not start");
        h->web = engine->headless();
        settle(*h);
        return h;
    }();
    return *made;
}

// The direct checks of command construction and result serialisation.

bool isArgumentOf(const Json& value, ORVArgumentClass expected) {
    switch (expected) {
        case ORVArgumentClass::String:
            return value.is_string();
        case ORVArgumentClass::Number:
            return value.is_number() || value.is_boolean();
        case ORVArgumentClass::Boolean:
            return value.is_boolean();
        case ORVArgumentClass::Array:
            return value.is_array();
        case ORVArgumentClass::Dictionary:
            return value.is_object();
        case ORVArgumentClass::Data:
            return value.is_binary();
    }
    return false;
}

// The bytes of {"ORVType": "ArrayBuffer", "data": Base64}.
std::optional<orv::Bytes> byteBufferOf(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto type = value.find("ORVType");
    const auto data = value.find("data");
    if (type == value.end() || *type != "ArrayBuffer" || data == value.end() || !data->is_string()) {
        return std::nullopt;
    }
    return orv::base64Decode(data->get_ref<const std::string&>());
}

Json parsedBack(const std::string& text) {
    return Json::parse(text, nullptr, false);
}

void checkMessage(const Json& message) {
    check(parsedBack(ORVPluginResult(ORVCommandStatus_OK, message).argumentsAsJSON()) == message,
          "a message does not parse back from its JSON text", shownJson(message));
    check(ORVPluginResult::resultWithStatus(ORVCommandStatus_OK).argumentsAsJSON() == "null",
          "an absent message is not null");
}

void checkTypedAccess(const ORVInvokedUrlCommand& command) {
    static const ORVArgumentClass kClasses[] = {ORVArgumentClass::String,     ORVArgumentClass::Number,
                                                ORVArgumentClass::Boolean,    ORVArgumentClass::Array,
                                                ORVArgumentClass::Dictionary, ORVArgumentClass::Data};
    const Json fallback = Json::object({{"fallback", true}});
    const Json& arguments = command.arguments();
    for (std::size_t i = 0; i <= arguments.size(); ++i) {
        const Json* a = command.argumentAtIndex(i);
        check((a == nullptr) == (i >= arguments.size()) && (a == nullptr || a == &arguments[i]),
              "argumentAtIndex does not answer the argument");
        const bool present = a != nullptr && !a->is_null();
        check(command.argumentAtIndex(i, fallback) == (present ? *a : fallback),
              "argumentAtIndex with a default does not follow the argument");
        for (ORVArgumentClass expected : kClasses) {
            check(command.argumentAtIndex(i, fallback, expected) ==
                      (present && isArgumentOf(*a, expected) ? *a : fallback),
                  "argumentAtIndex with a class does not follow the argument");
        }
        const bool isString = a != nullptr && a->is_string();
        check(command.stringArgument(i) == (isString ? std::optional(a->get<std::string>()) : std::nullopt),
              "stringArgument");
        std::optional<double> number;
        std::optional<bool> flag;
        if (a != nullptr && a->is_number()) {
            number = a->get<double>();
            flag = *number != 0;
        } else if (a != nullptr && a->is_boolean()) {
            flag = a->get<bool>();
            number = *flag ? 1.0 : 0.0;
        }
        check(command.numberArgument(i) == number, "numberArgument");
        check(command.boolArgument(i) == flag, "boolArgument");
        check(command.dictionaryArgument(i) == (a != nullptr && a->is_object() ? a : nullptr),
              "dictionaryArgument");
        check(command.arrayArgument(i) == (a != nullptr && a->is_array() ? a : nullptr), "arrayArgument");
        check(command.dataArgument(i) == (a != nullptr && a->is_binary() ? &a->get_binary() : nullptr),
              "dataArgument");
    }
}

void checkCommand(const Json& entry) {
    const bool wellFormed = entry.is_array() && entry.size() >= 4 &&
                            (entry[0].is_string() || entry[0].is_null()) && entry[1].is_string() &&
                            entry[2].is_string() && entry[3].is_array();
    const auto command = ORVInvokedUrlCommand::commandFromJson(entry);
    check(command.has_value() == wellFormed,
          wellFormed ? "a well-formed command array was refused" : "a malformed command array was accepted",
          shownJson(entry));
    if (!command) {
        return;
    }
    check(command->callbackId() ==
                  (entry[0].is_null() ? std::nullopt : std::optional(entry[0].get<std::string>())) &&
              command->className() == entry[1] && command->methodName() == entry[2],
          "a command does not hold what its array says", shownJson(entry));

    const Json& given = entry[3];
    const Json& arguments = command->arguments();
    check(arguments.is_array() && arguments.size() == given.size(), "arguments were lost or added",
          shownJson(entry));
    bool hasBytes = false;
    Json multipart = Json::array();
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (auto bytes = byteBufferOf(given[i])) {
            check(arguments[i].is_binary() &&
                      static_cast<const orv::Bytes&>(arguments[i].get_binary()) == *bytes,
                  "a byte-buffer argument did not become its bytes", shownJson(given[i]));
            hasBytes = true;
            multipart.push_back({{"ORVType", "ArrayBuffer"}, {"data", orv::base64Encode(*bytes)}});
        } else {
            check(arguments[i] == given[i], "an argument that is no byte buffer was changed",
                  shownJson(given[i]));
            multipart.push_back(given[i]);
        }
    }
    checkTypedAccess(*command);
    check(command->toJson() == Json::array({entry[0], entry[1], entry[2], arguments}),
          "a command's JSON form differs from its array", shownJson(entry));

    // Bytes have no JSON form, so arguments with bytes reach the page as null; their multipart form has one.
    const std::string direct = ORVPluginResult(ORVCommandStatus_OK, arguments).argumentsAsJSON();
    check(hasBytes ? direct == "null" : parsedBack(direct) == given, "the arguments as a message", direct);
    const Json expected = {{"ORVType", "MultiPart"}, {"messages", multipart}};
    check(parsedBack(ORVPluginResult::resultWithStatusMessageAsMultipart(ORVCommandStatus_OK, arguments)
                         .argumentsAsJSON()) == expected,
          "the multipart form of the arguments", shownJson(entry));
}

// Outside text parses to what the JSON library makes of it (after the lone-surrogate repair), and is
// refused where the library refuses it; only text nested too deep is refused on its own.
void checkParse(std::string_view text) {
    auto parsed = orv::parseJsonText(text);
    if (orv::jsonTextNestedDeeperThan(text)) {
        check(!parsed.ok(), "text nested too deep was parsed", text);
        return;
    }
    const Json expected = Json::parse(orv::jsonTextWithLoneSurrogatesReplaced(text), nullptr, false);
    check(parsed.ok() == !expected.is_discarded(), "the parse accepts other text than the JSON library",
          text);
    if (parsed.ok()) {
        check(shownJson(*parsed) == shownJson(expected),
              "the parse gives another value than the JSON library",
              shownJson(*parsed) + "\n" + shownJson(expected));
    }
}

void checkRecords(std::string_view text) {
    checkParse(text);
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return;
    }
    checkMessage(value);
    checkCommand(value);
    if (value.is_array()) {
        for (const Json& entry : value) {
            checkCommand(entry);
        }
    }
}

// The run through the host.

constexpr std::string_view kSentinelBatch = R"([["orvFuzzSentinel","Echo","echo",["end"]]])";
constexpr std::string_view kSentinelScript = R"(orvanta.nativeCallbacks([["orvFuzzSentinel",1,"end",0]]))";

void checkBridge(std::string_view batch, std::optional<std::string_view> reply) {
    Harness& h = harness();
    auto& queue = h.host->commandQueue();
    outbox().clear();
    h.web->evaluations.clear();
    // The page answers its first callback script with the reply: a batch queued meanwhile (an empty
    // reply stands for an answer that is not a string).
    std::optional<std::string> pending = reply ? std::optional<std::string>(*reply) : std::nullopt;
    h.web->setResponder([&pending](const std::string& script) -> std::optional<Json> {
        if (!pending) {
            return std::nullopt;
        }
        Json answer = pending->empty() ? Json(42) : Json(*pending);
        pending.reset();
        (void)script;
        return answer;
    });

    h.host->bridge()->receive(ORVPageMessage::batchText(std::string(batch)));
    settle(h);
    check(!queue->currentlyExecuting(), "a pass is still marked as running after everything settled");

    // Nothing may stall the line: a batch enqueued now still runs.
    pending.reset();
    const std::size_t before = h.web->evaluations.size();
    h.host->bridge()->receive(ORVPageMessage::batchText(std::string(kSentinelBatch)));
    settle(h);
    check(h.web->evaluations.size() > before && h.web->evaluations.back() == kSentinelScript,
          "the queue stalled: a batch enqueued after the input's work never ran");
    check(!queue->currentlyExecuting(), "a pass is still marked as running after the last batch");
    h.web->setResponder(nullptr);

    // Every script is a well-formed callback script of a result that was sent, and every result sent
    // to a valid callback id arrived, those sent on the main thread in order.
    std::lock_guard lock(outbox().mutex);
    auto& sent = outbox().sent;
    std::size_t nextMain = 0;
    for (const std::string& script : h.web->evaluations) {
        for (const Callback& callback : parseEvaluation(script)) {
            // The queue itself answers a call to a service whose class does not exist (Ghost).
            if (callback.status == 2 && callback.message == Json("class not found") && !callback.keepCallback)
                continue;
            const auto match = std::find_if(sent.begin(), sent.end(), [&](const Outbox::Sent& s) {
                return !s.arrived && s.callback == callback;
            });
            check(match != sent.end(), "a callback arrived that no plugin sent", script);
            match->arrived = true;
            if (match->onMainThread) {
                const auto index = static_cast<std::size_t>(match - sent.begin());
                check(index >= nextMain, "results sent on the main thread arrived out of order", script);
                nextMain = index + 1;
            }
        }
    }
    for (const auto& s : sent) {
        check(s.arrived, "a result sent to a valid callback id never arrived",
              s.callback.callbackId + " " + shownJson(s.callback.message));
    }
    h.web->evaluations.clear();
}

}  // namespace

ORV_REGISTER_PLUGIN(FuzzEchoPlugin)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view batch = input.substr(0, nul);
    const std::optional<std::string_view> reply =
        nul == std::string_view::npos ? std::nullopt : std::optional(input.substr(nul + 1));
    checkRecords(batch);
    checkBridge(batch, reply);
    return 0;
}
