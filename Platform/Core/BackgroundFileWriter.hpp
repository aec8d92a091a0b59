#pragma once
// A file kept up to date in the background. Its owner says when what the file should hold has
// changed; a serial queue on the background pool then asks the owner for the text at that moment and
// writes it carefully (writeFileCarefully, its folder made when missing). Changes made while a write
// waits to start are taken by that write; changes made while one runs lead to one more write after
// it: a burst of changes costs a few writes, and the last of them holds the final state.
//
// Threads: changed() and flush() may be called from any thread. `contents` and `written` are called
// on the writer's queue, one write at a time, with no lock of the writer held; they must not call
// flush(). Ownership: the owner keeps what `contents` and `written` use alive while the writer lives;
// the destructor waits for the writes still to come (flush()).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Result.hpp"

namespace orv {

class BackgroundFileWriter {
  public:
    // The text the file should hold now.
    using Contents = std::function<std::string()>;
    // Told the outcome of each write.
    using Written = std::function<void(const Result<void>& outcome)>;

    BackgroundFileWriter(std::filesystem::path file, mode_t mode, Contents contents,
                         Written written = nullptr);
    ~BackgroundFileWriter();
    BackgroundFileWriter(const BackgroundFileWriter&) = delete;
    BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

    const std::filesystem::path& file() const;

    // What the file should hold has changed: a write follows. Never waits for a write.
    void changed();
    // Waits until the file holds every change announced before the call, and answers the outcome of
    // the last write (success when there was none).
    Result<void> flush();

  private:
    struct State;
    std::shared_ptr<State> state_;
    SerialQueue queue_;
};

}  // namespace orv
