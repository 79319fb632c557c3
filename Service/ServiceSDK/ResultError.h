#pragma once
// The plug-in's one error layer. A failure raised as an exception carries its
// HRESULT (ResultError), so that COM and Win32 codes reach the boundary
// unchanged; where an exception stops (the message entry, the check's
// reports, the check driver), DescribeCaughtException turns it into a result
// and a text. Calls that return a result propagate it
// with ZORV_RETURN_IF_FAILED, one line per call; Win32 codes become results
// with ResultFromWin32 and ResultFromLastError.
#include <windows.h>

#include <stdexcept>
#include <string>

namespace zorv {

// HRESULT_FROM_WIN32 as a constant expression: a positive Win32 code c becomes
// 0x80070000 plus the low 16 bits of c; 0 and HRESULTs pass unchanged.
constexpr HRESULT ResultFromWin32(unsigned long code) noexcept {
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// The calling thread's last error as a result; E_FAIL when no error is set.
[[nodiscard]] HRESULT ResultFromLastError() noexcept;

class ResultError : public std::runtime_error {
public:
    ResultError(HRESULT result, const std::string& description) : std::runtime_error(description), result_(result) {}
    explicit ResultError(HRESULT result);
    HRESULT Result() const noexcept { return result_; }

private:
    HRESULT result_;
};

// To be called inside a catch block. The text stays valid while the block runs.
struct CaughtFailure {
    HRESULT result;
    const char* text;
};
// ResultError: its result; a std::system_error of the system's category: its
// Win32 code as a result; std::bad_alloc: E_OUTOFMEMORY ("out of memory");
// another std::exception: E_FAIL; anything else: E_UNEXPECTED ("unknown").
// The text is the exception's description.
[[nodiscard]] CaughtFailure DescribeCaughtException() noexcept;

}  // namespace zorv

// Returns from the calling function, with the result, when the call fails.
#define ZORV_RETURN_IF_FAILED(call)                                  \
    do {                                                             \
        const HRESULT zorvResult_ = (call);                          \
        if (FAILED(zorvResult_)) return zorvResult_;                 \
    } while (false)
