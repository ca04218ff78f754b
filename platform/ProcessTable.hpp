#pragma once

#include <string>
#include <vector>

#include "core/WindowOwner.hpp"

namespace hearthmill::platform {

// Every process under `procRoot` with its parent and short name, read from
// each <pid>/stat; processes that end while it is read are left out.
std::vector<ProcessEntry> readProcessTable(const std::string& procRoot = "/proc");

} // namespace hearthmill::platform
