#pragma once
// The key of a value-set entry: narrow bytes of any length. Keys of up to 16
// bytes (nearly all) are held inline, so a set read from bytes builds its keys
// without allocating; a longer key is either an owned heap copy or, for a set
// read from bytes, a slice of that set's read block.
#include <cstddef>
#include <string_view>
#include <utility>

#include "Service/ServiceSDK/SmallCopy.h"

namespace zorv {

class ValueSetKey {
public:
    static constexpr std::size_t kInlineBytes = 16;

    ValueSetKey() noexcept = default;
    // An owned copy of the text.
    explicit ValueSetKey(std::string_view text) : size_(text.size()) {
        char* target = bytes_.inlineBytes;
        if (size_ > kInlineBytes) {
            target = new char[size_];
            bytes_.external = target;
            owned_ = true;
        }
        CopySmall(target, text.data(), size_);
    }
    ValueSetKey(ValueSetKey&& other) noexcept : size_(other.size_), owned_(other.owned_), bytes_(other.bytes_) {
        other.Forget();
    }
    ValueSetKey& operator=(ValueSetKey&& other) noexcept {
        if (this != &other) {
            Release();
            size_ = other.size_;
            owned_ = other.owned_;
            bytes_ = other.bytes_;
            other.Forget();
        }
        return *this;
    }
    ValueSetKey(const ValueSetKey&) = delete;
    ValueSetKey& operator=(const ValueSetKey&) = delete;
    ~ValueSetKey() { Release(); }

    const char* data() const noexcept { return size_ <= kInlineBytes ? bytes_.inlineBytes : bytes_.external; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    operator std::string_view() const noexcept { return std::string_view(data(), size_); }

    // For the reader of a fresh (empty) key: a short key copied inline, at most
    // kInlineBytes; a longer key viewed in storage that outlives this key.
    void AssignInline(const void* text, std::size_t size) noexcept {
        size_ = size;
        CopySmall(bytes_.inlineBytes, text, size);
    }
    void AssignBorrowed(const char* text, std::size_t size) noexcept {
        size_ = size;
        bytes_.external = text;
    }
    // A borrowed key whose storage was copied from oldBase to newBase views the copy.
    void RebaseBorrowed(const char* oldBase, const char* newBase) noexcept {
        if (size_ > kInlineBytes && !owned_) {
            bytes_.external = newBase + (bytes_.external - oldBase);
        }
    }

private:
    void Release() noexcept {
        if (owned_) {
            delete[] bytes_.external;
        }
        Forget();
    }
    void Forget() noexcept {
        size_ = 0;
        owned_ = false;
    }

    std::size_t size_ = 0;
    bool owned_ = false;  // external is a heap copy of this key's own
    union {
        const char* external;
        char inlineBytes[kInlineBytes];
    } bytes_{};
};

}  // namespace zorv
