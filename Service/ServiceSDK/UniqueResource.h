#pragma once
// One owner for any handle-like value. Traits says which values hold nothing
// and how a held value is closed:
//   using Value = ...;                 the handle type
//   static Value Invalid();            the value an empty owner holds
//   static bool IsValid(Value);        whether a value is one to close
//   static void Close(Value);          closes a valid value
// Each resource type is then a traits struct and an alias. Movable, not
// copyable: the value is closed once, by its last owner.
#include <utility>

namespace zorv {

template <class Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Value value) noexcept : value_(value) {}
    ~UniqueResource() { reset(); }
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    [[nodiscard]] Value get() const noexcept { return value_; }
    // For a function that hands the value out through a pointer: what was
    // held is closed first, so the slot can be filled again.
    [[nodiscard]] Value* put() noexcept {
        reset();
        return &value_;
    }
    void reset(Value value = Traits::Invalid()) noexcept {
        if (Traits::IsValid(value_)) Traits::Close(value_);
        value_ = value;
    }
    // Hands the value over to the caller, who closes it.
    [[nodiscard]] Value release() noexcept { return std::exchange(value_, Traits::Invalid()); }
    explicit operator bool() const noexcept { return Traits::IsValid(value_); }

private:
    Value value_ = Traits::Invalid();
};

}  // namespace zorv
