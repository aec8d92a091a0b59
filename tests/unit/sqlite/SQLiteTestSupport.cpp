/*
 * Answers two questions for the tests without changing anything: whether a captured log holds a
 * diagnostic for a given operation and text, and how many of this process's descriptors are open
 * on a file.
 */
#include "tests/unit/sqlite/SQLiteTestSupport.hpp"

#include <algorithm>
#include <cctype>

namespace orv::test {

bool hasDiagnostic(const CapturedLog& log, const std::string& operation, const std::string& text) {
    const std::string head = operation + " [Line ";
    const std::string tail = "] " + text;
    for (const std::string& line : log.lines()) {
        // The strict size check leaves at least one character between head and tail, so a missing
        // line number is rejected here; all_of would accept an empty range.
        if (line.size() <= head.size() + tail.size() || line.compare(0, head.size(), head) != 0 ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
            continue;
        }
        const auto number =
            std::string_view(line).substr(head.size(), line.size() - head.size() - tail.size());
        if (std::all_of(number.begin(), number.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return true;
        }
    }
    return false;
}

int openDescriptorsOn(const std::filesystem::path& file) {
    std::error_code ec;
    // The links read below hold resolved paths, so the file's path is resolved as well before the
    // comparison.
    const auto target = std::filesystem::weakly_canonical(file, ec);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const auto link = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && link == target) {
            ++count;
        }
    }
    return count;
}

}  // namespace orv::test
