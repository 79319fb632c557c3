#pragma once
// The plug-in's one error layer (docs/contract.md, "Errors inside the
// plug-in"). An expected failure (a key the registry refuses, a file test
// that cannot decide) is a value: a Result that holds either what the call
// makes or the Failure, its HRESULT and its text. Calls that return an HRESULT
// propagate it with ZORV_RETURN_IF_FAILED, one line per call; Win32 codes
// become results with ResultFromWin32 and ResultFromLastError. Exceptions are
// left for what no caller expects (out of memory); where one stops (the
// message entry, the check's reports, the check driver),
// DescribeCaughtException turns it into a result and a text.
#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace zorv {

// HRESULT_FROM_WIN32 as a constant expression: a positive Win32 code c becomes
// 0x80070000 plus the low 16 bits of c; 0 and HRESULTs pass unchanged.
constexpr HRESULT ResultFromWin32(unsigned long code) noexcept {
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// The calling thread's last error as a result; E_FAIL when no error is set.
[[nodiscard]] HRESULT ResultFromLastError() noexcept;

// The Win32 code inside a result of the Win32 facility; any other result as it is.
constexpr unsigned long Win32CodeOf(HRESULT result) noexcept {
    return HRESULT_FACILITY(result) == FACILITY_WIN32 ? static_cast<unsigned long>(HRESULT_CODE(result))
                                                      : static_cast<unsigned long>(result);
}

// An expected failure: the result that the caller passes on and the text that
// its log line carries.
struct Failure {
    HRESULT result;
    std::string text;
};

// What a call makes, or the failure that kept it from making it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : failure_{failure.result, std::move(failure.text)} {}

    explicit operator bool() const noexcept { return value_.has_value(); }
    // Only when the call succeeded.
    const T& Value() const& { return *value_; }
    T& Value() & { return *value_; }
    T&& Value() && { return std::move(*value_); }
    // Only when it failed.
    const Failure& Error() const& { return failure_; }
    Failure&& Error() && { return std::move(failure_); }

private:
    std::optional<T> value_;
    Failure failure_{S_OK, std::string()};
};

// A call that makes nothing: success, or its failure.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const noexcept { return !failure_.has_value(); }
    const Failure& Error() const& { return *failure_; }
    Failure&& Error() && { return std::move(*failure_); }

private:
    std::optional<Failure> failure_;
};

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
#define ZORV_RETURN_IF_FAILED(call)                  \
    do {                                             \
        const HRESULT zorvResult_ = (call);          \
        if (FAILED(zorvResult_)) return zorvResult_; \
    } while (false)

// Returns from the calling function, with the failure, when the call of a
// Result<void> fails.
#define ZORV_RETURN_IF_ERROR(call)                                 \
    do {                                                           \
        ::zorv::Result<void> zorvOutcome_ = (call);                \
        if (!zorvOutcome_) return std::move(zorvOutcome_).Error(); \
    } while (false)
