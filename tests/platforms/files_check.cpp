// The Windows file layer under Wine (or Windows): what replacing outputfile keeps and refuses,
// what a killed process leaves, concurrent calls on one file, the system's reasons, streams of
// a file, and the ratio text without best fit. Linked with the core, so that it sees the
// reasons that BMPBlend's fixed lines do not show.
//
//   files_check FOLDER [SMALL_DISK_FOLDER]
//
// FOLDER is an empty folder to work in; SMALL_DISK_FOLDER, where given, one on a file system
// with little room (a full disk). Prints a line per failed check and "N passed, M failed".
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "blend/pipeline/blend_files.h"
#include "platform/files.h"
#include "varnelith.h"
#include "plain_checks.h"

namespace {

using varnelith::BlendFiles;
using varnelith::BlendResult;

using plain_checks::Check;

// The result is for messages only: characters outside ASCII become '?', so different names can
// come out alike.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// A file that cannot be opened gives the same empty result as an empty one. Comparing with
// non-empty contents therefore also proves that the file exists and can be read.
std::vector<unsigned char> ReadAll(const std::wstring& path) {
    std::vector<unsigned char> bytes;
    std::FILE* f = _wfopen(path.c_str(), L"rb");
    if (f == nullptr) return bytes;
    unsigned char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// The attributes are reset first because Windows refuses to open a read-only file for writing, or
// to recreate a hidden or system one this way. For a new file that call simply fails. A failed
// open is silent, and shows up in what the caller reads back.
void WriteAll(const std::wstring& path, const std::vector<unsigned char>& bytes) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Stores the low byte first, as BMP headers need: 640 (0x280) in four bytes becomes 80 02 00 00.
// The caller makes sure that at + bytes lies within b.
void PutLe(std::vector<unsigned char>& b, std::size_t at, unsigned value, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<unsigned char>(value >> (8 * k));
}

// A 24-bit bottom-up BMP of pseudo-random pixels.
std::vector<unsigned char> Bmp(int width, int height, unsigned seed) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) / 4
    // * 4 = 16.
    const unsigned stride = (static_cast<unsigned>(width) * 3 + 3) / 4 * 4;
    // 54 is the 14-byte file header plus the 40-byte info header. The vector starts zeroed, so
    // fields not set below, such as the compression, stay 0, which means uncompressed.
    std::vector<unsigned char> b(54 + stride * static_cast<unsigned>(height));
    b[0] = 'B';
    b[1] = 'M';
    PutLe(b, 2, static_cast<unsigned>(b.size()), 4);
    PutLe(b, 10, 54, 4);
    PutLe(b, 14, 40, 4);
    PutLe(b, 18, static_cast<unsigned>(width), 4);
    PutLe(b, 22, static_cast<unsigned>(height), 4);
    PutLe(b, 26, 1, 2);
    PutLe(b, 28, 24, 2);
    PutLe(b, 34, stride * static_cast<unsigned>(height), 4);
    for (std::size_t k = 54; k < b.size(); ++k) {
        // A linear congruential step; unsigned overflow wraps by definition, so a seed always
        // gives the same picture. The byte is taken from bit 16 up because the low bits of such a
        // generator repeat after a short period.
        seed = seed * 1103515245u + 12345u;
        b[k] = static_cast<unsigned char>(seed >> 16);
    }
    return b;
}

// Names in folder other than those given.
std::vector<std::wstring> Others(const std::wstring& folder, const std::vector<std::wstring>& expected) {
    // Names are compared exactly, case included. A folder that cannot be listed also gives an
    // empty result. The checks use this to find stray files, so each one has to delete its own
    // before the next begins.
    std::vector<std::wstring> others;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return others;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        bool known = false;
        for (const auto& e : expected) known = known || e == name;
        if (!known) others.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return others;
}

std::string List(const std::vector<std::wstring>& names) {
    std::string text;
    for (const auto& n : names) text += Narrow(n) + " ";
    return text;
}

// Calls the core directly with the ratio as a number, so the reason can be checked along with the
// status. The pointers stay valid because the strings outlive the call.
BlendResult Blend(const std::wstring& a, const std::wstring& b, const std::wstring& out, float ratio = 0.5f) {
    return BlendFiles({a.c_str(), nullptr}, {b.c_str(), nullptr}, {out.c_str(), nullptr}, ratio);
}

std::string Describe(const BlendResult& r) { return "status " + std::to_string(r.status) + ", " + r.reason; }

// main fills this in before the first check. expected holds only for the default ratio of Blend,
// or the text 0.5.
struct Folder {
    std::wstring path, a, b;
    std::vector<unsigned char> expected;  // a and b blended at 0.5
};

void ReadOnlyIsRefusedAndAttributesAreKept(const Folder& f) {
    const std::wstring out = f.path + L"\\attributes.bmp";
    const std::vector<unsigned char> old = {1, 2, 3};
    // Three bytes that are no BMP: any write to the file, even a partial one, would show in the
    // comparison.
    WriteAll(out, old);
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_READONLY);
    BlendResult r = Blend(f.a, f.b, out);
    Check(r.status == BLEND_ERR_OUTPUT && std::strcmp(r.reason, "Permission denied") == 0,
          "a read-only file is refused with Permission denied", Describe(r));
    Check(ReadAll(out) == old, "a read-only file is left as it was");

    // Hidden (and system, where this system keeps it) survive the replace.
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    // Read back, because a system may drop the system attribute without an error. It is then
    // checked only if it was really there before the blend.
    const DWORD set = GetFileAttributesW(out.c_str());
    r = Blend(f.a, f.b, out);
    Check(r.status == BLEND_SUCCESS, "a hidden file is replaced", Describe(r));
    const DWORD after = GetFileAttributesW(out.c_str());
    Check((after & FILE_ATTRIBUTE_HIDDEN) != 0, "a replaced hidden file stays hidden");
    if (set & FILE_ATTRIBUTE_SYSTEM) Check((after & FILE_ATTRIBUTE_SYSTEM) != 0, "a replaced system file stays system");
    // The new contents are written to a file that is itself hidden and temporary, so its own flags
    // must not come along when it takes the name.
    Check((after & FILE_ATTRIBUTE_TEMPORARY) == 0, "a replaced file is not marked temporary");
    Check(ReadAll(out) == f.expected, "a hidden file takes the new contents");
    SetFileAttributesW(out.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(out.c_str());

    // With no old file to take attributes from, the hidden flag of the temporary has to be removed
    // rather than kept.
    const std::wstring fresh = f.path + L"\\fresh.bmp";
    r = Blend(f.a, f.b, fresh);
    const DWORD attributes = GetFileAttributesW(fresh.c_str());
    Check(r.status == BLEND_SUCCESS && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY)) == 0,
          "a new file is neither hidden nor temporary", Describe(r) + ", attributes " + std::to_string(attributes));
    DeleteFileW(fresh.c_str());
}

// Both names start as one file. Replacing by rename gives only the output's name a new file,
// whereas writing in place would change what the other name shows as well.
void AnotherHardLinkKeepsTheOldContents(const Folder& f) {
    const std::wstring out = f.path + L"\\linked.bmp", other = f.path + L"\\other.bmp";
    const std::vector<unsigned char> old = {7, 7};
    WriteAll(out, old);
    // Some file systems have no hard links; that is reported as not shown and does not count as a
    // failure.
    if (!CreateHardLinkW(other.c_str(), out.c_str(), nullptr)) {
        std::printf("not shown: hard links (CreateHardLinkW failed, error %lu)\n", GetLastError());
        DeleteFileW(out.c_str());
        return;
    }
    const BlendResult r = Blend(f.a, f.b, out);
    Check(r.status == BLEND_SUCCESS && ReadAll(out) == f.expected, "a hard-linked file takes the new contents", Describe(r));
    Check(ReadAll(other) == old, "another hard link keeps the old contents");
    DeleteFileW(out.c_str());
    DeleteFileW(other.c_str());
}

// The temporary while it is written: hidden, temporary, and gone with a killed process.
void AKilledWriterLeavesNothing(const Folder& f) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring out = f.path + L"\\killed.bmp";
    const std::vector<unsigned char> old = {4, 4, 4, 4};
    WriteAll(out, old);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --write-and-wait \"" + out + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        Check(false, "the writer process starts", std::to_string(GetLastError()));
        return;
    }
    // Wait for the temporary to appear (up to two minutes: a process start under arm64 Wine on
    // qemu takes seconds), then end the writer as Task Manager would.
    std::vector<std::wstring> during;
    for (int k = 0; k < 12000 && during.empty(); ++k) {
        Sleep(10);
        during = Others(f.path, {L"a.bmp", L"b.bmp", L"killed.bmp"});
    }
    DWORD attributes = during.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW((f.path + L"\\" + during[0]).c_str());
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    Check(during.size() == 1, "the writer's temporary is seen while it writes", List(during));
    Check(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN), "the temporary is hidden",
          std::to_string(attributes));
    // Wine keeps no temporary attribute on a Unix file system.
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_TEMPORARY))
        std::printf("not shown: the temporary attribute (this system does not keep it)\n");
    Sleep(100);
    const std::vector<std::wstring> left = Others(f.path, {L"a.bmp", L"b.bmp", L"killed.bmp"});
    Check(left.empty(), "a killed writer leaves no temporary", List(left));
    Check(ReadAll(out) == old, "a killed writer leaves the old file");
    DeleteFileW(out.c_str());
}

// Runs in the child process. It begins an output and writes part of it but never finishes, so the
// parent finds the temporary in mid-write. Codes 1 and 2 mean that the output could not be begun
// or written, 3 that nobody killed the process within a minute.
int WriteAndWait(const wchar_t* path) {
    varnelith::OutputFile* out = nullptr;
    if (varnelith::BeginOutput(path, &out) != 0) return 1;
    const std::vector<unsigned char> bytes(100000, 0x55);
    if (varnelith::WriteOutput(out, bytes.data(), bytes.size()) != 0) return 2;
    Sleep(60000);
    return 3;
}

// Another program holds path open, sharing it as share says, until killed.
int HoldAndWait(const wchar_t* path, DWORD share) {
    HANDLE h = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    Sleep(60000);
    return 3;
}

// Starts this program again with the arguments (quoted), or returns false.
bool StartSelf(const std::wstring& arguments, PROCESS_INFORMATION* process) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    return CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process) != 0;
}

// The wait ensures that the process has let go of its files before the caller reads or deletes
// them.
void EndProcess(PROCESS_INFORMATION* process) {
    TerminateProcess(process->hProcess, 9);
    WaitForSingleObject(process->hProcess, 10000);
    CloseHandle(process->hProcess);
    CloseHandle(process->hThread);
}

// An output that another program holds open is in use, whatever it shares (nothing, or
// reading, writing and deleting): where the system will not replace it, the replace, tried
// again a short while, fails with that reason and leaves the old file and nothing else (no
// rf*.tmp of a replace helper, no hidden temporary). A holder that shares deleting may also
// see the file replaced, where the system renames over open files.
void AnOutputHeldByAnotherProgramIsInUse(const Folder& f) {
    const std::wstring out = f.path + L"\\held.bmp";
    const std::vector<unsigned char> old = {8, 8, 8};
    for (const wchar_t* how : {L"--hold-and-wait", L"--hold-sharing-and-wait"}) {
        const bool sharing = std::wcscmp(how, L"--hold-sharing-and-wait") == 0;
        const std::string what = sharing ? " (shared for reading, writing and deleting)" : " (not shared)";
        WriteAll(out, old);
        PROCESS_INFORMATION holder{};
        if (!StartSelf(std::wstring(how) + L" \"" + out + L"\"", &holder)) {
            Check(false, "the holding process starts", std::to_string(GetLastError()));
            return;
        }
        // The holder may take long to start: under arm64 Wine on qemu a process start takes
        // seconds, more on a loaded machine. Wait for it up to two minutes.
        bool held = false;
        for (int k = 0; k < 12000 && !held; ++k) {
            // Only an open that shares nothing is refused by a holder that shares everything.
            HANDLE probe = CreateFileW(out.c_str(), GENERIC_READ,
                                       sharing ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            held = probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
            if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
            if (!held) Sleep(10);
        }
        const BlendResult r = held ? Blend(f.a, f.b, out) : BlendResult{};
        const std::vector<std::wstring> left = Others(f.path, {L"a.bmp", L"b.bmp", L"held.bmp"});
        EndProcess(&holder);
        Check(held, ("the other program holds the output" + what).c_str());
        const bool replaced = sharing && r.status == BLEND_SUCCESS;
        Check(replaced || (r.status == BLEND_ERR_OUTPUT &&
                           std::strcmp(r.reason, "the file is in use by another program") == 0),
              ("an output held by another program reads that it is in use" + what).c_str(), Describe(r));
        Check(left.empty(), ("a held output leaves nothing beside it" + what).c_str(), List(left));
        Check(ReadAll(out) == (replaced ? f.expected : old), ("a held output keeps its old contents" + what).c_str());
        DeleteFileW(out.c_str());
    }
}

// The access list of path in SDDL ("D:P(A;;FA;;;WD)..."), or "" where it cannot be read.
std::wstring AccessList(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    // dacl points into descriptor and is not freed separately; only descriptor and the text made
    // from it go to LocalFree.
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return L"";
    wchar_t* text = nullptr;
    std::wstring list;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        list = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return list;
}

// The replaced file keeps the old one's access list, one that inherits nothing from the folder
// included, and its creation time.
void TheAccessListAndCreationTimeAreKept(const Folder& f) {
    const std::wstring out = f.path + L"\\secured.bmp";
    WriteAll(out, {1});
    PSECURITY_DESCRIPTOR wanted = nullptr;
    // P protects the list from inheritance; the entries give full access to everyone (WD) and read
    // access to the built-in users group (BU).
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1, &wanted,
                                                         nullptr);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into wanted, which must therefore stay allocated until the list has been set on
    // the file.
    GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
    // The PROTECTED flag is needed as well as the P in the text: only the list is passed here, not
    // the descriptor's control bits, and without the flag the folder's inheritable entries would
    // be added.
    const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(out.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr);
    LocalFree(wanted);
    const std::wstring before = AccessList(out);
    FILETIME created{}, createdAfter{};
    const FILETIME old = {0x12345678, 0x01D00000};  // a day in 2014
    // The right to write attributes is all that SetFileTime needs, and the contents are not
    // touched.
    HANDLE h = CreateFileW(out.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    SetFileTime(h, &old, nullptr, nullptr);
    CloseHandle(h);
    // Leaves *time alone on failure. Both times start at zero, so a failed read cannot pass for
    // the date that was set.
    const auto creation = [](const std::wstring& path, FILETIME* time) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) *time = data.ftCreationTime;
    };
    // Read back before the blend, to tell a system that never stored the date from a replace that
    // lost it. The access list in before serves the same purpose.
    creation(out, &created);
    const BlendResult r = Blend(f.a, f.b, out);
    Check(r.status == BLEND_SUCCESS && ReadAll(out) == f.expected, "a file with its own access list is replaced",
          Describe(r));
    if (set != ERROR_SUCCESS || before.find(L"D:P") != 0) {
        std::printf("not shown: access lists (this system did not keep one set on a file: %s)\n", Narrow(before).c_str());
    } else {
        const std::wstring after = AccessList(out);
        Check(after == before, "the replaced file keeps the old one's access list",
              Narrow(before) + " became " + Narrow(after));
    }
    if (created.dwHighDateTime != old.dwHighDateTime || created.dwLowDateTime != old.dwLowDateTime) {
        std::printf("not shown: creation times (this system did not keep one set on a file)\n");
    } else {
        creation(out, &createdAfter);
        Check(createdAfter.dwHighDateTime == old.dwHighDateTime && createdAfter.dwLowDateTime == old.dwLowDateTime,
              "the replaced file keeps the old one's creation time");
    }
    DeleteFileW(out.c_str());
}

// Shared by the eight threads. The strings and the folder are only read, and the counters change
// only through Interlocked calls, so no increment is lost.
struct Shared {
    const Folder* folder;
    std::wstring out;
    LONG successes;
    LONG others;
    // Just one of the failing statuses, whichever thread stored it last; it serves the message.
    LONG lastStatus;
};

DWORD WINAPI BlendManyTimes(void* argument) {
    auto* shared = static_cast<Shared*>(argument);
    for (int k = 0; k < 25; ++k) {
        // Goes through the exported function and the text 0.5, whose output must match the bytes
        // that Blend made with 0.5f.
        const int status = BMPBlend(shared->folder->a.c_str(), shared->folder->b.c_str(), shared->out.c_str(), L"0.5");
        if (status == BLEND_SUCCESS)
            InterlockedIncrement(&shared->successes);
        else {
            InterlockedIncrement(&shared->others);
            InterlockedExchange(&shared->lastStatus, status);
        }
    }
    return 0;
}

void ConcurrentCallsOnOneFileAllSucceed(const Folder& f) {
    Shared shared{&f, f.path + L"\\shared.bmp", 0, 0, 0};
    HANDLE threads[8];
    for (HANDLE& t : threads) t = CreateThread(nullptr, 0, BlendManyTimes, &shared, 0, nullptr);
    // All threads must have ended before this function returns, because shared lives on its stack.
    // The counters can then be read without Interlocked calls.
    WaitForMultipleObjects(8, threads, TRUE, INFINITE);
    for (HANDLE t : threads) CloseHandle(t);
    Check(shared.successes == 200, "8 threads x 25 calls on one outputfile all return 999",
          std::to_string(shared.successes) + " did, " + std::to_string(shared.others) + " others (last status " +
              std::to_string(shared.lastStatus) + ")");
    // The threads write identical bytes, so it does not matter whose replace came last; a mixed or
    // cut-off file would differ.
    Check(ReadAll(shared.out) == f.expected, "the shared outputfile holds one complete output");
    const std::vector<std::wstring> left = Others(f.path, {L"a.bmp", L"b.bmp", L"shared.bmp"});
    Check(left.empty(), "concurrent calls leave no temporary", List(left));
    DeleteFileW(shared.out.c_str());
}

void ReasonsComeFromTheSystem(const Folder& f, const std::wstring& smallDisk) {
    // Everything this makes stays in f.path or smallDisk: the folder around them is the caller's.
    BlendResult r = Blend(f.path + L"\\bad?.bmp", f.b, f.path + L"\\o.bmp");
    Check(r.status == BLEND_ERR_IMAGE1 && std::strcmp(r.reason, "invalid file name") == 0,
          "an input named bad?.bmp reads invalid file name", Describe(r));
    r = Blend(f.a, f.b, f.path + L"\\bad?.bmp");
    Check(r.status == BLEND_ERR_OUTPUT && std::strcmp(r.reason, "invalid file name") == 0,
          "an output named bad?.bmp reads invalid file name", Describe(r));

    // Another program holds the input without sharing it.
    HANDLE held = CreateFileW(f.b.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    r = Blend(f.a, f.b, f.path + L"\\o.bmp");
    // Closed straight after the call, since later checks read b.bmp again.
    CloseHandle(held);
    Check(r.status == BLEND_ERR_IMAGE2 && std::strcmp(r.reason, "the file is in use by another program") == 0,
          "an input held locked reads that it is in use", Describe(r));

    if (smallDisk.empty()) {
        std::printf("not shown: a full disk (no small file system given)\n");
    } else {
        // 1200 x 1000 x 3 bytes do not fit.
        const std::wstring big = f.path + L"\\big.bmp";
        // The picture takes 3,600,054 bytes and is made in the roomy folder; only the output goes
        // to the small disk.
        WriteAll(big, Bmp(1200, 1000, 3));
        const std::wstring existing = smallDisk + L"\\full.bmp";
        WriteAll(existing, {5, 5});
        r = Blend(big, big, existing);
        Check(r.status == BLEND_ERR_OUTPUT && std::strcmp(r.reason, "No space left on device") == 0,
              "a full disk reads No space left on device", Describe(r));
        // The two old bytes survive only if the existing file is not truncated before the new
        // contents are complete.
        Check(ReadAll(existing) == std::vector<unsigned char>{5, 5}, "a full disk leaves the old file");
        const std::vector<std::wstring> left = Others(smallDisk, {L"full.bmp"});
        Check(left.empty(), "a full disk leaves no temporary", List(left));
        DeleteFileW(big.c_str());
        DeleteFileW(existing.c_str());
    }
    // Neither blend to o.bmp should create it; this removes it if one did, so that later listings
    // are not upset.
    DeleteFileW((f.path + L"\\o.bmp").c_str());
}

// The identity of a file (volume and index), or 0.
unsigned long long FileId(const std::wstring& path) {
    // Asking only for attributes and sharing everything lets the open succeed beside ordinary
    // users of the file. For a stream, the index is that of the file it belongs to.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    // An index is unique only within its volume, so the low 16 bits of the volume's serial number
    // are mixed into the top. The value is good for comparing for equality and nothing else.
    return ok ? (static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) ^
                    (static_cast<unsigned long long>(info.dwVolumeSerialNumber) << 48)
              : 0;
}

// A name with a stream is written in place: the temporary never goes into a stream, and the
// stream stays the same file (no rename over it).
void AStreamOfAFileIsWrittenInPlace(const Folder& f) {
    const std::wstring file = f.path + L"\\streamed.bmp", stream = file + L":stream";
    WriteAll(file, {6});
    // 2,000,000 bytes is more than either input (921,654 and 900,054 bytes), so a write in place
    // that did not cut the stream would leave old bytes at the end.
    WriteAll(stream, std::vector<unsigned char>(2000000, 9));
    // Stays 0 if the stream could not be created, and the checks on it are then reported as not
    // shown.
    const unsigned long long before = FileId(stream);
    const BlendResult r = Blend(f.a, f.b, stream);
    // NTFS does not list streams in a folder. The last name allows for a system that makes an
    // ordinary file of it.
    const std::vector<std::wstring> left = Others(f.path, {L"a.bmp", L"b.bmp", L"streamed.bmp", L"streamed.bmp:stream"});
    if (before != 0) {
        Check(r.status == BLEND_SUCCESS, "a stream name blends", Describe(r));
        Check(ReadAll(stream) == f.expected, "the stream holds the blend, cut to its length");
        Check(FileId(stream) == before, "the stream is written in place, not renamed over");
        Check(ReadAll(file) == std::vector<unsigned char>{6}, "the file's own data is untouched");
    } else {
        std::printf("not shown: streams (this file system refused streamed.bmp:stream)\n");
    }
    Check(left.empty(), "a stream name leaves no temporary", List(left));
    // Both names are deleted, because the stream may be a separate file where streams are not
    // supported.
    DeleteFileW(stream.c_str());
    DeleteFileW(file.c_str());
}

// Best fit would read full-width digits and U+2212 as a number: they are read as atof reads
// them on every system, as no number at all (ratio 0).
void TheRatioTextIsReadWithoutBestFit(const Folder& f) {
    // The picture at ratio 0 is the yardstick: a text that is read as no number has to give
    // exactly the same bytes.
    const std::wstring zero = f.path + L"\\zero.bmp", out = f.path + L"\\ratio.bmp";
    Check(BMPBlend(f.a.c_str(), f.b.c_str(), zero.c_str(), L"0") == BLEND_SUCCESS, "ratio 0 blends");
    const std::vector<unsigned char> atZero = ReadAll(zero);
    // Best fit would turn these into 0.5, -0.5 and 1. The second is split into two literals
    // because a hex escape takes in as many hex digits as follow, and \x2212 would swallow the 0.
    for (const wchar_t* text : {L"\xFF10.\xFF15", L"\x2212" L"0.5", L"\xFF11"}) {
        // Removed before each text, so that a blend that wrote nothing cannot pass on the file of
        // the one before.
        DeleteFileW(out.c_str());
        const int status = BMPBlend(f.a.c_str(), f.b.c_str(), out.c_str(), text);
        Check(status == BLEND_SUCCESS && ReadAll(out) == atZero, "a ratio of full-width digits or U+2212 reads as 0",
              "status " + std::to_string(status));
    }
    DeleteFileW(zero.c_str());
    DeleteFileW(out.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcscmp(argv[1], L"--write-and-wait") == 0) return WriteAndWait(argv[2]);
    if (argc == 3 && std::wcscmp(argv[1], L"--hold-and-wait") == 0) return HoldAndWait(argv[2], 0);
    if (argc == 3 && std::wcscmp(argv[1], L"--hold-sharing-and-wait") == 0)
        return HoldAndWait(argv[2], FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (argc != 2 && argc != 3) {
        std::fputs("usage: files_check FOLDER [SMALL_DISK_FOLDER]\n", stderr);
        return 64;
    }
    Folder f;
    f.path = argv[1];
    f.a = f.path + L"\\a.bmp";
    f.b = f.path + L"\\b.bmp";
    WriteAll(f.a, Bmp(640, 480, 1));
    WriteAll(f.b, Bmp(600, 500, 2));
    const std::wstring reference = f.path + L"\\reference.bmp";
    const BlendResult r = Blend(f.a, f.b, reference);
    Check(r.status == BLEND_SUCCESS, "the reference blend", Describe(r));
    f.expected = ReadAll(reference);
    DeleteFileW(reference.c_str());

    ReadOnlyIsRefusedAndAttributesAreKept(f);
    AnotherHardLinkKeepsTheOldContents(f);
    AKilledWriterLeavesNothing(f);
    ConcurrentCallsOnOneFileAllSucceed(f);
    AnOutputHeldByAnotherProgramIsInUse(f);
    TheAccessListAndCreationTimeAreKept(f);
    ReasonsComeFromTheSystem(f, argc == 3 ? argv[2] : L"");
    AStreamOfAFileIsWrittenInPlace(f);
    TheRatioTextIsReadWithoutBestFit(f);

    std::fflush(stdout);
    return plain_checks::Summary();
}
