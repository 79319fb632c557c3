// The failure texts and the progress arithmetic, without a server: the state
// objects are in-process fakes of the updater's IWebAppState.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "RowName.h"
#include "Service/ServiceSDK/TrellanPlugin/update_check/CheckResults.h"

using namespace trellan::update_check;

using Microsoft::WRL::ComPtr;

namespace {

// One answer of a state object: a value, or the HRESULT of a failed call.
template <typename T>
struct Answer {
    // Both members have defaults, so {} stands for a successful read of zero or an empty string,
    // while {value} sets the value alone and leaves the result at S_OK.
    T value{};
    HRESULT result = S_OK;
};

// No argument lets the compiler deduce T, so a row names it, as in Failed<ULONG>().
template <typename T>
Answer<T> Failed() {
    return Answer<T>{T{}, E_FAIL};
}

struct StateAnswers {
    Answer<std::wstring> availableVersion;
    Answer<ULONG> downloaded;
    Answer<ULONG> total;
    Answer<LONG> installProgress;
};

// Lives on the heap by its reference count alone: the count starts at zero, the ComPtr built
// around a new fake raises it to one, and the Release that brings it back to zero deletes the
// object. A fake that no owner takes is never freed.
class FakeAppState : public IWebAppState {
public:
    explicit FakeAppState(const StateAnswers& stateAnswers) : answers_(stateAnswers) {}

    // One pointer serves all three identifiers. COM wants the reference counted for the caller on
    // success and the out pointer set to null on refusal.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebAppState) {
            *object = static_cast<IWebAppState*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because no member may be read once the object has deleted
        // itself.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // Compute hands the state number over separately, next to the state object, so a progress
    // computation that asked the object for it would meet a failure here.
    HRESULT STDMETHODCALLTYPE get_stateValue(LONG*) override { return E_NOTIMPL; }
    // A successful answer is a new BSTR that the caller has to free; a failed one leaves null, so
    // there is nothing to free.
    HRESULT STDMETHODCALLTYPE get_availableVersion(BSTR* version) override {
        *version = SUCCEEDED(answers_.availableVersion.result) ? SysAllocString(answers_.availableVersion.value.c_str())
                                                               : nullptr;
        return answers_.availableVersion.result;
    }
    HRESULT STDMETHODCALLTYPE get_bytesDownloaded(ULONG* bytes) override { return Give(answers_.downloaded, bytes); }
    HRESULT STDMETHODCALLTYPE get_totalBytesToDownload(ULONG* bytes) override { return Give(answers_.total, bytes); }
    HRESULT STDMETHODCALLTYPE reservedSlot11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE reservedSlot12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_installProgress(LONG* percent) override {
        return Give(answers_.installProgress, percent);
    }
    HRESULT STDMETHODCALLTYPE reservedSlot14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE reservedSlot15() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_errorCode(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE reservedSlot17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_completionMessage(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_installerResultCode(LONG*) override { return E_NOTIMPL; }

private:
    // Being private, it rules out a fake on the stack or a delete from outside, either of which
    // would bypass the reference count.
    virtual ~FakeAppState() = default;

    // Sets the out value on failure too, to zero, so that a caller never reads an uninitialised
    // number.
    template <typename T>
    static HRESULT Give(const Answer<T>& answer, T* out) {
        *out = SUCCEEDED(answer.result) ? answer.value : T{};
        return answer.result;
    }

    // A copy, so the fake does not depend on how long the table row or temporary it was built from
    // lives.
    StateAnswers answers_;
    // The first owner's reference is the first one counted.
    std::atomic<ULONG> references_{0};
};

// State and answers stay apart because ComputeProgress takes them as two lists, matched by index.
struct AppInPass {
    std::uint32_t state;
    StateAnswers answers;
};

// Makes each call as it is asked, as a check that is not given up does.
class DirectCalls : public ServerCalls {
public:
    HRESULT Make(const wchar_t*, const std::function<HRESULT()>& call) override { return call(); }
};

// One polling pass over the given applications.
struct Pass {
    bool anyActive;
    ProgressReading reading;
};

// Builds both lists in the order of apps, so index i means the same application in each, and that
// index is what comes back as the reading's position. The ticks belong to the caller: they go in
// as the previous pass left them and come out updated, which lets a test chain several passes. The
// fakes are released when appStates goes out of scope.
Pass Compute(const std::vector<AppInPass>& apps, std::uint32_t* installTicks) {
    std::vector<std::uint32_t> states;
    std::vector<ComPtr<IWebAppState>> appStates;
    for (const AppInPass& app : apps) {
        states.push_back(app.state);
        appStates.emplace_back(new FakeAppState(app.answers));
    }
    Pass pass{false, ProgressReading()};
    DirectCalls calls;
    pass.anyActive = ComputeProgress(states, appStates, installTicks, &pass.reading, calls);
    return pass;
}

// Fills only the two byte counts; for example Downloading(1, 4) is a quarter of the bytes and is
// expected to read as 12 percent.
AppInPass Downloading(ULONG downloaded, ULONG total) {
    return AppInPass{7, StateAnswers{{}, {downloaded}, {total}, {}}};
}

// Takes an Answer instead of a number so that a row can also give a failed read, or a value
// outside 0 to 100 such as 101.
AppInPass Installing(Answer<LONG> progress) { return AppInPass{13, StateAnswers{{}, {}, {}, progress}}; }

AppInPass InState(std::uint32_t state) { return AppInPass{state, StateAnswers()}; }

AppInPass Available(Answer<std::wstring> version) { return AppInPass{4, StateAnswers{version, {}, {}, {}}}; }

// The 5000 characters between angle brackets must come back as all 5002, which a fixed buffer of a
// smaller size would cut short. The first line pins %s to wide text, because C runtimes differ on
// what it means in a wide format.
TEST(FormatWide, MeasuresBeforeFormattingAndReadsPercentSAsWideText) {
    EXPECT_EQ(FormatWide(L"a %s %d 0x%X", L"wide", -5, 0x80070005u), L"a wide -5 0x80070005");
    const std::wstring longText(5000, L'x');
    EXPECT_EQ(FormatWide(L"<%s>", longText.c_str()), L"<" + longText + L">");
    EXPECT_EQ(FormatWide(L"%s", L""), L"");
}

// The result is unsigned so that literals such as 0x80070005u fit without a cast; the test
// converts it to HRESULT. An exit code of 0 is printed, and only nullopt leaves that part out.
struct ErrorTextCase {
    const char* name;
    std::uint32_t kind;
    std::uint32_t result;
    std::optional<std::int32_t> exitCode;
    std::wstring message;
    std::wstring expected;
};

// GoogleTest finds this by the argument's namespace and then prints a failing row by its name
// instead of its raw bytes.
void PrintTo(const ErrorTextCase& c, std::ostream* out) { *out << c.name; }

class CheckErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(CheckErrorTextTest, FormsTheText) {
    const ErrorTextCase& c = GetParam();
    EXPECT_EQ(CheckErrorText(c.kind, static_cast<HRESULT>(c.result), c.exitCode, c.message), c.expected);
}

// An empty message is replaced by the standard sentence, and a message with percent signs must
// pass through unchanged, which it would not if it were used as a format. Result 0xA043081D
// overrides everything: kind, message and exit code 3 all vanish from the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, CheckErrorTextTest,
    ::testing::Values(ErrorTextCase{"NoMessage", 4, 0x80070005u, std::nullopt, L"",
                                    L"Update check failed to start.\n(Error code 4: 0x80070005)"},
                      ErrorTextCase{"MessageAndExitCode", 7, 0x80040902u, -1, L"M",
                                    L"M\n(Error code 7: 0x80040902)(Exit code: -1)"},
                      ErrorTextCase{"HexWithoutLeadingZeros", 3, 0x0000ABCDu, 0, L"",
                                    L"Update check failed to start.\n(Error code 3: 0xABCD)(Exit code: 0)"},
                      ErrorTextCase{"MessageIsNoFormat", 8, 0x80040813u, std::nullopt, L"100% done %s %d",
                                    L"100% done %s %d\n(Error code 8: 0x80040813)"},
                      ErrorTextCase{"BusyAloneWhateverTheKind", 7, 0xA043081Du, 3, L"M",
                                    L"The updater is currently running. Refresh in a minute to check again."}),
    RowName());

// One pass with its expected reading. The ticks count passes in which an installing application
// gave no usable percent; position is the index, within the pass, of the application the reading
// belongs to.
struct ProgressCase {
    const char* name;
    std::vector<AppInPass> apps;
    std::uint32_t ticksBefore;
    bool anyActive;
    std::uint32_t percent;
    std::wstring versionText;
    std::size_t position;
    std::uint32_t ticksAfter;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class ComputeProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ComputeProgressTest, DerivesThePass) {
    const ProgressCase& c = GetParam();
    std::uint32_t installTicks = c.ticksBefore;
    const Pass pass = Compute(c.apps, &installTicks);
    EXPECT_EQ(pass.anyActive, c.anyActive);
    EXPECT_EQ(pass.reading.percent, c.percent);
    EXPECT_EQ(pass.reading.versionText, c.versionText);
    EXPECT_EQ(pass.reading.position, c.position);
    EXPECT_EQ(installTicks, c.ticksAfter);
}

// Expected values by range: downloading gives bytes * 50 / total, capped at 50, so 1 of 4 is 12;
// states 3, 8, 9 and 10 give 51 and reset the ticks; a valid install progress gives 50 plus half,
// so 37 is 68. An unusable one adds a tick and gives 52 + ticks / 3, so tick 140 is 98, and tick
// 141 falls back to 52. Applications are taken in order, so a reset before or after an installing
// one leaves 1 or 0 ticks.
INSTANTIATE_TEST_SUITE_P(
    Passes, ComputeProgressTest,
    ::testing::Values(
        ProgressCase{"OneOfFourBytes", {InState(14), Downloading(1, 4)}, 0, true, 12, L"", 1, 0},
        ProgressCase{"AllBytes", {Downloading(4, 4)}, 0, true, 50, L"", 0, 0},
        ProgressCase{"MoreBytesThanAnnouncedStaysInDownloadRange", {Downloading(8, 4)}, 0, true, 50, L"", 0, 0},
        ProgressCase{"NoTotalSetsNothing", {InState(2), Downloading(3, 0)}, 0, true, 0, L"", 0, 0},
        ProgressCase{"FailedByteReadSetsNothing",
                     {InState(1), AppInPass{7, StateAnswers{{}, Failed<ULONG>(), {4}, {}}}},
                     0,
                     true,
                     0,
                     L"",
                     0,
                     0},
        ProgressCase{"BetweenDownloadAndInstallResetsTicks", {InState(3), InState(10)}, 7, true, 51, L"", 1, 0},
        ProgressCase{"InstallProgress", {Installing({37})}, 4, true, 68, L"", 0, 4},
        ProgressCase{"InstallProgressComplete", {Installing({100})}, 0, true, 100, L"", 0, 0},
        ProgressCase{"InvalidInstallProgressCountsAPass", {Installing({101})}, 0, true, 52, L"", 0, 1},
        ProgressCase{"NegativeInstallProgressIsInvalid", {Installing({-1})}, 2, true, 53, L"", 0, 3},
        ProgressCase{"FailedInstallProgressCountsAPass", {Installing(Failed<LONG>())}, 139, true, 98, L"", 0, 140},
        ProgressCase{"CountedPassesRunOutAt141", {Installing({101})}, 140, true, 52, L"", 0, 141},
        ProgressCase{"ResetAfterInstallingInTheSamePass", {Installing({101}), InState(9)}, 5, true, 51, L"", 1, 0},
        ProgressCase{"ResetBeforeInstallingInTheSamePass", {InState(8), Installing({101})}, 5, true, 52, L"", 1, 1},
        ProgressCase{"AvailableVersion", {Available({L"4.2.0.0"}), InState(5)}, 0, true, 0, L"4.2.0.0", 0, 0},
        ProgressCase{"FailedAvailableVersionStillSetsPosition",
                     {InState(6), Available(Failed<std::wstring>())},
                     0,
                     true,
                     0,
                     L"",
                     1,
                     0},
        ProgressCase{"LastApplicationWins",
                     {Available({L"4.2.0.0"}), Installing({37}), Downloading(1, 4), InState(14)},
                     0,
                     true,
                     12,
                     L"4.2.0.0",
                     2,
                     0},
        ProgressCase{
            "NoActiveState", {InState(14), InState(16), InState(0), InState(15), InState(17)}, 3, false, 0, L"", 0, 3}),
    RowName());

// The ticks run 1, 2, 3, 4 over the four passes, and 52 + ticks / 3 in whole numbers gives 52, 52,
// 53, 53. The counter must live outside the loop, since Compute makes new fakes for each pass and
// nothing else carries over.
TEST(ComputeProgress, CountedPassesRaiseThePercentEveryThirdPass) {
    std::uint32_t installTicks = 0;
    std::vector<std::uint32_t> percents;
    for (int pass = 0; pass < 4; ++pass) {
        percents.push_back(Compute({Installing({101})}, &installTicks).reading.percent);
    }
    EXPECT_EQ(percents, (std::vector<std::uint32_t>{52, 52, 53, 53}));
}

}  // namespace
