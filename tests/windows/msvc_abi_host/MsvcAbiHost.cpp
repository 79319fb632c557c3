// A host built as the host service is: compiled for the MSVC C++ ABI and
// linked to kernel32 and the Universal CRT only. It loads the plug-in, drives
// it through its own declaration of the interface and checks what comes back,
// including whose heap every buffer that crosses the boundary belongs to.
//
//   MsvcAbiHost <plug-in path> identity
//   MsvcAbiHost <plug-in path> replies        (registry: two_clients.reg)
//   MsvcAbiHost <plug-in path> lumora-check   (registry: two_clients.reg; the stand-in updater)
//   MsvcAbiHost <plug-in path> memory <requests> [<allowed growth in blocks>]
//
// Prints one line per failed check and exits with 1 when any failed.
#include "../support/TestBounds.h"
#include "Win32Declarations.h"
#include "ZorvPlugin.h"

namespace {

constexpr int kExitFailed = 1;
// Covers what keeps the checks from starting: too few arguments, a mode that is not recognised, a
// plug-in that does not load or has no QueryLibrary export.
constexpr int kExitUsage = 2;

// Result codes, as the 32-bit patterns that the checks print.
constexpr uint32_t kBufferTooSmall = 0xA0800001;
constexpr uint32_t kNotImplemented = 0xA0800000;
constexpr uint32_t kInvalidArg = 0x80070057;
constexpr uint32_t kNoInterface = 0x80004002;
constexpr uint32_t kHostType = 1;  // the plug-in's endpoint kind is then 4

constexpr DWORD kPollMs = 10;

// ---------------------------------------------------------------------------
// Output

int failures = 0;

// Formats through __stdio_common_vsprintf because that is what the Universal CRT exports; printf
// and its relatives are inline wrappers in the CRT's headers. The newline overwrites the
// terminator, so the line goes out by its length and not as a C string.
void WriteOut(const char* prefix, const char* format, __builtin_va_list args) {
    char line[1024];
    int length = __stdio_common_vsprintf(0, line, sizeof(line) - 1, format, nullptr, args);
    // A text that does not fit comes back as a negative length. It is then taken as 1022
    // characters: the newline lands in line[1022] and 1023 bytes are written.
    if (length < 0) length = static_cast<int>(sizeof(line)) - 2;
    line[length] = '\n';
    DWORD written = 0;
    HANDLE out = GetStdHandle(kStdOutputHandle);
    WriteFile(out, prefix, static_cast<DWORD>(strlen(prefix)), &written, nullptr);
    WriteFile(out, line, static_cast<DWORD>(length + 1), &written, nullptr);
}

void Format(char* buffer, size_t size, const char* format, ...) {
    __builtin_va_list args;
    __builtin_va_start(args, format);
    __stdio_common_vsprintf(0, buffer, size, format, nullptr, args);
    __builtin_va_end(args);
}

void Print(const char* format, ...) {
    __builtin_va_list args;
    __builtin_va_start(args, format);
    WriteOut("", format, args);
    __builtin_va_end(args);
}

// Counts the failure and returns, so one run can report several mismatches; the Run functions turn
// the count into the exit code. The counter has no lock, which is why the callbacks store what
// they find in host and leave the reporting to the check thread.
void Fail(const char* format, ...) {
    ++failures;
    __builtin_va_list args;
    __builtin_va_start(args, format);
    WriteOut("FAIL: ", format, args);
    __builtin_va_end(args);
}

// Both values are widened to 64 bits and printed in hex, counts and sizes too: a wrong size of 16
// is shown as 0x10.
void ExpectEqual(const char* what, uint64_t actual, uint64_t expected) {
    if (actual != expected) Fail("%s: 0x%llX, expected 0x%llX", what, actual, expected);
}

void ExpectResult(const char* what, HRESULT actual, uint32_t expected) {
    // HRESULT is signed. Without the cast to 32 bits unsigned, 0x80070057 would be sign-extended
    // to 0xFFFFFFFF80070057 and would not match its constant.
    ExpectEqual(what, static_cast<uint32_t>(actual), expected);
}

// A GUID's fields take up its 16 bytes without padding, so comparing the bytes is the same as
// comparing the fields.
bool SameGuid(const GUID& left, const GUID& right) { return memcmp(&left, &right, sizeof(GUID)) == 0; }

// ---------------------------------------------------------------------------
// The Universal CRT's heap, the one every buffer that crosses the boundary
// must come from.

HANDLE UcrtHeap() { return reinterpret_cast<HANDLE>(_get_heap_handle()); }

// Null has to be ruled out first: given a null block, HeapValidate checks the whole heap and would
// report success. With a block it tells whether that one is a valid allocation of this heap, so
// the test also turns false once the block has been freed.
bool IsLiveUcrtBlock(const void* block) { return block != nullptr && HeapValidate(UcrtHeap(), 0, block) != 0; }

uint64_t BusyBlocks(HANDLE heap) {
    uint64_t busy = 0;
    // Keeps other threads from allocating or freeing between two steps of the walk.
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry;
    // A null lpData tells HeapWalk to start at the beginning of the heap; each call then advances
    // the same entry.
    entry.lpData = nullptr;
    while (HeapWalk(heap, &entry)) {
        // HeapWalk also reports free blocks and regions, which must not count as allocations.
        if (entry.wFlags & kProcessHeapEntryBusy) ++busy;
    }
    HeapUnlock(heap);
    return busy;
}

// Complements the count of the Universal CRT's heap: a leak in a private heap of the plug-in would
// show up only here. The handles are kept on the stack, so taking the count adds no block to the
// heaps being measured.
uint64_t BusyBlocksOfAllHeaps() {
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    uint64_t busy = 0;
    for (DWORD i = 0; i < count && i < 256; ++i) busy += BusyBlocks(heaps[i]);
    return busy;
}

// ---------------------------------------------------------------------------
// Bytes: the value-set form, written by hand, and hex constants.

struct Bytes {
    // Bytes past length are uninitialised and must not be read. The largest use must fit in 512:
    // the GetUpdateInfo request for VELTRANE, for example, takes 32 + 25 + 35 = 92 bytes.
    uint8_t data[512];
    size_t length = 0;

    void Append(const void* source, size_t size) {
        // A piece that does not fit is dropped whole and reported, so data and length stay
        // consistent, though the message is then incomplete.
        if (length + size > sizeof(data)) {
            Fail("a message of the host outgrew its buffer");
            return;
        }
        memcpy(data + length, source, size);
        length += size;
    }
    void AppendByte(uint8_t value) { Append(&value, 1); }
    void AppendLength(uint32_t value) {
        // Lengths are little-endian: 26 becomes 1A 00 00 00, as in the expected replies below.
        const uint8_t little[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        Append(little, 4);
    }
    // One entry: key length, key, tag, data length, data.
    void AppendEntry(const char* key, uint8_t tag, const void* value, uint32_t size) {
        const size_t keyLength = strlen(key);
        // The key's length has a single byte, so a key may have at most 255 characters.
        AppendByte(static_cast<uint8_t>(keyLength));
        Append(key, keyLength);
        AppendByte(tag);
        AppendLength(size);
        Append(value, size);
    }
    void AppendText(const char* key, const wchar_t* text) {
        // Tag 16 (hex 10) marks a wide text. Its size is in bytes and leaves out the terminator:
        // "GetUpdateInfo" has 13 characters, so 26 bytes follow.
        AppendEntry(key, 16, text, static_cast<uint32_t>(wcslen(text) * sizeof(wchar_t)));
    }
};

Bytes FromHex(const char* hex) {
    auto nibble = [](char digit) -> uint8_t {
        return static_cast<uint8_t>(digit <= '9' ? digit - '0' : digit - 'A' + 10);
    };
    Bytes bytes;
    for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2)
        bytes.AppendByte(static_cast<uint8_t>(nibble(hex[0]) << 4 | nibble(hex[1])));
    return bytes;
}

// A request message: header (type 225 from endpoint kind 2) and {"App", "Cmd"}.
Bytes RequestMessage(const wchar_t* command, const wchar_t* app) {
    Bytes message;
    // The other 30 bytes of the header are zero, as the initialiser leaves them out.
    const uint8_t header[32] = {0xE1, 2};
    message.Append(header, sizeof(header));
    message.AppendText("App", app);
    message.AppendText("Cmd", command);
    return message;
}

// Replies as the plug-in must write them for the registry of two_clients.reg.
// "IsCritical" Byte 1, "S_OK" ValueSet {"Veltrane Suite" WString "4.2.0.0"}, "UpdateAvailable" Int32 5
constexpr char kGetUpdateInfoVeltraneReply[] =
    "0A"
    "4973437269746963616C"
    "01"
    "01000000"
    "01"
    "04"
    "535F4F4B"
    "20"
    "22000000"
    "0E"
    "56656C7472616E65205375697465"
    "10"
    "0E000000"
    "34002E0032002E0030002E003000"
    "0F"
    "557064617465417661696C61626C65"
    "05"
    "04000000"
    "05000000";
// "TrellanPlugin" WString "S_OK,Veltrane Suite,4.2.0.0"
constexpr char kGetUpdateInfoLumoraReply[] =
    "0D"
    "5472656C6C616E506C7567696E"
    "10"
    "36000000"
    "53005F004F004B002C00"
    "560065006C007400720061006E0065002000530075006900740065002C00"
    "34002E0032002E0030002E003000";
// "TrellanPlugin" WString "UpdateCheck,BeginUpdateCheck"
constexpr char kDoUpdateCheckLumoraReply[] =
    "0D"
    "5472656C6C616E506C7567696E"
    "10"
    "38000000"
    "55007000640061007400650043006800650063006B002C00"
    "42006500670069006E0055007000640061007400650043006800650063006B00";
// Request header (type 225, kind 4 twice, marker 2, the Lumora plug-in's
// GUID), then "Cmd" WString "OnUpdateCheck" and "TrellanPlugin" WString
// "UpdateCheck,UpdateAvailable,Veltrane Suite,4.2.0.0".
constexpr char kLumoraNotification[] =
    "E1040402"
    "000000000000000000000000"
    "8E87D26A596F344FBEE43F5A994A006D"
    "03"
    "436D64"
    "10"
    "1A000000"
    "4F006E0055007000640061007400650043006800650063006B00"
    "0D"
    "5472656C6C616E506C7567696E"
    "10"
    "64000000"
    "55007000640061007400650043006800650063006B002C00"
    "55007000640061007400650041007600610069006C00610062006C0065002C00"
    "560065006C007400720061006E0065002000530075006900740065002C00"
    "34002E0032002E0030002E003000";

// The same GUID as in the header of kLumoraNotification, where its first three fields appear in
// little-endian order: 0x6AD2878E is 8E 87 D2 6A there. Request compares both the target argument
// and the header, so the two must be changed together.
constexpr GUID kLumoraPlugin = {0x6AD2878E, 0x6F59, 0x4F34, {0xBE, 0xE4, 0x3F, 0x5A, 0x99, 0x4A, 0x00, 0x6D}};

// The lengths are compared first, so memcmp does not read past the end of either buffer.
void ExpectBytes(const char* what, const uint8_t* actual, uint64_t length, const char* expectedHex) {
    const Bytes expected = FromHex(expectedHex);
    if (length != expected.length) {
        Fail("%s: %llu bytes, expected %zu", what, length, expected.length);
    } else if (memcmp(actual, expected.data, expected.length) != 0) {
        Fail("%s: the bytes differ from the expected ones", what);
    }
}

// ---------------------------------------------------------------------------
// The host's side of the callbacks.

struct LogLine {
    uint32_t level;
    // Must stay the size of the buffer in Log, which is copied here as a whole.
    wchar_t text[256];
};

struct ExpectedLine {
    uint32_t level;
    const wchar_t* text;
};

// What the plug-in's callbacks brought, shared with the check thread.
struct HostState {
    // Guards what the callbacks change, as they can run while the check thread reads. A zeroed
    // SRWLOCK is ready for use. plugin, recordLines and notificationArrived are set by the check
    // thread without the lock, before it sends the requests that depend on them.
    SRWLOCK lock{};
    IZorvPlugin* plugin = nullptr;
    // When false, log lines are still counted in linesLogged but their text is not kept.
    bool recordLines = true;
    LogLine lines[32];
    size_t lineCount = 0;
    uint64_t linesLogged = 0;
    uint64_t foreignCalls = 0;  // a callback with another context or plug-in
    uint64_t posts = 0;
    uint64_t requests = 0;
    // Holds the verdict on the latest notification; that there was exactly one is checked through
    // requests.
    bool notificationAsExpected = false;
    // The address of the answer given to the plug-in, which owns the block from then on. It serves
    // only to ask the heap whether the block is still allocated; the host must neither read nor
    // free it.
    void* notificationReply = nullptr;
    HANDLE notificationArrived = nullptr;
};

// Its address is the context registered with each callback, which is what CheckCaller compares
// against.
HostState host;

// The caller must hold host.lock. A mismatch is only counted here; ExpectLastRelease reports it at
// the end of the run.
void CheckCaller(void* context, IZorvPlugin* plugin) {
    if (context != &host || plugin != host.plugin) ++host.foreignCalls;
}

// The host service's log callback: the line is formatted with the Universal
// CRT's wide printf, %s taking a wide text.
void Log(void* context, IZorvPlugin* plugin, uint32_t level, const wchar_t* format, ...) {
    wchar_t text[256];
    __builtin_va_list args;
    __builtin_va_start(args, format);
    // Done before the lock is taken, in a local buffer, so the lock covers just the bookkeeping.
    const int length = __stdio_common_vswprintf(kPrintfLegacyWideSpecifiers, text, 256, format, nullptr, args);
    __builtin_va_end(args);
    // A line that cannot be formatted or does not fit is kept as an empty text, so it fails the
    // comparison with the expected line instead of exposing undefined content.
    if (length < 0) text[0] = L'\0';
    AcquireSRWLockExclusive(&host.lock);
    CheckCaller(context, plugin);
    ++host.linesLogged;
    // Lines beyond the 32 that fit are counted in linesLogged but dropped.
    if (host.recordLines && host.lineCount < sizeof(host.lines) / sizeof(host.lines[0])) {
        LogLine& line = host.lines[host.lineCount++];
        line.level = level;
        memcpy(line.text, text, sizeof(text));
    }
    ReleaseSRWLockExclusive(&host.lock);
}

// Called before a request so that ExpectLines sees that request's lines alone. The total in
// linesLogged runs on.
void ClearLines() {
    AcquireSRWLockExclusive(&host.lock);
    host.lineCount = 0;
    ReleaseSRWLockExclusive(&host.lock);
}

// Finds the line at any position and ignores the others, unlike ExpectLines, which wants the exact
// number and order.
bool HasLine(const ExpectedLine& expected) {
    AcquireSRWLockExclusive(&host.lock);
    bool found = false;
    for (size_t i = 0; i < host.lineCount && !found; ++i) {
        found = host.lines[i].level == expected.level && wcscmp(host.lines[i].text, expected.text) == 0;
    }
    ReleaseSRWLockExclusive(&host.lock);
    return found;
}

void ExpectLines(const char* what, const ExpectedLine* expected, size_t count) {
    // Held while failures are printed, so a plug-in thread that logs meanwhile waits. An SRW lock
    // cannot be taken twice by one thread: nothing called from here may use ClearLines or HasLine.
    AcquireSRWLockExclusive(&host.lock);
    if (host.lineCount != count) Fail("%s: %zu log lines, expected %zu", what, host.lineCount, count);
    // Goes only as far as both lists reach; missing or surplus lines are already reported by the
    // count above.
    for (size_t i = 0; i < count && i < host.lineCount; ++i) {
        const LogLine& line = host.lines[i];
        if (line.level != expected[i].level || wcscmp(line.text, expected[i].text) != 0) {
            Fail("%s: log line %zu is %u \"%ls\", expected %u \"%ls\"", what, i + 1, line.level, line.text,
                 expected[i].level, expected[i].text);
        }
    }
    ReleaseSRWLockExclusive(&host.lock);
}

// The Lumora plug-in's side of the notification: the host answers it with a
// buffer of its own runtime, which the plug-in must free with that runtime.
int32_t Request(void* context, IZorvPlugin* plugin, const GUID* target, const uint8_t* message, uint64_t length,
                uint8_t** reply, uint64_t* replyLength) {
    // The answer is one entry, "Received" with tag 1 and the byte 1: 1 + 8 + 1 + 4 + 1 = 15 bytes.
    Bytes answer;
    const uint8_t received = 1;
    answer.AppendEntry("Received", 1, &received, 1);
    // The block has to come from the Universal CRT's malloc, because the plug-in releases it and
    // the answer on the stack is gone when this function returns.
    auto* block = static_cast<uint8_t*>(malloc(answer.length));
    memcpy(block, answer.data, answer.length);
    *reply = block;
    *replyLength = answer.length;

    // The message is compared here, during the call, and only the verdict is kept, so nothing
    // depends on how long the plug-in's buffer lives.
    const Bytes expected = FromHex(kLumoraNotification);
    AcquireSRWLockExclusive(&host.lock);
    CheckCaller(context, plugin);
    ++host.requests;
    host.notificationAsExpected = SameGuid(*target, kLumoraPlugin) && length == expected.length &&
                                  memcmp(message, expected.data, expected.length) == 0;
    host.notificationReply = block;
    ReleaseSRWLockExclusive(&host.lock);
    // Set last, after the fields are stored and the lock is released, so the check thread finds
    // the complete result when it wakes.
    SetEvent(host.notificationArrived);
    return 0;
}

// Just counts the call. RunLumoraCheck expects the count to stay 0, as the notification has to
// arrive through Request.
int32_t Post(void* context, IZorvPlugin* plugin, const uint8_t*, uint64_t) {
    AcquireSRWLockExclusive(&host.lock);
    CheckCaller(context, plugin);
    ++host.posts;
    ReleaseSRWLockExclusive(&host.lock);
    return 0;
}

// ---------------------------------------------------------------------------
// Driving the plug-in

IZorvPlugin* LoadPlugin(const wchar_t* path) {
    // The module is not unloaded again; it stays mapped until the process ends, even after the
    // last reference to the plug-in is released.
    HMODULE module = LoadLibraryW(path);
    if (module == nullptr) {
        Print("cannot load %ls", path);
        ExitProcess(kExitUsage);
    }
    auto queryLibrary = reinterpret_cast<QueryLibraryFn>(GetProcAddress(module, "QueryLibrary"));
    if (queryLibrary == nullptr) {
        Print("%ls has no QueryLibrary export", path);
        ExitProcess(kExitUsage);
    }
    // The object arrives with one reference, which ExpectLastRelease gives back at the end of the
    // run.
    IZorvPlugin* plugin = queryLibrary(kHostType);
    // Must precede the registrations: a callback arriving at once would otherwise be compared with
    // a null plug-in and counted as foreign.
    host.plugin = plugin;
    plugin->SetLogCallback(&Log, &host);
    plugin->SetRequestCallback(&Request, &host);
    plugin->SetPostCallback(&Post, &host);
    return plugin;
}

// Sends one request and checks its reply against the expected bytes. The reply
// must be a live block of the Universal CRT's heap; only then does the host
// free it, with that runtime's free (a block of another heap is left alone).
void ExpectReply(IZorvPlugin* plugin, const char* what, const Bytes& message, const char* expectedHex) {
    // Starts as null so that a plug-in that reports success without setting a reply is noticed
    // below.
    uint8_t* reply = nullptr;
    uint64_t replyLength = 0;
    ExpectResult(what, plugin->ProcessMessage(nullptr, message.data, message.length, &reply, &replyLength), 0);
    if (reply == nullptr) {
        Fail("%s: no reply buffer", what);
        return;
    }
    ExpectBytes(what, reply, replyLength, expectedHex);
    if (!IsLiveUcrtBlock(reply)) {
        Fail("%s: the reply is not a block of the Universal CRT's heap", what);
        return;
    }
    free(reply);
}

// Ends each run; the plug-in must not be used afterwards. The result 0 shows that no reference was
// leaked on the way. The foreign calls are read after Release, so callbacks made during it are
// included.
void ExpectLastRelease(IZorvPlugin* plugin) {
    ExpectEqual("Release of the last reference", plugin->Release(), 0);
    AcquireSRWLockExclusive(&host.lock);
    const uint64_t foreign = host.foreignCalls;
    ReleaseSRWLockExclusive(&host.lock);
    if (foreign != 0) Fail("%llu callbacks came with another context or plug-in", foreign);
}

// Checks the three answers of a size query. A null buffer with size 0 gives kBufferTooSmall and
// the needed size with terminator, 15 for "Trellan Plugin"; a null buffer with that sufficient
// size gives kInvalidArg; a real buffer gives the text. The expected text must fit in the 64
// characters below.
void CheckSizeQuery(const char* what, HRESULT (IZorvPlugin::*query)(wchar_t*, uint64_t*), IZorvPlugin* plugin,
                    const wchar_t* expected) {
    const uint64_t needed = wcslen(expected) + 1;
    uint64_t size = 0;
    ExpectResult(what, (plugin->*query)(nullptr, &size), kBufferTooSmall);
    ExpectEqual(what, size, needed);
    ExpectResult(what, (plugin->*query)(nullptr, &size), kInvalidArg);
    wchar_t text[64] = {};
    size = sizeof(text) / sizeof(text[0]);
    ExpectResult(what, (plugin->*query)(text, &size), 0);
    // Sizes count characters, not bytes, and success leaves the size at the 64 passed in instead
    // of setting it to the text's length.
    ExpectEqual(what, size, sizeof(text) / sizeof(text[0]));
    if (wcscmp(text, expected) != 0) Fail("%s: \"%ls\", expected \"%ls\"", what, text, expected);
}

int RunIdentity(IZorvPlugin* plugin) {
    const GUID libraryId = {0x93777D83, 0x288C, 0x4306, {0x8D, 0xBD, 0x65, 0x2E, 0x66, 0xF2, 0x29, 0x0E}};
    const GUID secondaryId = {0xEA96AA9C, 0x93AD, 0x4BB9, {0xA5, 0x39, 0x41, 0xD6, 0x2F, 0x18, 0xED, 0xB7}};
    GUID id{};
    plugin->GetLibraryId(&id);
    if (!SameGuid(id, libraryId)) Fail("GetLibraryId");
    plugin->GetSecondaryId(&id);
    if (!SameGuid(id, secondaryId)) Fail("GetSecondaryId");

    CheckSizeQuery("GetName", &IZorvPlugin::GetName, plugin, L"Trellan Plugin");
    CheckSizeQuery("GetDescription", &IZorvPlugin::GetDescription, plugin, L"Trellan Plugin Description");

    uint32_t version[4] = {};
    plugin->GetVersion(version);
    const uint32_t expectedVersion[4] = {4, 1, 2, 0};
    if (memcmp(version, expectedVersion, sizeof(version)) != 0) {
        Fail("GetVersion: %u.%u.%u.%u, expected 4.1.2.0", version[0], version[1], version[2], version[3]);
    }

    struct ReservedSlot {
        const char* name;
        int32_t (IZorvPlugin::*operation)();
        uint32_t expected;
    };
    const ReservedSlot reserved[] = {
        {"Reserved1", &IZorvPlugin::Reserved1, 0},
        {"Reserved5", &IZorvPlugin::Reserved5, 1},
        {"Reserved9", &IZorvPlugin::Reserved9, 255},
        {"Reserved10", &IZorvPlugin::Reserved10, 1},
        {"Reserved11", &IZorvPlugin::Reserved11, 0},
        {"Reserved12", &IZorvPlugin::Reserved12, kNotImplemented},
        {"Reserved13", &IZorvPlugin::Reserved13, kNotImplemented},
    };
    for (const ReservedSlot& slot : reserved) {
        ExpectResult(slot.name, (plugin->*slot.operation)(), slot.expected);
    }
    // The two operations after the destructor's one slot: a destructor counted
    // as two slots, or as none, would land each call on a neighbour.
    ExpectResult("ProcessRequest without a reply set", plugin->ProcessRequest(nullptr, nullptr, nullptr), kInvalidArg);
    ExpectResult("ProcessPost", plugin->ProcessPost(0, nullptr), 0);

    const GUID pluginInterface = {0x16894F40, 0xBA23, 0x4103, {0xBF, 0x0E, 0x07, 0x89, 0x80, 0xD5, 0xA8, 0xAB}};
    void* same = nullptr;
    ExpectResult("QueryInterface(IZorvPlugin)", plugin->QueryInterface(pluginInterface, &same), 0);
    if (same != plugin) Fail("QueryInterface(IZorvPlugin) gave another object");
    ExpectEqual("Release after QueryInterface", plugin->Release(), 1);
    void* none = &same;
    ExpectResult("QueryInterface(unknown)", plugin->QueryInterface(libraryId, &none), kNoInterface);
    if (none != nullptr) Fail("QueryInterface(unknown) left the out pointer set");

    ExpectLastRelease(plugin);
    return failures == 0 ? 0 : kExitFailed;
}

int RunReplies(IZorvPlugin* plugin) {
    struct ReplyCase {
        const wchar_t* app;
        const char* replyHex;
        ExpectedLine lines[3];
    };
    // The two apps get the same result in different forms: a value set for VELTRANE, a single
    // comma-separated text for Lumora. The second name is sent in mixed case while its log line is
    // expected in capitals.
    const ReplyCase cases[] = {
        {L"VELTRANE",
         kGetUpdateInfoVeltraneReply,
         {{6, L"ProcessRequest, Cmd:GetUpdateInfo"},
          {4, L"GetUpdateInfo : UpdateAvailable = 5"},
          {4, L"[GetUpdateInfo] UpdateAvailable to VELTRANE"}}},
        {L"Lumora",
         kGetUpdateInfoLumoraReply,
         {{6, L"ProcessRequest, Cmd:GetUpdateInfo"},
          {4, L"GetUpdateInfo : UpdateAvailable = 5"},
          {4, L"[GetUpdateInfo] S_OK,Veltrane Suite,4.2.0.0 to LUMORA"}}},
    };
    for (const ReplyCase& replyCase : cases) {
        char what[64];
        Format(what, sizeof(what), "GetUpdateInfo %ls", replyCase.app);
        ClearLines();
        ExpectReply(plugin, what, RequestMessage(L"GetUpdateInfo", replyCase.app), replyCase.replyHex);
        // The three lines must have been logged by the time ProcessMessage returned; there is no
        // waiting here.
        ExpectLines(what, replyCase.lines, 3);
    }
    ExpectLastRelease(plugin);
    return failures == 0 ? 0 : kExitFailed;
}

// Waits, a bounded time, until the condition holds.
template <class Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
    for (DWORD waited = 0; !condition(); waited += kPollMs) {
        if (waited >= timeoutMs) return false;
        Sleep(kPollMs);
    }
    return true;
}

int RunLumoraCheck(IZorvPlugin* plugin) {
    host.notificationArrived = CreateEventW(nullptr, 1, 0, nullptr);
    ExpectReply(plugin, "DoUpdateCheck Lumora", RequestMessage(L"DoUpdateCheck", L"Lumora"), kDoUpdateCheckLumoraReply);

    if (WaitForSingleObject(host.notificationArrived, kCheckBoundMs) != kWaitObject0) {
        Fail("no notification request within %u ms", kCheckBoundMs);
    } else {
        AcquireSRWLockExclusive(&host.lock);
        const bool asExpected = host.notificationAsExpected;
        void* answer = host.notificationReply;
        ReleaseSRWLockExclusive(&host.lock);
        if (!asExpected) Fail("the notification request differs from the expected bytes or target");
        if (!WaitFor([answer] { return !IsLiveUcrtBlock(answer); }, kCheckBoundMs)) {
            Fail("the host's answer to the notification is still allocated %u ms after it was handed over",
                 kCheckBoundMs);
        }
    }
    const ExpectedLine expectedLines[] = {
        {6, L"ProcessRequest, Cmd:DoUpdateCheck"},
        {4, L"[DoUpdateCheck] BeginUpdateCheck to LUMORA"},
        {4, L"[OnUpdateCheckComplete] UpdateAvailable to LUMORA"},
    };
    for (const ExpectedLine& line : expectedLines) {
        if (!HasLine(line)) Fail("no log line %u \"%ls\"", line.level, line.text);
    }
    AcquireSRWLockExclusive(&host.lock);
    const uint64_t requests = host.requests;
    const uint64_t posts = host.posts;
    ReleaseSRWLockExclusive(&host.lock);
    ExpectEqual("notification requests", requests, 1);
    ExpectEqual("posts", posts, 0);
    ExpectLastRelease(plugin);
    return failures == 0 ? 0 : kExitFailed;
}

// Sends GetUpdateInfo for Veltrane the given number of times; returns the
// number of replies that were wrong or not blocks of the Universal CRT's heap.
uint64_t SendGetUpdateInfo(IZorvPlugin* plugin, uint64_t requests) {
    // Both are built once, on the stack, so the loop itself requests no heap memory that would
    // blur the block counts.
    const Bytes message = RequestMessage(L"GetUpdateInfo", L"VELTRANE");
    const Bytes expected = FromHex(kGetUpdateInfoVeltraneReply);
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < requests; ++i) {
        uint8_t* reply = nullptr;
        uint64_t replyLength = 0;
        const HRESULT result = plugin->ProcessMessage(nullptr, message.data, message.length, &reply, &replyLength);
        // The null and length tests come before memcmp, which would otherwise read through a null
        // or too short reply.
        if (result != 0 || replyLength != expected.length || reply == nullptr ||
            memcmp(reply, expected.data, expected.length) != 0 || !IsLiveUcrtBlock(reply)) {
            // A wrong reply is not freed, as it may belong to another heap; it can therefore also
            // appear as growth in RunMemory.
            ++wrong;
        } else {
            free(reply);
        }
    }
    return wrong;
}

int RunMemory(IZorvPlugin* plugin, uint64_t requests, uint64_t allowedGrowth) {
    constexpr uint64_t kWarmUpRequests = 1000;
    host.recordLines = false;
    uint64_t wrong = SendGetUpdateInfo(plugin, kWarmUpRequests);
    const uint64_t ucrtStart = BusyBlocks(UcrtHeap());
    const uint64_t allStart = BusyBlocksOfAllHeaps();
    wrong += SendGetUpdateInfo(plugin, requests);
    const uint64_t ucrtEnd = BusyBlocks(UcrtHeap());
    const uint64_t allEnd = BusyBlocksOfAllHeaps();
    Print("GetUpdateInfo VELTRANE x %llu after %llu warm-up requests", requests, kWarmUpRequests);
    Print("busy blocks, Universal CRT heap: start %llu end %llu", ucrtStart, ucrtEnd);
    Print("busy blocks, all heaps of the process: start %llu end %llu", allStart, allEnd);
    Print("log lines %llu", host.linesLogged);
    if (wrong != 0) Fail("%llu replies were wrong or not blocks of the Universal CRT's heap", wrong);
    if (ucrtEnd > ucrtStart + allowedGrowth)
        Fail("the Universal CRT heap grew by more than %llu blocks", allowedGrowth);
    if (allEnd > allStart + allowedGrowth) Fail("the process's heaps grew by more than %llu blocks", allowedGrowth);
    ExpectLastRelease(plugin);
    return failures == 0 ? 0 : kExitFailed;
}

int Run(int argc, wchar_t** argv) {
    if (argc < 3) {
        Print("usage: MsvcAbiHost <plug-in path> identity|replies|lumora-check|memory <requests> [<allowed growth>]");
        return kExitUsage;
    }
    const wchar_t* mode = argv[2];
    // The plug-in is loaded only once the mode is recognised, so a mistyped mode ends without
    // running any of its code.
    if (wcscmp(mode, L"identity") == 0) return RunIdentity(LoadPlugin(argv[1]));
    if (wcscmp(mode, L"replies") == 0) return RunReplies(LoadPlugin(argv[1]));
    if (wcscmp(mode, L"lumora-check") == 0) return RunLumoraCheck(LoadPlugin(argv[1]));
    if (wcscmp(mode, L"memory") == 0 && argc >= 4) {
        // wcstoul yields 32 bits on Windows, so 4294967295 is the largest count; a text without
        // leading digits gives 0.
        const uint64_t allowedGrowth = argc >= 5 ? wcstoul(argv[4], nullptr, 10) : 64;
        return RunMemory(LoadPlugin(argv[1]), wcstoul(argv[3], nullptr, 10), allowedGrowth);
    }
    Print("unknown mode %ls", mode);
    return kExitUsage;
}

}  // namespace

// The entry point: no C runtime start-up code is linked in, the Universal CRT
// (ucrtbase.dll) initialises itself when it is loaded.
extern "C" void start() {
    // Has to come first: with no start-up code, nothing else fills in the argc and wide argv that
    // the next line reads.
    _configure_wide_argv(kArgvUnexpanded);
    // The entry point has no runtime to return to, so the process is ended explicitly, along with
    // any threads the plug-in still has.
    ExitProcess(static_cast<unsigned int>(Run(*__p___argc(), *__p___wargv())));
}
