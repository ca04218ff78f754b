// The stored settings file: any bytes read as a store without crashing, and
// what was read writes back and reads again to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/FileUserDefaults.hpp"

using hearthmill::platform::FileUserDefaults;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = FileUserDefaults::decode(bytes);
    const auto again = FileUserDefaults::decode(FileUserDefaults::encode(decoded.values));
    // Keys that are not valid UTF-8 are written with replacement characters,
    // so only byte values are compared, key by key, where the key survived.
    for (const auto& [key, value] : again.values) {
        auto it = decoded.values.find(key);
        if (it != decoded.values.end() && it->second != value) {
            std::abort();
        }
    }
    return 0;
}
