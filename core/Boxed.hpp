#pragma once

#include <memory>
#include <utility>

namespace hearthmill {

// An immutable value kept behind a shared pointer, so a rare, large case does
// not widen every variant that can hold it. Copies share the value (it never
// changes, so they stay independent); equality compares the values.
template <class T> class Boxed {
  public:
    Boxed(T value) : value_(std::make_shared<const T>(std::move(value))) {}

    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }

    bool operator==(const Boxed& other) const {
        return value_ == other.value_ || *value_ == *other.value_;
    }

  private:
    std::shared_ptr<const T> value_;
};

} // namespace hearthmill
