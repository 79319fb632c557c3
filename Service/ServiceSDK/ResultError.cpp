/*
 * Turns failures into results and texts: a ResultError raised without a description gets its code
 * as text, and DescribeCaughtException sorts the exception being handled by type.
 */
#include "Service/ServiceSDK/ResultError.h"

#include <cstdio>
#include <new>
#include <system_error>

namespace zorv {

namespace {

std::string ResultText(HRESULT result) {
    char text[32];
    std::snprintf(text, sizeof(text), "HRESULT 0x%08lX", static_cast<unsigned long>(result));
    return text;
}

}  // namespace

HRESULT ResultFromLastError() noexcept {
    const DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? E_FAIL : ResultFromWin32(code);
}

ResultError::ResultError(HRESULT result) : ResultError(result, ResultText(result)) {}

CaughtFailure DescribeCaughtException() noexcept {
    try {
        // Raises the current exception again so that the handlers below can match it; outside a
        // catch block this would end the process.
        throw;
    } catch (const ResultError& error) {
        return {error.Result(), error.what()};
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        // Only positive codes of the system category count as Win32 codes: 5 becomes 0x80070005,
        // while a generic errno value gives E_FAIL.
        const bool win32 = error.code().category() == std::system_category() && code > 0;
        return {win32 ? ResultFromWin32(static_cast<unsigned long>(code)) : E_FAIL, error.what()};
    } catch (const std::bad_alloc&) {
        return {E_OUTOFMEMORY, "out of memory"};
    } catch (const std::exception& error) {
        return {E_FAIL, error.what()};
    } catch (...) {
        return {E_UNEXPECTED, "unknown"};
    }
}

}  // namespace zorv
