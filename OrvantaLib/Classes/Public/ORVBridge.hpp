#pragma once
// The bridge core: every message of the page comes in through one entry (receive), whichever transport
// carried it, and is read once, here. The channel transport delivers values: one command array, a batch
// {"orvantaBatch": [<JSON text of a command array>, ...]}, the announcement {"orvantaBridge": "loaded"},
// or the outline of a value it refused with its reason. The pull transport delivers batch texts (a JSON
// array of command arrays): the page's answer to the pull, and what a callback evaluation returned.
// Commands run through the command queue; results and the pull leave through the page port. The bridge
// also keeps whether the page shown has its bridge (orvanta.js): the shell's event scripts are dropped
// while it has none.
//
// Threads: main thread, except pageHasBridge and setPageHasBridge (any thread). A lone command or a
// small batch is read and run on the calling turn; the queue reads large batch texts in the background.
// Ownership: the host owns the bridge; the engine and the command delegate hold it weakly. It holds the
// command queue, the command delegate (refusals are answered through it) and the page port weakly.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"

class ORVByteResultURLs;
class ORVCommandDelegateImpl;
class ORVCommandQueue;
class ORVPagePort;

// One message of the page, as a transport delivers it. A value message refers to the transport's value,
// which must outlive the call to receive; a batch text is moved in.
struct ORVPageMessage {
    enum class Kind { Value, Refused, BatchText };

    // A value of the channel transport.
    static ORVPageMessage value(const orv::Json& body) { return {Kind::Value, &body, {}}; }
    // A value the channel transport refused (too deep): its outline, and why.
    static ORVPageMessage refused(const orv::Json& outline, std::string reason) {
        return {Kind::Refused, &outline, std::move(reason)};
    }
    // A batch of the pull transport: the JSON text of an array of command arrays.
    static ORVPageMessage batchText(std::string batchJSON) {
        return {Kind::BatchText, nullptr, std::move(batchJSON)};
    }

    Kind kind;
    const orv::Json* body;  // Value, Refused
    std::string text;       // Refused: the reason; BatchText: the batch
};

class ORVBridge : public std::enable_shared_from_this<ORVBridge> {
  public:
    ORVBridge(std::weak_ptr<ORVCommandQueue> commandQueue,
              std::weak_ptr<ORVCommandDelegateImpl> commandDelegate);

    // The page the results go to; absent until the host has an engine, and after it let it go.
    void setPagePort(std::weak_ptr<ORVPagePort> port);
    std::shared_ptr<ORVPagePort> pagePort() const;

    // The one entry of the page's messages. Each command text of a channel batch is taken over with the
    // limits of a message of its own and runs, or is refused, in order, exactly as if it had come alone;
    // the answers of one channel message reach the page in one evaluation. A refused command is logged
    // and answered with the reason when its callback can be read from the outline. A command from the
    // page, and the announcement, tell that the page has its bridge.
    void receive(ORVPageMessage message);

    // Whether the page shown now has loaded its bridge. Scripts of the command delegate's evalJs are for
    // the bridge: while the page has none (before it loaded, or a page that never loads it) they are
    // dropped, since each fires a plain document event that nobody on such a page could have listened
    // to; the one sticky event, deviceready, is fired by the bridge itself once it loads. Plugin results
    // are not held back: they answer the page's own calls. Any thread.
    void setPageHasBridge(bool hasBridge) { pageHasBridge_ = hasBridge; }
    bool pageHasBridge() const { return pageHasBridge_; }
    // A new document replaces the page: it has no bridge until its own announces itself.
    void pageReplaced();
    // Where large byte results are kept for the page to fetch (null: they travel as Base64); see
    // ORVCommandDelegateImpl::setByteResultURLs.
    void offerByteResultURLs(std::shared_ptr<ORVByteResultURLs> urls);

    // Whether the document with this URL may hand its batch over.
    using DocumentFilter = std::function<bool(const orv::Url& document)>;
    // The pull's script: the URL of the document that runs it, read before any script of the page runs,
    // and the batch of that same document.
    static const char* const kFetchScript;
    // Asks the page for its pending batch; when `acceptsDocument` takes the URL of the document that
    // answered, the page has its bridge and the batch enters as a message. The URL is read in the same
    // evaluation as the batch, from the document's own location (which no script of the page can
    // redefine), so the document checked is the one that answers, whatever the web view is loading
    // meanwhile. Then runs what is already queued.
    void fetchCommandsFromPage(DocumentFilter acceptsDocument);

    // Sends results to the page: evaluates `script` through the port. What the page answers is the
    // batch its bridge gathered meanwhile (a text), which enters as a batch of the pull transport.
    void evaluateResults(const std::string& script);

  private:
    void receiveValue(const orv::Json& body);
    void runBatchOfTexts(const orv::Json& texts);
    void runCommand(const orv::Json& body);
    void refuse(const orv::Json& outline, const std::string& reason);
    void receiveBatchText(std::string batchJSON);
    void receiveReturned(orv::Json& value);

    std::weak_ptr<ORVCommandQueue> queue_;
    std::weak_ptr<ORVCommandDelegateImpl> delegate_;
    std::weak_ptr<ORVPagePort> port_;
    std::atomic<bool> pageHasBridge_{false};
};
