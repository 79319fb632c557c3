// The registry key of the plug-in's reads against the prefix's real registry:
// what a value read gives, and a text that the updater changes under it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/RegKey.h"
#include "UpdaterRegistry.h"

namespace {

using test_registry::AddClient;
using test_registry::kUpdateKey;

// Each case starts from no updater state and leaves none.
class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override { test_registry::ResetUpdateKey(); }
    void TearDown() override { test_registry::ResetUpdateKey(); }
};

// Each read tells a missing value from one of another type and from a read
// that failed, so that a caller can decide which of them counts as absent.
struct ReadCase {
    const char* name;
    const wchar_t* valueName;
    LSTATUS numberStatus;
    DWORD number;
    LSTATUS textStatus;
    std::wstring text;
};

const ReadCase kReadCases[] = {
    {"Number", L"Number", ERROR_SUCCESS, 7, ERROR_UNSUPPORTED_TYPE, L""},
    {"Text", L"Text", ERROR_UNSUPPORTED_TYPE, 0, ERROR_SUCCESS, L"seven"},
    {"EmptyText", L"Empty", ERROR_UNSUPPORTED_TYPE, 0, ERROR_SUCCESS, L""},
    {"Missing", L"Missing", ERROR_FILE_NOT_FOUND, 0, ERROR_FILE_NOT_FOUND, L""},
};

class RegistryReadTest : public RegKeyTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegistryReadTest, KeepsItsErrorCode) {
    const ReadCase& read = GetParam();
    test_registry::SetDword(kUpdateKey, L"Number", 7);
    test_registry::SetString(kUpdateKey, L"Text", L"seven");
    test_registry::SetString(kUpdateKey, L"Empty", L"");
    const auto opened = winreg::RegKey::Open(kUpdateKey);
    ASSERT_TRUE(opened) << opened.Error().text;
    const winreg::RegKey& key = opened.Value();
    const auto number = key.TryGetDword(read.valueName);
    EXPECT_EQ(number.status, read.numberStatus);
    EXPECT_EQ(number.value, read.number);
    const auto text = key.TryGetString(read.valueName);
    EXPECT_EQ(text.status, read.textStatus);
    EXPECT_EQ(text.value, read.text);
}

INSTANTIATE_TEST_SUITE_P(Values, RegistryReadTest, ::testing::ValuesIn(kReadCases), RowName());

TEST_F(RegKeyTest, ReadOfAKeyDeletedSinceItWasOpenedFailsButIsNotMissing) {
    AddClient(L"A", L"Alpha", std::nullopt, std::nullopt);
    const auto client = winreg::RegKey::OpenExisting(test_registry::ClientKey(L"A"));
    ASSERT_TRUE(client && client.Value());
    test_registry::ResetUpdateKey();
    const auto name = client.Value()->TryGetString(L"name");
    EXPECT_EQ(name.status, ERROR_KEY_DELETED);
}

LSTATUS WriteText(const wchar_t* valueName, const std::wstring& text) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, kUpdateKey, valueName, REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The updater may rewrite a text between the read of its size and the read of
// the text. Each case makes its writes there, one before each read, through
// the test build's observer of text reads.
struct ChangedTextCase {
    const char* name;
    std::vector<std::optional<std::wstring>> writes;  // nullopt: the value is deleted
    LSTATUS status;
    std::wstring text;
    std::size_t reads;
};

const ChangedTextCase kChangedTextCases[] = {
    // One that grew meanwhile is read again, never taken as missing.
    {"GrowsOnce", {std::wstring(100, L'9')}, ERROR_SUCCESS, std::wstring(100, L'9'), 2},
    {"GrowsBeforeTwoReads",
     {std::wstring(100, L'9'), std::wstring(200, L'8')},
     ERROR_SUCCESS,
     std::wstring(200, L'8'),
     3},
    {"Shrinks", {std::wstring(L"1")}, ERROR_SUCCESS, L"1", 1},
    {"IsDeleted", {std::nullopt}, ERROR_FILE_NOT_FOUND, L"", 1},
};

class TextRewriter final : public winreg::TextReadObserver {
public:
    explicit TextRewriter(const std::vector<std::optional<std::wstring>>& writes) : writes_(writes) {
        winreg::SetTextReadObserver(this);
    }
    ~TextRewriter() { winreg::SetTextReadObserver(nullptr); }
    TextRewriter(const TextRewriter&) = delete;
    TextRewriter& operator=(const TextRewriter&) = delete;

    void BeforeRead(const wchar_t* valueName) override {
        if (reads_ < writes_.size()) {
            const std::optional<std::wstring>& write = writes_[reads_];
            const LSTATUS result = write ? WriteText(valueName, *write)
                                         : RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUpdateKey, valueName);
            EXPECT_EQ(result, ERROR_SUCCESS) << "write " << reads_;
        }
        ++reads_;
    }
    std::size_t Reads() const { return reads_; }

private:
    const std::vector<std::optional<std::wstring>>& writes_;
    std::size_t reads_ = 0;
};

class ChangedTextReadTest : public RegKeyTest, public ::testing::WithParamInterface<ChangedTextCase> {};

TEST_P(ChangedTextReadTest, GivesTheTextAsTheLastReadFoundIt) {
    const ChangedTextCase& c = GetParam();
    ASSERT_EQ(WriteText(L"version", L"1.0"), ERROR_SUCCESS);
    const auto opened = winreg::RegKey::Open(kUpdateKey);
    ASSERT_TRUE(opened) << opened.Error().text;
    const winreg::RegKey& key = opened.Value();
    TextRewriter rewriter(c.writes);
    const auto text = key.TryGetString(L"version");
    EXPECT_EQ(text.status, c.status);
    EXPECT_EQ(text.value, c.text);
    EXPECT_EQ(rewriter.Reads(), c.reads) << "reads of the text after its size was asked";
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ChangedTextReadTest, ::testing::ValuesIn(kChangedTextCases), RowName());

}  // namespace
