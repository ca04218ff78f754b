/*
 * Carries a one-way cancel signal between threads: request() sets a locked flag, then writes to an
 * eventfd to wake a sleeper. Nothing clears either, so a used object stays cancelled.
 */
#include "RunCancellation.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace hearthmill::platform {

RunCancellation::RunCancellation() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

RunCancellation::~RunCancellation() {
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void RunCancellation::request() {
    {
        std::lock_guard guard(lock_);
        requested_ = true;
    }
    // After the flag: whoever wakes on the descriptor finds it set.
    if (wake_ >= 0) {
        // An eventfd write takes exactly eight bytes, added to its counter.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

bool RunCancellation::requested() const {
    std::lock_guard guard(lock_);
    return requested_;
}

} // namespace hearthmill::platform
