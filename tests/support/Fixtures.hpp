#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace hearthmill::test_support {

// A file under tests/fixtures/, whole; empty when it cannot be read.
inline std::string fixtureText(const std::string& relativePath) {
    std::ifstream in(std::string(HEARTHMILL_FIXTURES) + "/" + relativePath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace hearthmill::test_support
