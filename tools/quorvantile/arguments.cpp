#include "arguments.h"

#include <cwctype>
#include <string>

namespace quorvantile {
namespace {

// The options, each with the spellings that ask for it. A new option is one more row, and
// one more Request (or a field of Invocation, for one that takes a value).
struct Option {
    const wchar_t* spellings[3];
    Request request;
};

constexpr Option kOptions[] = {
    {{L"-h", L"--help", nullptr}, Request::kHelp},
    {{L"--version", nullptr, nullptr}, Request::kVersion},
#if defined(_WIN32)
    {{L"/?", nullptr, nullptr}, Request::kHelp},
#endif
};

const Option* FindOption(const wchar_t* argument) {
    for (const Option& option : kOptions)
        for (const wchar_t* spelling : option.spellings)
            if (spelling != nullptr && std::wcscmp(argument, spelling) == 0) return &option;
    return nullptr;
}

// An argument that is meant as an option: "-x", "--name" (but not "-", nor a negative number,
// which is a ratio out of range rather than an unknown option).
bool LooksLikeOption(const wchar_t* argument) {
    if (FindOption(argument) != nullptr) return true;
    if (argument[0] != L'-' || argument[1] == L'\0') return false;
    return !(std::iswdigit(static_cast<wint_t>(argument[1])) || argument[1] == L'.');
}

// Whether name is the last part of the path program (on Windows without ".exe", in any case).
bool SameName(const wchar_t* name, const wchar_t* program) {
    const wchar_t* leaf = program;
    for (const wchar_t* p = program; *p != L'\0'; ++p)
        if (IsPathSeparator(*p)) leaf = p + 1;
    std::size_t length = std::wcslen(leaf);
#if defined(_WIN32)
    if (length > 4 && _wcsicmp(leaf + length - 4, L".exe") == 0) length -= 4;
    return std::wcslen(name) == length && _wcsnicmp(name, leaf, length) == 0;
#else
    return std::wcslen(name) == length && std::wcsncmp(name, leaf, length) == 0;
#endif
}

// The tool's own name as the example line spells it, or as it was started.
bool IsOwnName(const wchar_t* operand, const wchar_t* program) {
    return SameName(operand, L"quorvantile") || (program != nullptr && SameName(operand, program));
}

// A whole number from 1 to most, or 0 when the text is not one.
int WholeNumber(const wchar_t* text, int most) {
    int n = 0;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p < L'0' || *p > L'9') return 0;
        n = n * 10 + (*p - L'0');
        if (n > most) return 0;
    }
    return n;
}

// --format's value, in lower or upper case ("jpg" for "jpeg" too); kByName when it names no form.
OutputForm FormatNamed(const wchar_t* value) {
    static constexpr struct {
        const wchar_t* lower;
        const wchar_t* upper;
        OutputForm form;
    } kNames[] = {{L"bmp", L"BMP", OutputForm::kBmp},    {L"png", L"PNG", OutputForm::kPng},
                  {L"jpeg", L"JPEG", OutputForm::kJpeg}, {L"jpg", L"JPG", OutputForm::kJpeg},
                  {L"webp", L"WEBP", OutputForm::kWebp}};
    for (const auto& name : kNames)
        if (std::wcscmp(value, name.lower) == 0 || std::wcscmp(value, name.upper) == 0) return name.form;
    return OutputForm::kByName;
}

// A memory size: a whole number of bytes, or of KiB, MiB, GiB or TiB with the suffix K, M, G or
// T (each optionally followed by "iB"), from 1 MiB to 2^48 bytes; 0 when it is not one.
std::uint64_t MemorySize(const wchar_t* text) {
    std::uint64_t n = 0;
    const wchar_t* p = text;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        n = n * 10 + static_cast<std::uint64_t>(*p - L'0');
        if (n > (std::uint64_t{1} << 48)) return 0;
    }
    if (p == text) return 0;
    int shift = 0;
    switch (*p) {
        case L'K': shift = 10; break;
        case L'M': shift = 20; break;
        case L'G': shift = 30; break;
        case L'T': shift = 40; break;
        default: break;
    }
    if (shift != 0 && (*++p == L'i' && p[1] == L'B')) p += 2;
    if (*p != L'\0' || n > (std::uint64_t{1} << (48 - shift))) return 0;
    n <<= shift;
    return n >= (std::uint64_t{1} << 20) ? n : 0;
}

// --at's value: two whole numbers, each optionally signed, with a comma between ("-10,-10");
// false when it is not that. A minus sign counts from the right or bottom edge even before a
// zero ("-0,-0" is the bottom-right corner).
bool ReadOffsets(const wchar_t* text, varnelith::PlaceRequest* place) {
    std::int64_t* into[2] = {&place->x, &place->y};
    bool* fromEnd[2] = {&place->fromRight, &place->fromBottom};
    const wchar_t* p = text;
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && *p++ != L',') return false;
        const bool negative = *p == L'-';
        *fromEnd[k] = negative;
        if (*p == L'-' || *p == L'+') ++p;
        if (*p < L'0' || *p > L'9') return false;
        std::int64_t n = 0;
        for (; *p >= L'0' && *p <= L'9'; ++p)
            if ((n = n * 10 + (*p - L'0')) > (std::int64_t{1} << 31)) return false;
        *into[k] = negative ? -n : n;
    }
    return *p == L'\0';
}

// --gravity's value, in lower or upper case; false when it names no place.
bool GravityNamed(const wchar_t* value, varnelith::Gravity* gravity) {
    using varnelith::Gravity;
    static constexpr struct {
        const wchar_t* name;
        Gravity gravity;
    } kNames[] = {{L"northwest", Gravity::kNorthWest}, {L"north", Gravity::kNorth}, {L"northeast", Gravity::kNorthEast},
                  {L"west", Gravity::kWest},           {L"center", Gravity::kCenter}, {L"east", Gravity::kEast},
                  {L"southwest", Gravity::kSouthWest}, {L"south", Gravity::kSouth}, {L"southeast", Gravity::kSouthEast}};
    std::wstring lower;
    for (const wchar_t* p = value; *p != L'\0'; ++p) lower += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    for (const auto& name : kNames)
        if (lower == name.name) {
            *gravity = name.gravity;
            return true;
        }
    return false;
}

// "--name VALUE" or "--name=VALUE": the value (or nullptr when argument is not this option),
// taking the next argument for the first spelling.
const wchar_t* LongOptionValue(const wchar_t* name, int argc, wchar_t** argv, int* k) {
    const std::size_t length = std::wcslen(name);
    const wchar_t* argument = argv[*k];
    if (std::wcsncmp(argument, name, length) != 0) return nullptr;
    if (argument[length] == L'=') return argument + length + 1;
    if (argument[length] != L'\0') return nullptr;
    return *k + 1 < argc ? argv[++*k] : L"";
}

bool IsThreadsOption(const wchar_t* argument) {
    if (std::wcsncmp(argument, L"-j", 2) == 0) return true;
#if defined(_WIN32)
    // Windows' own spelling, beside /?: "/j 4" or "/j4", but not a path such as /jar.bmp.
    if (std::wcsncmp(argument, L"/j", 2) == 0) {
        const wchar_t* p = argument + 2;
        while (*p >= L'0' && *p <= L'9') ++p;
        return *p == L'\0';
    }
#endif
    return false;
}

Invocation Simple(Request request) {
    Invocation invocation{};
    invocation.request = request;
    return invocation;
}

Invocation UsageError(const char* problem, const wchar_t* culprit) {
    Invocation invocation{};
    invocation.request = Request::kUsageError;
    invocation.problem = problem;
    invocation.culprit = culprit;
    return invocation;
}

// A usage error in the operands of the form asked (--frames, --each, --batch or a pair), which
// keeps that form, so that the usage shown is its own.
Invocation FormUsageError(const Invocation& asked, const char* problem, const wchar_t* culprit) {
    Invocation invocation = UsageError(problem, culprit);
    invocation.frames = asked.frames;
    invocation.each = asked.each;
    invocation.batch = asked.batch;
    return invocation;
}

}  // namespace

bool IsStandardStream(const wchar_t* operand) { return std::wcscmp(operand, L"-") == 0; }

bool IsPathSeparator(wchar_t ch) {
#if defined(_WIN32)
    return ch == L'/' || ch == L'\\';
#else
    return ch == L'/';
#endif
}

namespace {

// -h or --help (on Windows /? too) anywhere before "--": help wins wherever it stands, even
// beside a mistake, since it is what a lost user types.
bool AsksForHelp(int argc, wchar_t** argv) {
    for (int k = 1; k < argc; ++k) {
        if (std::wcscmp(argv[k], L"--") == 0) return false;
        const Option* option = FindOption(argv[k]);
        if (option != nullptr && option->request == Request::kHelp) return true;
    }
    return false;
}

enum class Setting { kNone, kRead, kRefused };

// The option at argv[*k] that sets a field of invocation (its value, where it takes one, read
// too, *k moved past it): kRead; kRefused, with the usage error in *refusal, for a value it
// does not take; kNone for any other argument.
Setting ReadSetting(int argc, wchar_t** argv, int* k, Invocation* invocation, Invocation* refusal) {
    const wchar_t* argument = argv[*k];
    const auto refuse = [&](const char* problem, const wchar_t* value) {
        *refusal = UsageError(problem, value);
        return Setting::kRefused;
    };
    // -j N or -jN.
    if (IsThreadsOption(argument)) {
        const wchar_t* value = argument[2] != L'\0' ? argument + 2 : *k + 1 < argc ? argv[++*k] : L"";
        invocation->threads = WholeNumber(value, 1024);
        return invocation->threads == 0 ? refuse("-j takes a number of threads from 1 to 1024", value) : Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--format", argc, argv, k)) {
        invocation->format = FormatNamed(value);
        return invocation->format == OutputForm::kByName ? refuse("--format takes bmp, png, jpeg or webp", value)
                                                         : Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--quality", argc, argv, k)) {
        invocation->quality = WholeNumber(value, 100);
        return invocation->quality == 0 ? refuse("--quality takes a whole number from 1 to 100", value) : Setting::kRead;
    }
    if (std::wcscmp(argument, L"--lossless") == 0) {
        invocation->lossless = true;
        return Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--png-level", argc, argv, k)) {
        // 0 to 9: a whole number that may be 0, which WholeNumber does not take.
        const bool digit = value[0] >= L'0' && value[0] <= L'9' && value[1] == L'\0';
        invocation->pngLevel = digit ? value[0] - L'0' : kPngDefaultLevel;
        return digit ? Setting::kRead : refuse("--png-level takes a zlib level from 0 to 9", value);
    }
    if (const wchar_t* value = LongOptionValue(L"--frames", argc, argv, k)) {
        invocation->frames = WholeNumber(value, kMostFrames);
        return invocation->frames == 0 ? refuse("--frames takes a number of frames from 1 to 100000", value)
                                       : Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--memory-limit", argc, argv, k)) {
        invocation->memoryLimit = MemorySize(value);
        return invocation->memoryLimit == 0
                   ? refuse("--memory-limit takes a size from 1M to 256T, such as 512M or 4G", value)
                   : Setting::kRead;
    }
    if (std::wcscmp(argument, L"--each") == 0) {
        invocation->each = true;
        return Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--batch", argc, argv, k)) {
        if (*value == L'\0') return refuse("--batch takes a file of pairs, or - for standard input", nullptr);
        invocation->batch = value;
        return Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--at", argc, argv, k)) {
        if (!ReadOffsets(value, &invocation->place))
            return refuse("--at takes X,Y in pixels, such as 10,10 or -10,-10 (from the right and bottom)", value);
        invocation->placed = true;
        return Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--gravity", argc, argv, k)) {
        if (!GravityNamed(value, &invocation->place.gravity))
            return refuse("--gravity takes northwest, north, northeast, west, center, east, southwest, south or southeast",
                          value);
        invocation->place.hasGravity = invocation->placed = true;
        return Setting::kRead;
    }
    if (std::wcscmp(argument, L"--alpha") == 0) {
        invocation->keepAlpha = true;
        return Setting::kRead;
    }
    if (std::wcscmp(argument, L"--no-alpha") == 0) {
        invocation->noAlpha = true;
        return Setting::kRead;
    }
    if (std::wcscmp(argument, L"--keep-orientation") == 0) {
        invocation->keepOrientation = true;
        return Setting::kRead;
    }
    if (const wchar_t* value = LongOptionValue(L"--fit", argc, argv, k)) {
        if (std::wcscmp(value, L"stretch") == 0)
            invocation->fit = Fit::kStretch;
        else if (std::wcscmp(value, L"cover") == 0)
            invocation->fit = Fit::kCover;
        else
            return refuse("--fit takes stretch or cover", value);
        invocation->fitNamed = true;
        return Setting::kRead;
    }
    return Setting::kNone;
}

// The operands given, count of them, checked against each other and the options read: the
// invocation with its operands, or the usage error. Five operands whose first is the tool's
// own name are the four after it.
Invocation WithOperands(Invocation invocation, const wchar_t* const* operands, int count, const wchar_t* ownName) {
    if (invocation.lossless && invocation.quality != 0)
        return UsageError("--quality is for lossy output: give --lossless or --quality, not both", nullptr);
    if (invocation.keepAlpha && invocation.noAlpha)
        return UsageError("--alpha and --no-alpha cannot be used together", nullptr);
    if (invocation.frames > 0 && invocation.each)
        return UsageError("--frames and --each cannot be used together", nullptr);
    if (invocation.each && invocation.fit == Fit::kCover)
        return UsageError("--fit cover is for a pair and for --frames, not for --each", nullptr);
    if (invocation.placed && invocation.fit == Fit::kCover)
        return UsageError("--fit cover is for a resampled image, not for one placed with --at or --gravity", nullptr);
    if (invocation.keepAlpha && invocation.fit == Fit::kCover)
        return UsageError("--fit cover blends the colours alone: give --fit cover or --alpha, not both", nullptr);
    if (invocation.batch != nullptr && invocation.fit == Fit::kCover)
        return UsageError("--fit cover is for a pair and for --frames, not for --batch", nullptr);
    if (invocation.batch != nullptr && (invocation.frames > 0 || invocation.each))
        return UsageError("--batch cannot be used with --frames or --each", nullptr);
    if (invocation.batch != nullptr)
        return count == 0 ? invocation
                          : FormUsageError(invocation, "--batch takes its pairs from the file, not from operands",
                                           operands[0]);
    const int wanted = invocation.frames > 0 ? kFramesOperandCount : kOperandCount;
    int first = 0;
    if (count == wanted + 1 && IsOwnName(operands[0], ownName)) first = 1;
    if (count - first > wanted) return FormUsageError(invocation, "too many arguments", operands[wanted]);
    if (count < wanted) return FormUsageError(invocation, "missing arguments", nullptr);
    for (int k = 0; k < wanted; ++k) invocation.operands[k] = operands[first + k];
    if (IsStandardStream(invocation.operands[0]) && IsStandardStream(invocation.operands[1]))
        return UsageError("standard input can be only one of the two inputs", nullptr);
    if (invocation.each && !IsStandardStream(invocation.operands[0]) && !IsStandardStream(invocation.operands[1]))
        return FormUsageError(invocation, "--each reads its frames from standard input: give - as imagefile1 or imagefile2",
                              nullptr);
    return invocation;
}

}  // namespace

Invocation ReadArguments(int argc, wchar_t** argv) {
    if (AsksForHelp(argc, argv)) return Simple(Request::kHelp);
    Invocation invocation{};
    invocation.request = Request::kBlend;
    invocation.format = OutputForm::kByName;
    invocation.memoryLimit = kDefaultMemoryLimit;
    invocation.pngLevel = kPngDefaultLevel;
    const wchar_t* operands[kOperandCount + 1] = {};
    int count = 0;
    bool optionsEnd = false;
    for (int k = 1; k < argc; ++k) {
        const wchar_t* argument = argv[k];
        if (!optionsEnd && std::wcscmp(argument, L"--") == 0) {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd) {
            Invocation refusal{};
            const Setting setting = ReadSetting(argc, argv, &k, &invocation, &refusal);
            if (setting == Setting::kRefused) return refusal;
            if (setting == Setting::kRead) continue;
        }
        if (!optionsEnd && LooksLikeOption(argument)) {
            const Option* option = FindOption(argument);
            if (option == nullptr) return UsageError("unknown option", argument);
            if (option->request == Request::kVersion) return Simple(Request::kVersion);
            continue;
        }
        if (count == kOperandCount + 1) return UsageError("too many arguments", argument);
        operands[count++] = argument;
    }
    return WithOperands(invocation, operands, count, argc > 0 ? argv[0] : nullptr);
}

}  // namespace quorvantile
