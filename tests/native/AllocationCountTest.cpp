// Counts the codec's heap allocations: its containers, strings and data all
// allocate through the global operator new, which AllocationCounter replaces.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "AllocationCounter.h"
#include "CodecTestSupport.h"
#include "TavroValueSet.h"

namespace {

using Value = TavroValueSet::ZorvValue;

TavroValueSet Request() {
    TavroValueSet set;
    set.SetString("Cmd", W16("DoUpdateCheck"));
    set.SetString("App", W16("VELTRANE"));
    return set;
}

// An update report: a few top-level entries and a nested set of 50 entries,
// some of which are sets again.
TavroValueSet NestedReport() {
    TavroValueSet set;
    set.SetString("UpdateCheck", W16("UpdateAvailable"));
    set.SetValue("IsCritical", Value(std::uint8_t{1}));
    TavroValueSet* updates = set.AddValueSet("S_OK");
    for (int index = 0; index < 50; ++index) {
        const std::string key = "App" + std::to_string(index);
        if (index % 10 == 0) {
            TavroValueSet* record = updates->AddValueSet(key);
            record->SetString("Version", W16("4.1.2.0"));
            record->SetValue("State", Value(std::int32_t{index}));
        } else if (index % 3 == 0) {
            updates->SetValue(key, Value(std::int32_t{index}));
        } else {
            updates->SetString(key, W16("Veltrane 4.1.2.0 -> 4.2.0.0"));
        }
    }
    return set;
}

TavroValueSet Flat(std::size_t count) {
    TavroValueSet set;
    for (std::size_t index = 0; index < count; ++index) {
        const std::string number = std::to_string(index);
        set.SetString("key" + std::string(5 - number.size(), '0') + number, W16("a value longer than inline"));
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

TEST(AllocationCount, WritingAllocatesNothingAndReadingAtMostTwicePerEntry) {
    struct Case {
        const char* name;
        TavroValueSet set;
        bool reversed;
    };
    Case cases[] = {
        {"request", Request(), false},
        {"nested report", NestedReport(), false},
        {"flat 10000", Flat(10000), false},
        {"flat 10000 reversed", Flat(10000), true},
    };
    for (Case& c : cases) {
        const Bytes input = c.reversed ? Reversed(c.set) : SerializeToBytes(c.set);
        TavroValueSet readBack;
        const Measured measured = Measure(c.set, input, readBack);
        const std::size_t entries = CountEntriesDeep(c.set);
        std::cout << c.name << ": " << entries << " entries, write " << measured.writeAllocations << ", read "
                  << measured.readAllocations << " allocations\n";
        EXPECT_EQ(measured.writeAllocations, 0u) << c.name;
        EXPECT_LE(measured.readAllocations, 2 * entries) << c.name;
        EXPECT_EQ(SerializeToBytes(readBack), SerializeToBytes(c.set)) << c.name;
    }
}

// The request's texts fit inside the set, so reading it allocates only the
// entry vector.
TEST(AllocationCount, ReadingTheRequestAllocatesOnlyItsEntries) {
    const Bytes input = SerializeToBytes(Request());
    TavroValueSet readBack;
    const std::uint64_t before = AllocationCount();
    ASSERT_TRUE(readBack.Deserialize(input.data(), static_cast<std::int32_t>(input.size())));
    EXPECT_EQ(AllocationCount() - before, 1u);
    EXPECT_EQ(SerializeToBytes(readBack), input);
}

}  // namespace
