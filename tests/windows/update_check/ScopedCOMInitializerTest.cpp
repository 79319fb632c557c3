// The apartment guard, on threads of its own so that each test starts with a
// thread outside COM. Whether the thread is still in COM afterwards is seen by
// asking for the multithreaded apartment: S_OK means it had left COM, S_FALSE
// that it is still in the multithreaded apartment, RPC_E_CHANGED_MODE that it is
// still in a single-threaded one.
#include <gtest/gtest.h>
#include <objbase.h>

#include <thread>

#include "Service/ServiceSDK/TrellanPlugin/update_check/ScopedCOMInitializer.h"

namespace {

template <typename Body>
void OnFreshThread(Body body) {
    std::thread(body).join();
}

// Asks for the multithreaded apartment and undoes the request when it succeeded.
HRESULT ProbeApartment() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(result)) {
        CoUninitialize();
    }
    return result;
}

}  // namespace

TEST(ScopedCOMInitializer, EntersASingleThreadedApartmentAndLeavesIt) {
    OnFreshThread([] {
        {
            const base::win::ScopedCOMInitializer guard;
            EXPECT_TRUE(guard.Succeeded());
            EXPECT_EQ(ProbeApartment(), RPC_E_CHANGED_MODE);
        }
        EXPECT_EQ(ProbeApartment(), S_OK);
    });
}

TEST(ScopedCOMInitializer, NestedGuardBalancesItsAlreadyInitializedEntry) {
    OnFreshThread([] {
        {
            const base::win::ScopedCOMInitializer outer;
            {
                const base::win::ScopedCOMInitializer inner;
                EXPECT_TRUE(inner.Succeeded());
            }
            EXPECT_EQ(ProbeApartment(), RPC_E_CHANGED_MODE) << "the inner guard left the outer one's apartment";
        }
        EXPECT_EQ(ProbeApartment(), S_OK) << "the inner guard did not balance its S_FALSE entry";
    });
}

TEST(ScopedCOMInitializer, LeavesAMultithreadedThreadAlone) {
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            const base::win::ScopedCOMInitializer guard;
            EXPECT_FALSE(guard.Succeeded());
        }
        EXPECT_EQ(ProbeApartment(), S_FALSE) << "the guard left an apartment it never entered";
        CoUninitialize();
    });
}
