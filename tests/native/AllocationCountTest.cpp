// Counts the codec's heap allocations: its containers, strings and data all
// allocate through the global operator new, which AllocationCounter replaces.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "AllocationCounter.h"
#include "CodecTestSets.h"
#include "CodecTestSupport.h"
#include "Service/ServiceSDK/TavroValueSet.h"

using namespace zorv;

namespace {

using Value = TavroValueSet::ZorvValue;

// The update report with a record set for five more applications, so that
// sets are nested two levels deep.
TavroValueSet ReportWithRecords() {
    TavroValueSet set = codec_test_sets::KeyedStatus();
    TavroValueSet* updates = set.GetValue("S_OK")->GetValueSet();
    for (int index = 0; index < 5; ++index) {
        TavroValueSet* record = updates->AddValueSet("App" + std::to_string(index));
        record->SetString("Version", W16("4.1.2.0"));
        record->SetValue("State", Value(std::int32_t{index}));
    }
    return set;
}

// The same entries in reverse key order, so that the reader has to sort.
Bytes Reversed(const TavroValueSet& set) {
    Bytes bytes;
    for (auto entry = set.Entries().rbegin(); entry != set.Entries().rend(); ++entry) {
        const Value& value = entry->value;
        AppendEntry(bytes, entry->key, static_cast<std::uint8_t>(value.GetType()),
                    Bytes(value.GetData(), value.GetData() + value.GetSize()));
    }
    return bytes;
}

struct Measured {
    std::size_t writeAllocations;
    std::size_t readAllocations;
};

Measured Measure(const TavroValueSet& set, const Bytes& input, TavroValueSet& readBack) {
    Bytes buffer(set.GetSerializedSize());
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());

    const std::uint64_t beforeWrite = AllocationCount();
    const std::uint32_t size = set.GetSerializedSize();
    const bool written = set.Serialize(buffer.data(), &length);
    const std::uint64_t afterWrite = AllocationCount();
    EXPECT_TRUE(written);
    EXPECT_EQ(size, length);

    const std::uint64_t beforeRead = AllocationCount();
    const bool read = readBack.Deserialize(input.data(), static_cast<std::int32_t>(input.size()));
    const std::uint64_t afterRead = AllocationCount();
    EXPECT_TRUE(read);
    return Measured{afterWrite - beforeWrite, afterRead - beforeRead};
}

// What reading a set may allocate whatever its size: its own object when it is
// nested, its entry vector, the block for its out-of-line data, and the
// scratch of the sort when its input is out of order.
constexpr std::size_t kReadAllocationsPerSet = 4;

TEST(AllocationCount, WritingAllocatesNothingAndReadingASmallConstantPerSet) {
    struct Case {
        const char* name;
        TavroValueSet set;
        bool reversed;
    };
    Case cases[] = {
        {"request", codec_test_sets::Request(), false},
        {"update report", codec_test_sets::KeyedStatus(), false},
        {"report with records", ReportWithRecords(), false},
        {"flat 10000", codec_test_sets::Flat(), false},
        {"flat 10000 reversed", codec_test_sets::Flat(), true},
    };
    for (Case& c : cases) {
        const Bytes input = c.reversed ? Reversed(c.set) : SerializeToBytes(c.set);
        TavroValueSet readBack;
        const Measured measured = Measure(c.set, input, readBack);
        const std::size_t entries = CountEntriesDeep(c.set);
        const std::size_t sets = CountSetsDeep(c.set);
        std::cout << c.name << ": " << entries << " entries in " << sets << " sets, write " << measured.writeAllocations
                  << ", read " << measured.readAllocations << " allocations\n";
        EXPECT_EQ(measured.writeAllocations, 0u) << c.name;
        EXPECT_LE(measured.readAllocations, kReadAllocationsPerSet * sets) << c.name;
        EXPECT_EQ(SerializeToBytes(readBack), SerializeToBytes(c.set)) << c.name;
    }
}

// The request's texts fit inside the set, so reading it allocates only the
// entry vector.
TEST(AllocationCount, ReadingTheRequestAllocatesOnlyItsEntries) {
    const Bytes input = SerializeToBytes(codec_test_sets::Request());
    TavroValueSet readBack;
    const std::uint64_t before = AllocationCount();
    ASSERT_TRUE(readBack.Deserialize(input.data(), static_cast<std::int32_t>(input.size())));
    EXPECT_EQ(AllocationCount() - before, 1u);
    EXPECT_EQ(SerializeToBytes(readBack), input);
}

}  // namespace
