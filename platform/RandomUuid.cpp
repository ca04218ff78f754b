#include "platform/RandomUuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

namespace hearthmill::platform {

namespace {

// The kernel's random bytes for several ids at once: each refresh takes an
// id, and one system call per id was a measurable part of a refresh. Per
// thread, so no lock; a forked child never runs this before an exec.
class RandomPool {
  public:
    bool take(std::uint8_t* out, std::size_t count) {
        if (used_ + count > pool_.size()) {
            if (!refill()) {
                return false;
            }
        }
        std::memcpy(out, pool_.data() + used_, count);
        // Handed out once only.
        std::memset(pool_.data() + used_, 0, count);
        used_ += count;
        return true;
    }

  private:
    bool refill() {
        std::size_t filled = 0;
        while (filled < pool_.size()) {
            const ssize_t got = ::getrandom(pool_.data() + filled, pool_.size() - filled, 0);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (got < 0 && errno != EINTR) {
                return false;
            }
        }
        used_ = 0;
        return true;
    }

    std::array<std::uint8_t, 256> pool_{};
    std::size_t used_ = 256;
};

} // namespace

std::string randomUuidText() {
    std::array<std::uint8_t, 16> bytes{};
    thread_local RandomPool pool;
    if (!pool.take(bytes.data(), bytes.size())) {
        // getrandom is missing only on very old kernels; ids need to be unique, not secret.
        std::random_device device;
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(device());
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace hearthmill::platform
