#pragma once

// Points in time written the way the CLI writes them, for tests.

#include <string_view>

#include "core/Time.hpp"

namespace hearthmill::test_support {

// An RFC 3339 time; a text that does not read throws, failing the test.
inline Instant at(std::string_view rfc3339) {
    return parseMenuTime(rfc3339).value();
}

} // namespace hearthmill::test_support
