#pragma once

// The --print-menu presenter: a layout as text, one entry per line in menu
// order, submenu entries indented two spaces per level; see the README for
// the format.

#include <string>

#include "controller/MenuLayout.hpp"

namespace hearthmill {

std::string menuAsText(const MenuLayout& layout);

} // namespace hearthmill
