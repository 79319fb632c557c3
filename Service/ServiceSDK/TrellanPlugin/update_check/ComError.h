#pragma once
// A COM failure raised as an exception, where a failed HRESULT cannot simply
// be returned (such as a text that cannot be allocated).
#include <windows.h>

#include <stdexcept>

namespace trellan::update_check {

class ComError : public std::runtime_error {
public:
    explicit ComError(HRESULT code) : std::runtime_error("COM failure"), code_(code) {}
    HRESULT Code() const { return code_; }

private:
    HRESULT code_;
};

}  // namespace trellan::update_check
