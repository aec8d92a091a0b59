/*
 * Collects the descriptions of matching notes by walking an ELF file from its header to its
 * program headers and on to each note segment. Offsets and sizes taken from the file are compared
 * with the file or segment size before they are used. One damaged header or note fails the whole
 * call, and matches already found are dropped.
 */
#include "Platform/Core/ElfNotes.hpp"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>

#include "Platform/Core/CarefulWrite.hpp"

namespace orv {
namespace {

// Bounds that keep a damaged file from asking for much memory.
constexpr std::size_t kMaxProgramHeaders = 4096;
// 1 MiB; a larger segment is refused, not read in part.
constexpr std::uint64_t kMaxNoteSegment = 1 << 20;

Error notElf(const std::string& what) {
    return Error{ENOEXEC, what};
}

// Rounds up to a multiple of `alignment`, which must not be 0: 5 becomes 8 for an alignment of 4,
// and 8 stays 8.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

Result<std::vector<std::string>> readElfNotes(int fd, std::string_view owner, std::uint32_t type) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return Error::lastErrno("read the status of the file");
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    auto headerBytes = readAt(fd, 0, sizeof(ElfW(Ehdr)));
    if (!headerBytes) {
        return headerBytes.error();
    }
    ElfW(Ehdr) header{};
    if (headerBytes->size() < sizeof header) {
        return notElf("not an ELF file (too short)");
    }
    std::memcpy(&header, headerBytes->data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return notElf("not an ELF file");
    }
    // The ElfW structures have this process's own layout and their fields are used without
    // conversion, so a file of another kind would be misread.
    const unsigned char nativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    const unsigned char nativeOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (header.e_ident[EI_CLASS] != nativeClass || header.e_ident[EI_DATA] != nativeOrder) {
        return notElf("an ELF file of another class or byte order than this machine's");
    }
    // Tested before the entry size, so a file without program headers gives an empty result
    // whatever e_phentsize says.
    if (header.e_phnum == 0) {
        return std::vector<std::string>{};
    }
    // The offset is checked first so that the subtraction cannot wrap. For a file of 1000 bytes
    // with 64-bit headers of 56 bytes at offset 64, 936 bytes remain: 16 headers (896) pass, 17
    // (952) do not.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMaxProgramHeaders ||
        header.e_phoff > fileSize ||
        std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)) > fileSize - header.e_phoff) {
        return notElf("its program headers are damaged");
    }
    auto tableBytes = readAt(fd, header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)));
    if (!tableBytes) {
        return tableBytes.error();
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        std::memcpy(&segment, tableBytes->data() + i * sizeof segment, sizeof segment);
        if (segment.p_type != PT_NOTE) {
            continue;
        }
        if (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset ||
            segment.p_filesz > kMaxNoteSegment) {
            return notElf("a note segment lies outside the file");
        }
        // Notes are aligned to 8 bytes in segments that say so, else to 4.
        const std::uint64_t alignment = segment.p_align == 8 ? 8 : 4;
        auto notes = readAt(fd, segment.p_offset, segment.p_filesz);
        if (!notes) {
            return notes.error();
        }
        const std::vector<std::uint8_t>& bytes = *notes;
        std::uint64_t at = 0;
        // `at` stays below the size whenever the loop repeats, so this cannot wrap. Trailing bytes
        // too few for a note header are ignored.
        while (bytes.size() - at >= sizeof(ElfW(Nhdr))) {
            ElfW(Nhdr) note{};
            std::memcpy(&note, bytes.data() + at, sizeof note);
            const std::uint64_t nameAt = at + sizeof note;
            const std::uint64_t descAt = nameAt + alignUp(note.n_namesz, alignment);
            const std::uint64_t next = descAt + alignUp(note.n_descsz, alignment);
            // `next` is not checked here, so the last note may lack the padding after its
            // description.
            if (descAt > bytes.size() || note.n_descsz > bytes.size() - descAt) {
                return notElf("a note runs past its segment");
            }
            // The name is stored with its terminating NUL.
            const std::string_view name(reinterpret_cast<const char*>(bytes.data() + nameAt),
                                        note.n_namesz > 0 ? note.n_namesz - 1 : 0);
            // The byte after the compared name must really be NUL; a note without a name matches
            // only an empty `owner`.
            if (note.n_type == type && name == owner &&
                (note.n_namesz == 0 || bytes[nameAt + name.size()] == 0)) {
                // Copied by length, so NUL bytes within a description are kept.
                found.emplace_back(reinterpret_cast<const char*>(bytes.data() + descAt), note.n_descsz);
            }
            if (next >= bytes.size()) {
                break;
            }
            at = next;
        }
    }
    return found;
}

}  // namespace orv
