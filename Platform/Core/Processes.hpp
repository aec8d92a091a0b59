#pragma once
// The process table of the system, as /proc shows it.

#include <vector>

namespace orv {

// Every process below `ancestor` (its children, their children, ...), not `ancestor` itself.
std::vector<int> descendantProcesses(int ancestor);

}  // namespace orv
