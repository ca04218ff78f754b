#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Utf8.hpp"

// The repair must give valid UTF-8 (repairing it again changes nothing) and
// keep plain ASCII as it was.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string once = hearthmill::repairUtf8(bytes);
    if (hearthmill::repairUtf8(once) != once ||
        hearthmill::repairUtf8InPlace(std::string(bytes)) != once) {
        __builtin_trap();
    }
    bool ascii = true;
    for (char c : bytes) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii && once != bytes) {
        __builtin_trap();
    }
    return 0;
}
