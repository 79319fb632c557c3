// The one owner of handles, keys, texts and apartments: each value it owns is
// closed exactly once, by its last owner, and values that hold nothing never.
#include <gtest/gtest.h>

#include <vector>

#include "Service/ServiceSDK/Win32Resources.h"

using namespace zorv;

namespace {

// Values are small numbers; 0 holds nothing. Closes are recorded in order.
std::vector<int> closed;

struct RecordingTraits {
    using Value = int;
    static int Invalid() noexcept { return 0; }
    static bool IsValid(int value) noexcept { return value != 0; }
    static void Close(int value) noexcept { closed.push_back(value); }
};
using Recorded = UniqueResource<RecordingTraits>;

class UniqueResourceTest : public ::testing::Test {
protected:
    // The list is shared by the whole program, so it is emptied before each test of this fixture;
    // closes left from an earlier test would otherwise show up in the exact comparisons.
    void SetUp() override { closed.clear(); }
};

TEST_F(UniqueResourceTest, MovesHandTheValueOverAndCloseWhatTheTargetHeld) {
    {
        Recorded first(1);
        Recorded second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), 1);

        Recorded third(3);
        // The 3 must be closed by the assignment itself and not at the end of the scope, so the
        // list is checked while all three owners are still alive.
        third = std::move(second);
        EXPECT_EQ(closed, std::vector<int>{3}) << "the value the target held is closed on assignment";
        EXPECT_EQ(third.get(), 1);
        EXPECT_FALSE(second);
    }
    EXPECT_EQ(closed, (std::vector<int>{3, 1})) << "moved-from owners close nothing";
}

TEST_F(UniqueResourceTest, PutResetAndReleaseCloseOnlyWhatTheyReplace) {
    // The owner goes from 1 to 2 to 4: put() closes 1 before the new value is written into its
    // slot, reset(4) closes 2, and release() gives up 4 unclosed, so the last reset() has nothing
    // to close.
    Recorded owner(1);
    *owner.put() = 2;
    EXPECT_EQ(closed, std::vector<int>{1});
    owner.reset(4);
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    EXPECT_EQ(owner.release(), 4);
    EXPECT_FALSE(owner);
    owner.reset();
    EXPECT_EQ(closed, (std::vector<int>{1, 2})) << "a released value belongs to the caller";
}

TEST(KernelHandleOwner, ClosesARealHandleAndTakesBothFailureValuesForNone) {
    EXPECT_FALSE(UniqueHandle(nullptr));
    EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE));

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    DWORD flags = 0;
    {
        const UniqueHandle owner(event);
        EXPECT_TRUE(owner);
        EXPECT_TRUE(GetHandleInformation(event, &flags));
    }
    // The raw value is asked about again after its owner is gone. No other handle is opened in
    // between, so the number cannot have been given out anew.
    EXPECT_FALSE(GetHandleInformation(event, &flags)) << "the owner did not close its handle";
}

TEST(BstrOwner, CopiesTextsWithEmbeddedZerosAndReadsNoneAsEmpty) {
    // The length is passed because the constructor would otherwise stop at the zero and leave just
    // "a".
    const std::wstring text(L"a\0b", 3);
    const UniqueBstr copy = MakeBstr(text);
    ASSERT_TRUE(copy);
    EXPECT_EQ(SysStringLen(copy.get()), 3u);
    EXPECT_EQ(BstrText(copy), text);
    EXPECT_EQ(BstrText(UniqueBstr()), L"");
}

}  // namespace
