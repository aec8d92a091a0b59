/*
 * Writes files and copies trees by filling a temporary entry in the target's own folder and
 * renaming it to the target. A PendingFile goes through create(), write() and commit();
 * writeFileCarefully() runs that sequence for data already in memory. copyCarefully() lets
 * TreeCopy fill the temporary: entry() sends an entry to file() or folder(), a link by way of
 * linked(), and folder() calls entry() again for its children. Entries are created relative to
 * open folder descriptors, so they stay in the same folder even if its path changes meanwhile.
 * Contents are flushed before the rename and the folder after it; that order must be kept.
 */
#include "Platform/Core/CarefulWrite.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "Platform/Core/Encoding.hpp"

namespace orv {

namespace {

// temporaryNameFor() puts this between the name and the random part, and isTemporaryName()
// searches for it. After a change, temporaries left over under the old mark would count as
// ordinary names and be copied along by TreeCopy::folder().
constexpr std::string_view kTemporaryMark = ".orv-tmp-";
// The entry copied first has depth 0, so depths 0 to 256 pass and 257 is refused with ELOOP. Every
// level keeps its source folder and its new folder open while the children are copied, so this
// bounds the descriptors held as well as the recursion.
constexpr int kMaxCopyDepth = 256;
// Bytes a PendingFile appends before it asks the disk to start writing them.
constexpr std::uint64_t kWritebackStretch = 8 * 1024 * 1024;

// writeAll() with `what` as the message of a failure.
Result<void> writeAllFor(int fd, const std::uint8_t* data, std::size_t size, const std::string& what) {
    // writeAll() calls its failures just "write"; the code is kept and the message replaced, so
    // the caller learns which entry was concerned.
    if (auto written = orv::writeAll(fd, std::span<const std::uint8_t>(data, size)); !written) {
        return Error::fromErrno(written.error().code, what);
    }
    return {};
}

// Copies from the current position of `from` to its end, inside the kernel where possible, else
// through a buffer. Both ways use and advance the positions of the two descriptors, so the loop
// can change from one to the other midway without losing or repeating bytes.
Result<void> copyBytes(int from, int to, const std::string& what) {
    bool plain = false;
    for (;;) {
        if (!plain) {
            // The null offsets make the kernel use and move the file positions. One call copies at
            // most 1 GiB and may copy less, so only a result of 0, the end of the source, finishes
            // the copy.
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
            if (n > 0) {
                continue;
            }
            if (n == 0) {
                return {};
            }
            if (errno == EINTR) {
                continue;
            }
            // These codes mean that this pair of files or this kernel does not support the call,
            // not that the copy is impossible, so the buffer takes over. Other codes, a full disk
            // for example, are real failures.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                return Error::lastErrno(what);
            }
            // Stays set for the rest of this file, so the unsupported call is not tried again
            // before each 64 KiB.
            plain = true;
        }
        std::uint8_t buffer[64 * 1024];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::lastErrno(what);
        }
        if (n == 0) {
            return {};
        }
        if (auto written = writeAllFor(to, buffer, static_cast<std::size_t>(n), what); !written) {
            return written;
        }
    }
}

// One recursive copy out of `fromRoot`. Links are never reproduced: a link whose target the kernel
// resolves beneath `fromRoot` is copied as what it names (a file or a folder with everything in it);
// one that leads outside the root (EXDEV), that is broken (ENOENT) or that goes round in circles
// (ELOOP) fails the copy. A folder reached again inside itself (through a link) is refused (ELOOP).
class TreeCopy {
  public:
    TreeCopy(const RootDirectory& fromRoot, const CopyOptions& options)
        : fromRoot_(fromRoot), options_(options) {}

    // Copies `fromName` in the folder `fromFolder` (`fromPath` beneath the root) to the new name
    // `toName` in `toFolder`.
    Result<void> entry(int fromFolder, const std::string& fromName, const std::string& fromPath, int toFolder,
                       const std::string& toName, int depth) {
        const std::string what = "copy " + (fromPath.empty() ? std::string("/") : fromPath);
        struct stat st {};
        // Looks at the entry itself, not at what a link names, so that a link is noticed here and
        // goes to linked(), where its target is resolved beneath the root.
        if (::fstatat(fromFolder, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return Error::lastErrno(what);
        }
        if (S_ISLNK(st.st_mode)) {
            return linked(fromPath, toFolder, toName, depth, what);
        }
        if (S_ISREG(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if a link has taken the place of the file since
            // fstatat(); otherwise that link would be followed without the check of linked().
            FileDescriptor from(::openat(fromFolder, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!from) {
                return Error::lastErrno(what);
            }
            return file(from.get(), st.st_mode & 07777, toFolder, toName, what);
        }
        if (!S_ISDIR(st.st_mode)) {
            return Error::fromErrno(EINVAL, what + ": only files, folders and links are copied");
        }
        FileDescriptor from(
            ::openat(fromFolder, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from) {
            return Error::lastErrno(what);
        }
        return folder(from.get(), fromPath, toFolder, toName, depth, what);
    }

  private:
    // What the link at `fromPath` names, resolved by the kernel beneath the root; opened again for
    // reading only once it is known to be a file or a folder, and checked to be the same entry.
    Result<void> linked(const std::string& fromPath, int toFolder, const std::string& toName, int depth,
                        const std::string& what) {
        // O_PATH finds the target without opening it for reading, so a pipe or device behind the
        // link is not touched before its type is known. The descriptor also keeps the inode alive,
        // so its number cannot be given to another file before the comparison below.
        auto target = fromRoot_.openFile(fromPath, O_PATH);
        if (!target) {
            const int code = target.error().code;
            return Error{code, what + (code == EXDEV ? ": a link leads outside the folder copied from"
                                       : code == ENOENT
                                           ? ": a link names nothing"
                                           : ": a link cannot be followed (" + target.error().message + ")")};
        }
        struct stat st {};
        if (::fstat(target->get(), &st) != 0) {
            return Error::lastErrno(what);
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            return Error::fromErrno(EINVAL, what + ": only files, folders and links are copied");
        }
        // The path is resolved a second time and may now name something else. O_NONBLOCK keeps the
        // open from waiting on a pipe put there meanwhile, and O_NOCTTY keeps a terminal from
        // becoming the controlling one.
        auto opened = fromRoot_.openFile(
            fromPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
        if (!opened) {
            return Error::fromErrno(opened.error().code, what);
        }
        struct stat again {};
        if (::fstat(opened->get(), &again) != 0) {
            return Error::lastErrno(what);
        }
        // Device and inode together identify an entry. If they differ, the type check above was
        // made on another entry, so the copy stops with EAGAIN.
        if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
            return Error{EAGAIN, what + ": a link changed during the copy"};
        }
        if (S_ISREG(st.st_mode)) {
            return file(opened->get(), st.st_mode & 07777, toFolder, toName, what);
        }
        // The link's own path is passed on, not that of its target: a child `x` of a link `a/l`
        // gets the path `a/l/x`, which the kernel resolves through the link again.
        return folder(opened->get(), fromPath, toFolder, toName, depth, what);
    }

    // Creates `toName` and fills it from the open file `from`, then sets the time, flushes and
    // closes. On failure the partial file stays; copyCarefully() removes the whole temporary.
    Result<void> file(int from, mode_t mode, int toFolder, const std::string& toName,
                      const std::string& what) {
        struct stat before {};
        // Taken before any byte is read, so a source modified during the copy does not pass its
        // newer time on to contents that may be older.
        if (options_.keepModificationTimes && ::fstat(from, &before) != 0) {
            return Error::lastErrno(what);
        }
        // O_EXCL refuses a name that already exists, so the copy can neither overwrite a file nor
        // write through a link.
        FileDescriptor to(::openat(toFolder, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!to) {
            return Error::lastErrno(what);
        }
        bool filled = false;
        if (options_.copyFile) {
            auto fromPath = pathOfDescriptor(from, what);
            if (!fromPath) {
                return fromPath.error();
            }
            auto toPath = pathOfDescriptor(to.get(), what);
            if (!toPath) {
                return toPath.error();
            }
            // If the callback answers false, copyBytes() starts at the current positions of both
            // descriptors. A callback that declines must therefore leave both at the start and
            // `to` empty.
            auto copied = options_.copyFile(from, *fromPath, to.get(), *toPath);
            if (!copied) {
                return Error{copied.error().code, what + ": " + copied.error().message};
            }
            filled = *copied;
        }
        if (!filled) {
            if (auto copied = copyBytes(from, to.get(), what); !copied) {
                return copied;
            }
        }
        // Has to follow the last write, since each write sets the modification time anew, and
        // precede fsync() so that the time is flushed too. UTIME_OMIT leaves the access time
        // alone.
        if (options_.keepModificationTimes) {
            const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
            if (::futimens(to.get(), times) != 0) {
                return Error::lastErrno(what);
            }
        }
        // Closed here rather than by the destructor, so that an error reported by the close still
        // fails the copy.
        if (::fsync(to.get()) != 0 || !to.close()) {
            return Error::lastErrno(what);
        }
        return {};
    }

    // The absolute path the kernel keeps for an open file.
    static Result<std::filesystem::path> pathOfDescriptor(int fd, const std::string& what) {
        std::error_code ec;
        // Needs /proc to be mounted; it is asked for only when a copyFile callback is set, so
        // plain copies do without it.
        auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        if (ec) {
            return Error::fromErrno(ec.value(), what);
        }
        return path;
    }

    // Creates `toName`, lists the children of `from`, copies them one by one through entry() and
    // sets the mode last. Both refusals come before mkdirat(), so a refused folder leaves nothing
    // behind at its own level.
    Result<void> folder(int from, const std::string& fromPath, int toFolder, const std::string& toName,
                        int depth, const std::string& what) {
        struct stat st {};
        if (::fstat(from, &st) != 0) {
            return Error::lastErrno(what);
        }
        if (depth > kMaxCopyDepth) {
            return Error::fromErrno(ELOOP, what);
        }
        // Holds just the folders above this one, not all those copied so far. Two links side by
        // side to the same folder are thus both copied, while a link to a parent is refused before
        // it recurses.
        for (const auto& [device, inode] : open_) {
            if (device == st.st_dev && inode == st.st_ino) {
                return Error{ELOOP, what + ": a link leads back into the folder being copied"};
            }
        }
        // The final mode comes at the end: a source folder with mode 0555 would otherwise refuse
        // its own children to an ordinary user. Until then 0700 keeps other users out of the
        // half-filled copy.
        if (::mkdirat(toFolder, toName.c_str(), 0700) != 0) {
            return Error::lastErrno(what);
        }
        FileDescriptor to(
            ::openat(toFolder, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!to) {
            return Error::lastErrno(what);
        }
        // closedir() closes the descriptor it was given, so the stream gets a duplicate; `from` is
        // still needed to open the children.
        DIR* stream = ::fdopendir(::dup(from));
        if (stream == nullptr) {
            return Error::lastErrno(what);
        }
        // The names are gathered first so that the stream is closed before the recursion and deep
        // trees do not hold one more descriptor per level.
        std::vector<std::string> children;
        while (const dirent* item = ::readdir(stream)) {
            const std::string_view child = item->d_name;
            // Leaving out temporaries also ends a copy into the folder being copied: copying the
            // root to `a` beneath itself creates `.a.orv-tmp-…` in the folder listed here, and
            // without this test the copy would go on into itself.
            if (child != "." && child != ".." && !isTemporaryName(child) &&
                !(options_.leaveOut && options_.leaveOut(child))) {
                children.emplace_back(child);
            }
        }
        ::closedir(stream);
        open_.emplace_back(st.st_dev, st.st_ino);
        for (const auto& child : children) {
            // The root has the empty path, so its child `a` is `a` and not `/a`; paths handed to
            // fromRoot_ stay relative to it.
            const std::string childPath = fromPath.empty() ? child : fromPath + "/" + child;
            if (auto copied = entry(from, child, childPath, to.get(), child, depth + 1); !copied) {
                open_.pop_back();
                return copied;
            }
        }
        open_.pop_back();
        // fchmod() sets the exact bits, whereas the mode given to mkdirat() is reduced by the
        // umask. The flush comes after the children, so it covers their names, and subfolders have
        // been flushed before their parent.
        if (::fchmod(to.get(), st.st_mode & 07777) != 0 || ::fsync(to.get()) != 0) {
            return Error::lastErrno(what);
        }
        return {};
    }

    // Both are references, so the root and the options must outlive the TreeCopy.
    const RootDirectory& fromRoot_;
    const CopyOptions& options_;
    std::vector<std::pair<dev_t, ino_t>> open_;  // the folders on the way to the entry being copied
};

Result<void> flushFolder(int folder, const std::string& what) {
    // EINVAL means that the file system cannot flush a folder at all; that is not counted as a
    // failure of the write.
    if (::fsync(folder) != 0 && errno != EINVAL) {
        return Error::lastErrno(what);
    }
    return {};
}

}  // namespace

// With `offset` the file position stays where it is. For 10 bytes at offset 100, a first call that
// writes 4 is followed by one for the other 6 at 104. Empty data succeeds without a call. After a
// failure, part of the data may already be in the file.
Result<void> writeAll(int fd, std::span<const std::uint8_t> data, std::optional<std::uint64_t> offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            offset ? ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(*offset + done))
                   : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::lastErrno("write");
        }
        // No progress and no errno: without this the loop could repeat the same call forever.
        if (n == 0) {
            return Error::fromErrno(EIO, "write");
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Leaves the file position alone. Asking for 100 bytes at offset 950 of a file of 1000 returns 50;
// an offset at or past the end returns an empty vector and no error.
Result<std::vector<std::uint8_t>> readAt(int fd, std::uint64_t offset, std::uint64_t length) {
    std::vector<std::uint8_t> bytes;
    try {
        // Memory for the full length is taken before reading, even if the file is short. A length
        // beyond what a vector can hold throws as well and is answered as ENOMEM too.
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::exception&) {
        return Error::fromErrno(ENOMEM, "read");
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error::lastErrno("read");
        }
        if (n == 0) {
            break;  // the file is shorter (or got shorter meanwhile)
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// Adds 18 bytes to the name: the dot, 9 for the mark and 8 random characters. Where names are
// limited to 255 bytes, a target name longer than 237 cannot be built this way. A clash with an
// existing entry is not looked for here; the exclusive creation reports it.
std::string temporaryNameFor(std::string_view name) {
    std::string temporary = ".";
    temporary += name;
    temporary += kTemporaryMark;
    temporary += newUuid().substr(0, 8);
    return temporary;
}

bool isTemporaryName(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') {
        return false;
    }
    const auto mark = name.rfind(kTemporaryMark);
    // For `.a.orv-tmp-1234abcd` the mark is at 2 and 19 - 2 - 9 leaves 8, so it matches; any eight
    // characters do. The last mark counts, as the name itself may contain one. A mark at 0 has no
    // leading dot of its own before it and is refused.
    return mark != std::string_view::npos && mark > 0 && name.size() - mark - kTemporaryMark.size() == 8;
}

// The folder of the target is opened once and kept, so the later rename and removal act in that
// same folder, and the rename never crosses file systems.
Result<PendingFile> PendingFile::create(const RootDirectory& root, std::string_view target, mode_t mode) {
    auto parent = root.openParent(target);
    if (!parent) {
        return parent.error();
    }
    std::string temporary = temporaryNameFor(parent->name);
    FileDescriptor file(::openat(parent->directory.get(), temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file) {
        return Error::lastErrno("create a file beside " + parent->name);
    }
    return PendingFile(std::move(parent->directory), std::move(file), std::move(parent->name),
                       std::move(temporary));
}

// A failed write may leave part of `data` in the file and is not remembered, so the caller must
// not go on to commit().
Result<void> PendingFile::write(std::span<const std::uint8_t> data) {
    if (auto written = writeAllFor(file_.get(), data.data(), data.size(), "write " + target_); !written) {
        return written;
    }
    written_ += data.size();
    // With writes of 3 MiB the third brings the total to 9 MiB and starts bytes 0 to 9 MiB; the
    // next start comes at 18 MiB, for the 9 MiB since.
    if (written_ - writebackStarted_ >= kWritebackStretch) {
        // Starts the write-back of the stretch and returns; a failure of the disk shows in commit().
        ::sync_file_range(file_.get(), static_cast<off_t>(writebackStarted_),
                          static_cast<off_t>(written_ - writebackStarted_), SYNC_FILE_RANGE_WRITE);
        writebackStarted_ = written_;
    }
    return {};
}

Result<void> PendingFile::write(std::string_view data) {
    return write(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Result<void> PendingFile::commit(Replace replace) {
    // An empty name means committed or discarded; there is nothing left to rename.
    if (temporary_.empty()) {
        return Error::fromErrno(EINVAL, "write " + target_ + ": already finished");
    }
    const std::string what = "write " + target_;
    // The data must be on disk before the rename, or a crash could leave the target name on a file
    // whose contents were never written.
    if (::fsync(file_.get()) != 0 || !file_.close()) {
        // Built before discard(), whose system calls may overwrite errno.
        auto error = Error::lastErrno(what);
        discard();
        return error;
    }
    if (auto renamed = RootDirectory::renameAt(folder_.get(), temporary_, folder_.get(), target_, replace);
        !renamed) {
        discard();
        return renamed;
    }
    // The temporary name no longer exists, so it is forgotten before anything else can fail;
    // discard() in the destructor then has nothing to unlink. An error of the flush below is
    // reported although the new file already stands under the target name.
    temporary_.clear();
    return flushFolder(folder_.get(), what);
}

void PendingFile::discard() {
    file_.reset();
    // A moved-from object no longer has the folder, and a finished one no longer has the name; in
    // both cases nothing is unlinked. The method may be called repeatedly.
    if (!temporary_.empty() && folder_) {
        ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    }
    temporary_.clear();
}

Result<void> writeFileCarefully(const RootDirectory& root, std::string_view target,
                                std::span<const std::uint8_t> data, Replace replace, mode_t mode) {
    auto pending = PendingFile::create(root, target, mode);
    if (!pending) {
        return pending.error();
    }
    // Returning without commit() is enough to clean up: the destructor of `pending` removes the
    // temporary.
    if (auto written = pending->write(data); !written) {
        return written;
    }
    return pending->commit(replace);
}

Result<void> writeFileCarefully(const RootDirectory& root, std::string_view target, std::string_view data,
                                Replace replace, mode_t mode) {
    return writeFileCarefully(root, target,
                              std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
                              replace, mode);
}

Result<void> copyCarefully(const RootDirectory& fromRoot, std::string_view from, const RootDirectory& toRoot,
                           std::string_view to, Replace replace) {
    return copyCarefully(fromRoot, from, toRoot, to, replace, CopyOptions{});
}

Result<void> copyCarefully(const RootDirectory& fromRoot, std::string_view from, const RootDirectory& toRoot,
                           std::string_view to, Replace replace, const CopyOptions& options) {
    auto fromNormal = RootDirectory::normalize(from);
    if (!fromNormal) {
        return fromNormal.error();
    }
    // The root itself is copied through its own descriptor.
    std::optional<RootDirectory::Parent> source;
    // An empty path is the root, which has no parent to open beneath itself; it is copied as `.`
    // of its own descriptor.
    if (!fromNormal->empty()) {
        auto parent = fromRoot.openParent(*fromNormal);
        if (!parent) {
            return parent.error();
        }
        source = std::move(*parent);
    }
    // A plain number borrowed from `source` or `fromRoot`; `source` has to stay alive until the
    // copy is done.
    const int fromFolder = source ? source->directory.get() : fromRoot.fd();
    const std::string fromName = source ? source->name : std::string(".");

    auto destination = toRoot.openParent(to);
    if (!destination) {
        return destination.error();
    }
    const int toFolder = destination->directory.get();
    const std::string temporary = temporaryNameFor(destination->name);
    // Used on the failure paths before the target has changed. The result is dropped so that the
    // caller gets the original error.
    auto discard = [&] { RootDirectory::removeAllAt(toFolder, temporary).ok(); };

    if (auto copied =
            TreeCopy(fromRoot, options).entry(fromFolder, fromName, *fromNormal, toFolder, temporary, 0);
        !copied) {
        discard();
        return copied;
    }
    if (options.checkCopy) {
        // checkCopy() takes a path, not a descriptor. For `docs/new` the folder `docs` is resolved
        // and the temporary name appended. It runs before the rename, so a refusal needs nothing
        // undone.
        auto target = RootDirectory::normalize(to);
        auto folder =
            toRoot.resolvedPath(target ? std::filesystem::path(*target).parent_path().string() : "");
        auto checked = folder ? options.checkCopy(*folder / temporary) : folder.error();
        if (!checked) {
            discard();
            return checked;
        }
    }
    auto renamed = RootDirectory::renameAt(toFolder, temporary, toFolder, destination->name, replace);
    // rename() replaces a file by a file or an empty folder by a folder; these four codes are its
    // answers to the other combinations. With Replace::Never the error goes straight to the
    // caller. If the exchange below fails, `renamed` keeps the first error and the copy is
    // removed.
    if (!renamed && replace == Replace::Existing &&
        (renamed.error().code == ENOTEMPTY || renamed.error().code == EEXIST ||
         renamed.error().code == EISDIR || renamed.error().code == ENOTDIR)) {
        // A folder (or a file where a folder is, and the reverse) cannot be renamed over: swap the two
        // in one step, then remove the old one under the temporary name.
        if (::renameat2(toFolder, temporary.c_str(), toFolder, destination->name.c_str(), RENAME_EXCHANGE) ==
            0) {
            // The copy is in place; an old entry that resists removal stays hidden under the temporary name.
            RootDirectory::removeAllAt(toFolder, temporary).ok();
            // Marks success, so the failure branch below is skipped.
            renamed = Result<void>();
        }
    }
    if (!renamed) {
        discard();
        return renamed;
    }
    return flushFolder(toFolder, "copy " + destination->name);
}

}  // namespace orv
