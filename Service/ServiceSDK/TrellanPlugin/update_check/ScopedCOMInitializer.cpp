#include "Service/ServiceSDK/TrellanPlugin/update_check/ScopedCOMInitializer.h"

#include <objbase.h>

namespace base {
namespace win {

namespace {
constexpr DWORD kApartmentFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE;
static_assert(kApartmentFlags == 6, "single-threaded apartment without OLE1 DDE");
}  // namespace

ScopedCOMInitializer::ScopedCOMInitializer() : apartment_(zorv::EnterComApartment(kApartmentFlags)) {}

bool ScopedCOMInitializer::Succeeded() const { return static_cast<bool>(apartment_); }

}  // namespace win
}  // namespace base
