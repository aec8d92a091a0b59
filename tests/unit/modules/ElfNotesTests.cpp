// Notes read from ELF files as ELF readers do: the version note of a plugin library, and the damaged
// files whose headers point outside them, which are refused with a reason instead of being read past.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"
#include "OrvantaLib/OrvantaVersion.hpp"
#include "Platform/Core/ElfNotes.hpp"
#include "Platform/Core/FileDescriptor.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

// A file that can't be opened gives an empty vector rather than an error, so the damage test
// checks the size before it reads a header.
Bytes probeBytes() {
    std::ifstream in(fs::path(ORV_PROBE_DIR) / "good.so", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

ElfW(Ehdr) headerOf(const Bytes& bytes) {
    ElfW(Ehdr) header{};
    // Copied out because a char buffer gives no alignment guarantee for the struct; the caller
    // must pass at least a full header's worth of bytes.
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// The program header of the library's first note segment, and where it lies in the file.
std::size_t noteSegmentAt(const Bytes& bytes) {
    const auto header = headerOf(bytes);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        const std::size_t at = header.e_phoff + i * sizeof segment;
        std::memcpy(&segment, bytes.data() + at, sizeof segment);
        if (segment.p_type == PT_NOTE) {
            return at;
        }
    }
    // Zero can mean "none found" because the ELF header itself occupies offset 0, so no program
    // header starts there.
    return 0;
}

orv::Result<std::vector<std::string>> notesOf(const Bytes& bytes) {
    orv::test::TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading below.
    std::ofstream(dir / "library.so", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    orv::FileDescriptor fd(::open((dir / "library.so").c_str(), O_RDONLY | O_CLOEXEC));
    return orv::readElfNotes(fd.get(), "Orvanta", kORVPluginModuleNoteType);
}

TEST(ElfNotes, TheVersionNoteIsReadFromTheFile) {
    auto notes = notesOf(probeBytes());
    ASSERT_TRUE(notes) << notes.error().message;
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ(notes->front().size(), kORVPluginModuleNoteVersionSize);
    // c_str() ends the comparison at the first NUL, so only the text before it must equal the
    // version; the full size of the note is checked separately above.
    EXPECT_EQ(notes->front().c_str(), std::string(kOrvantaVersion));
}

TEST(ElfNotes, DamagedFilesAreRefusedWithTheirReason) {
    const Bytes library = probeBytes();
    ASSERT_GT(library.size(), sizeof(ElfW(Ehdr)));
    const std::size_t notes = noteSegmentAt(library);
    ASSERT_NE(notes, 0u);
    // Rewrites the field at `offset` of the structure at `at` with `value`.
    auto patched = [&](std::size_t at, std::size_t offset, auto value) {
        Bytes bytes = library;
        // The type of `value` decides how many bytes are overwritten, which is why the cases spell
        // out ElfW(Off), ElfW(Word) or unsigned char.
        std::memcpy(bytes.data() + at + offset, &value, sizeof value);
        return bytes;
    };
    // The segment's p_offset tells where its first note header starts; the last case damages that
    // header.
    ElfW(Phdr) segment{};
    std::memcpy(&segment, library.data() + notes, sizeof segment);
    // Each case is built to fail at one check. The 200 bytes of text are long enough for a header,
    // so the content is refused, while 40 bytes are shorter than a header of either class. A table
    // starting at library.size() has no room for even one entry, and a segment moved to size - 4
    // starts inside the file but ends beyond it.
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"text", Bytes(200, 'x'), "not an ELF file"},
        {"cut in its header", Bytes(library.begin(), library.begin() + 40), "not an ELF file (too short)"},
        {"of another class",
         patched(0, EI_CLASS, static_cast<unsigned char>(sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64)),
         "an ELF file of another class or byte order than this machine's"},
        {"program headers past its end", patched(0, offsetof(ElfW(Ehdr), e_phoff), ElfW(Off){library.size()}),
         "its program headers are damaged"},
        {"a note segment past its end",
         patched(notes, offsetof(ElfW(Phdr), p_offset), ElfW(Off){library.size() - 4}),
         "a note segment lies outside the file"},
        {"a note longer than its segment",
         patched(segment.p_offset, offsetof(ElfW(Nhdr), n_descsz), ElfW(Word){0x7fffffff}),
         "a note runs past its segment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = notesOf(c.bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, ENOEXEC);
        EXPECT_EQ(read.error().message, c.reason);
    }
}

}  // namespace
