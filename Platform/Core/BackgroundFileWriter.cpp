#include "Platform/Core/BackgroundFileWriter.hpp"

#include <mutex>
#include <utility>

#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/RootDirectory.hpp"

namespace orv {

struct BackgroundFileWriter::State {
    State(std::filesystem::path file, mode_t mode, Contents contents, Written written)
        : file(std::move(file)), mode(mode), contents(std::move(contents)), written(std::move(written)) {}

    // One write, on the queue.
    void write() {
        {
            std::lock_guard lock(mutex);
            queued = false;  // changes from now on need a write of their own
        }
        const std::string text = contents();
        Result<void> outcome = [&]() -> Result<void> {
            auto folder = RootDirectory::create(file.parent_path());
            if (!folder) {
                return folder.error();
            }
            return writeFileCarefully(*folder, file.filename().string(), text, Replace::Existing, mode);
        }();
        {
            std::lock_guard lock(mutex);
            last = outcome;
        }
        if (written) {
            written(outcome);
        }
    }

    const std::filesystem::path file;
    const mode_t mode;
    const Contents contents;
    const Written written;

    std::mutex mutex;     // guards the two below
    bool queued = false;  // a write is on the queue that has not asked for the contents yet
    Result<void> last;    // the outcome of the last write
};

BackgroundFileWriter::BackgroundFileWriter(std::filesystem::path file, mode_t mode, Contents contents,
                                           Written written)
    : state_(std::make_shared<State>(std::move(file), mode, std::move(contents), std::move(written))) {}

BackgroundFileWriter::~BackgroundFileWriter() {
    (void)flush();
}

const std::filesystem::path& BackgroundFileWriter::file() const {
    return state_->file;
}

void BackgroundFileWriter::changed() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->queued) {
            return;  // the queued write has not taken the contents yet: it takes this change too
        }
        state_->queued = true;
    }
    queue_.dispatch([state = state_] { state->write(); });
}

Result<void> BackgroundFileWriter::flush() {
    // A change announced before now either found a write queued that had not taken the contents, or
    // queued one: both are ahead of this.
    queue_.sync([] {});
    std::lock_guard lock(state_->mutex);
    return state_->last;
}

}  // namespace orv
