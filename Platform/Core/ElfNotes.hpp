#pragma once
// Notes of an ELF file (a shared library), read from the file as ELF readers do, without loading it:
// the note segments (PT_NOTE) of its program headers, which hold the notes of every allocated
// ".note.*" section. Only files of this machine's class and byte order are read; anything else, and
// headers that point outside the file, are an Error (ENOEXEC) saying what is wrong.
//
// Threads: any; reads only. Ownership: none (the descriptor stays the caller's).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Result.hpp"

namespace orv {

// The descriptions of the notes of owner `owner` and type `type` in the ELF file open at `fd`, in file
// order (none when it has no such note).
Result<std::vector<std::string>> readElfNotes(int fd, std::string_view owner, std::uint32_t type);

}  // namespace orv
