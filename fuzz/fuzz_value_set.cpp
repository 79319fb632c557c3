// Reads arbitrary bytes as a value set; whatever reads must write back, and
// the written form must be stable: reading it and writing again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Service/ServiceSDK/TavroValueSet.h"

using namespace zorv;

namespace {

std::vector<std::uint8_t> WriteOrAbort(const TavroValueSet& set) {
    const std::uint32_t size = set.GetSerializedSize();
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t length = size;
    if (!set.Serialize(bytes.data(), &length) || length != size) {
        std::abort();
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return 0;
    }
    TavroValueSet set;
    if (!set.Deserialize(data, static_cast<std::int32_t>(size))) {
        if (!set.Empty()) {
            std::abort();
        }
        return 0;
    }
    const std::vector<std::uint8_t> first = WriteOrAbort(set);
    TavroValueSet again;
    if (!again.Deserialize(first.data(), static_cast<std::int32_t>(first.size()))) {
        std::abort();
    }
    const std::vector<std::uint8_t> second = WriteOrAbort(again);
    if (first != second) {
        std::abort();
    }
    return 0;
}
