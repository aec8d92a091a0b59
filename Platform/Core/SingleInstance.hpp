#pragma once
// One running instance of an application per session: the first start owns the application's name
// on the session bus, and a later start hands its URLs (or just a wish to be shown) to that first
// instance and ends. Without a session bus every start runs on its own.
//
// Threads: main thread. The handlers run on the main run loop, as the session bus delivers.
// Ownership: the application's entry owns the instance for the whole run; the name is given up when
// it goes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Result.hpp"

namespace orv {

class SingleInstance {
  public:
    using OpenHandler = std::function<void(const std::string& url)>;
    using ActivateHandler = std::function<void()>;

    // Claims the name `applicationId` (see applicationIdFor) on the session bus.
    static Result<std::unique_ptr<SingleInstance>> claim(const std::string& applicationId);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Whether this start runs the application (it owns the name, or there is no session bus); false
    // when another start of the application runs already.
    bool isPrimary() const;
    // Whether other starts can reach this one (the name is owned on a session bus).
    bool reachable() const;

    // The first instance: what to do with a URL handed over, and with a later start that brings none.
    void setHandlers(OpenHandler open, ActivateHandler activate);
    // A later start: hands `urls` (or, when there are none, the wish to be shown) to the first
    // instance; answers once the message has left.
    Result<void> handOver(const std::vector<std::string>& urls);

    // A name for the session bus made from a bundle identifier ("org.example.app"), and from the
    // data folder when the start names its own: runs with different data are different instances.
    static std::string applicationIdFor(const std::string& bundleIdentifier, const std::string& dataFolder);

    struct State;  // the implementation's

  private:
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orv
