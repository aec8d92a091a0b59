#include "Platform/Core/Processes.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace orv {

namespace {

// The parent of every process.
std::map<int, int> parentsOfAllProcesses() {
    std::map<int, int> parents;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        if (rest >> state >> ppid)
            parents[std::stoi(name)] = ppid;
    }
    return parents;
}

}  // namespace

std::vector<int> descendantProcesses(int ancestor) {
    const auto parents = parentsOfAllProcesses();
    std::vector<int> found;
    for (const auto& [pid, ppid] : parents) {
        // Up the chain of parents; a process table read while it changes may hold a loop.
        for (int p = ppid, steps = 0; p > 1 && steps < 64; ++steps) {
            if (p == ancestor) {
                found.push_back(pid);
                break;
            }
            auto it = parents.find(p);
            if (it == parents.end())
                break;
            p = it->second;
        }
    }
    return found;
}

}  // namespace orv
