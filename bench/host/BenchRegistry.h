#pragma once
// The updater's registry state that the measurements run against.
#include <windows.h>

#include <cstddef>
#include <string>

namespace bench_registry {

enum class NameOrder {
    LikeKeys,      // display names sort in the order the client keys are enumerated
    AgainstKeys,   // display names sort in the opposite order
};

// Empties the Update key, sets "UpdateAvailable" and "LastChecked" and adds
// count clients, each with an installed version 1.0.0.0, an offered 1.0.1.0
// and "UpdateCondition" 1.
void WriteNewerClients(std::size_t count, DWORD updateAvailable, DWORD lastChecked, NameOrder order);

// The updater's program path and version, pointing at a front-end that does not exist.
void WriteMissingFrontEnd();

// Removes the Update key.
void Clear();

}  // namespace bench_registry
