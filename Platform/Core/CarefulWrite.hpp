#pragma once
// Careful writes: a new file or folder is built under a hidden temporary name beside its target,
// beneath the same root, flushed, and put in place with one rename, after which the folder is
// flushed too. Readers see the old entry or the new one, never a mix; every failure removes the
// temporary; a crash leaves at most a hidden temporary, which RootDirectory::list() does not show.
//
// A large PendingFile asks the disk to start writing what it holds every few MiB as it grows (without
// waiting for it), so that the flush of its commit waits for little more than the last stretch
// instead of for the whole file.
//
// Threads: a PendingFile belongs to one thread at a time. Ownership: it owns its temporary until
// commit() or discard(); its destructor discards.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/FileDescriptor.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"

namespace orv {

// Writes all of `data` to `fd`, at `offset` when one is given, else at the file's position; short
// writes and interruptions are continued.
Result<void> writeAll(int fd, std::span<const std::uint8_t> data,
                      std::optional<std::uint64_t> offset = std::nullopt);
// Reads up to `length` bytes of `fd` from `offset` (fewer when the file ends first, none past its
// end); short reads and interruptions are continued. ENOMEM when that much cannot be held.
Result<std::vector<std::uint8_t>> readAt(int fd, std::uint64_t offset, std::uint64_t length);

// The hidden temporary name for building `name`: ".<name>.orv-tmp-<random>".
std::string temporaryNameFor(std::string_view name);
// True for names made by temporaryNameFor().
bool isTemporaryName(std::string_view name);

class PendingFile {
  public:
    // Creates the temporary beside `target` (whose folder must exist beneath `root`).
    static Result<PendingFile> create(const RootDirectory& root, std::string_view target, mode_t mode = 0644);

    PendingFile(PendingFile&& other) noexcept = default;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { discard(); }

    // The temporary's descriptor, open for writing.
    int fd() const { return file_.get(); }
    // Appends all of `data`.
    Result<void> write(std::span<const std::uint8_t> data);
    Result<void> write(std::string_view data);

    // Flushes the data, renames the temporary to the target (an existing target is kept and EEXIST
    // answered with Replace::Never) and flushes the folder. The temporary is gone afterwards,
    // whatever the outcome.
    Result<void> commit(Replace replace);
    // Removes the temporary; nothing happens after a commit.
    void discard();

  private:
    PendingFile(FileDescriptor folder, FileDescriptor file, std::string target, std::string temporary)
        : folder_(std::move(folder)),
          file_(std::move(file)),
          target_(std::move(target)),
          temporary_(std::move(temporary)) {}

    FileDescriptor folder_;
    FileDescriptor file_;
    std::string target_;                  // name in folder_
    std::string temporary_;               // name in folder_; empty once committed or discarded
    std::uint64_t written_ = 0;           // bytes appended by write()
    std::uint64_t writebackStarted_ = 0;  // the disk has been asked to write the bytes before this
};

// Writes `data` as the file `target` beneath `root` carefully.
Result<void> writeFileCarefully(const RootDirectory& root, std::string_view target,
                                std::span<const std::uint8_t> data, Replace replace, mode_t mode = 0644);
Result<void> writeFileCarefully(const RootDirectory& root, std::string_view target, std::string_view data,
                                Replace replace, mode_t mode = 0644);

// Copies the file or folder (with everything in it) `from` beneath `fromRoot` to `to` beneath
// `toRoot`: built as a temporary beside the target, then put in place. A copy never holds a link: a
// link (`from` itself or one inside a folder) whose target the kernel resolves beneath `fromRoot` is
// copied as the file or folder it names; a link that leads outside `fromRoot` fails the whole copy
// with EXDEV, a broken one with ENOENT, and a link back into a folder being copied with ELOOP.
// With Replace::Existing an existing target (a file, or a folder with everything in it) is swapped
// out in one step and then removed.
Result<void> copyCarefully(const RootDirectory& fromRoot, std::string_view from, const RootDirectory& toRoot,
                           std::string_view to, Replace replace);

// How copyCarefully() copies the files of a tree.
struct CopyOptions {
    // Files and folders (at any depth, below the one copied) whose names this answers true for are left
    // out.
    std::function<bool(std::string_view name)> leaveOut;
    // May fill the new, empty file `to` with the contents of the regular file `from`, both open (`from`
    // for reading, `to` for writing) and both named by the absolute paths the kernel resolved for them,
    // for libraries that only take names. Answers true when it filled `to`, false to leave the file to
    // the plain copy of its bytes. Runs on the copying thread; a failure fails the whole copy.
    std::function<Result<bool>(int from, const std::filesystem::path& fromPath, int to,
                               const std::filesystem::path& toPath)>
        copyFile;
    // Every copied file keeps the modification time its source had when the copy of it began.
    bool keepModificationTimes = false;
    // May refuse the complete copy, given by the absolute path the kernel resolved for it under its
    // temporary name, before it is put in place: a failure fails the whole copy and leaves the target
    // as it was. Runs on the copying thread.
    std::function<Result<void>(const std::filesystem::path& copy)> checkCopy;
};

// copyCarefully() with `options`.
Result<void> copyCarefully(const RootDirectory& fromRoot, std::string_view from, const RootDirectory& toRoot,
                           std::string_view to, Replace replace, const CopyOptions& options);

}  // namespace orv
