#pragma once
// The registry calls that answering GetUpdateInfo needs, made directly with
// fixed buffers and nothing else: the limit that the plug-in's own cost is
// measured against.
#include <cstddef>

namespace raw_registry {

// Opens the Update key and reads "UpdateAvailable" as a number, then closes it.
bool ReadUpdateAvailable();

// Opens the Clients key, counts and enumerates its subkeys, and for each
// client opens it by its full path and makes the reads that the client query
// makes for a client with a newer version: "name", "NextVersion", "pv",
// "name" once more (each text in two calls, size then read) and
// "UpdateCondition". Returns the number of clients that had all three texts.
std::size_t QueryClients();

}  // namespace raw_registry
