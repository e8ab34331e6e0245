/*
 * Words the tool's messages and writes them: help and version to standard output, errors, warnings
 * and progress to standard error. A report function builds its sentence from Subject or Quoted,
 * which make a name fit for a terminal, and passes it to Say, which adds the program's name, the
 * thread's batch prefix and the newline. SayStreamFailure sits between them where an error number
 * has to become text. The functions return nothing about the outcome, so exit codes stay with the
 * callers. The state kept here is the per-thread prefix and a remembered answer to whether
 * standard error is a terminal.
 */
#include "report.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "blend/call/ratio.h"
#include "platform/files.h"
#include "platform/text.h"
#include "varnelith_version.h"

namespace quorvantile {
namespace {

// Shared by the help on standard output and by the usage errors on standard error, so it carries
// its own newline and is written with fputs, not with Say.
constexpr const char* kUsageLine = "Usage: quorvantile [options] imagefile1 imagefile2 ratio outputfile\n";
// The other two forms, in the help after the usage line.
constexpr const char* kFrameForms =
    "       quorvantile [options] --frames N imagefile1 imagefile2 pattern|-\n"
    "       quorvantile [options] --each imagefile1 imagefile2 ratio outputfile\n";
// The operand and the options of many frames, alike in every build.
constexpr const char* kPatternOperand =
    "  pattern      the frames' names, with one %d or %0Nd for the frame number\n"
    "               (from 0), as ffmpeg reads it: frame-%03d.png; - for standard\n"
    "               output\n";
constexpr const char* kFrameOptions =
    "  --frames N   write N frames from one pair, each input read once: frame k\n"
    "               (0 to N-1) has the ratio (N-1-k)/(N-1) as a decimal, exact or\n"
    "               to 17 digits (1, 0.9, ..., 0 for 11); the frames are the bytes N\n"
    "               separate runs with those ratio texts give; pattern \"-\" writes\n"
    "               them to standard output one after another\n"
    "  --each       standard input (\"-\" as one input) holds BMP frames one after\n"
    "               another (ffmpeg -f image2pipe -c:v bmp -): each is blended with\n"
    "               the other input; outputfile \"-\" gets the frames one after\n"
    "               another, a pattern one file each\n"
    "  --keep-orientation\n"
    "               blend PNG, JPEG and WebP pictures as stored, their EXIF\n"
    "               orientation not applied\n"
    "  --fit F      when the shapes differ: stretch (default) the narrower image onto\n"
    "               the wider one's grid, or cover: cut its centre to the wider\n"
    "               one's shape first (not with --each, --batch, --at, --gravity\n"
    "               or --alpha)\n";
// Alpha and placed images; every build reads and writes alpha in BMP form at least.
constexpr const char* kPlaceOptions =
    "  --alpha      keep the inputs' alpha where the output holds it (PNG, WebP,\n"
    "               and BMP as 32 bits): blended as the colours are, straight, as\n"
    "               Pillow's Image.blend; without it (and into JPEG) alpha is\n"
    "               ignored with a warning. An image without alpha is opaque (255)\n"
    "  --no-alpha   leave every alpha out, without a warning (a placed image's too)\n"
    "  --at X,Y     place imagefile2 at its own size on imagefile1, its top-left\n"
    "               corner at column X, row Y; a negative X or Y counts from the\n"
    "               right or bottom (--at -10,-10: 10 pixels in from that corner).\n"
    "               Inside it each pixel is ratio x imagefile1 + (1 - ratio) x\n"
    "               imagefile2, weighted by imagefile2's alpha; the rest is\n"
    "               imagefile1 unchanged\n"
    "  --gravity G  place imagefile2 at G: northwest, north, northeast, west,\n"
    "               center, east, southwest, south, southeast, with --at X,Y as\n"
    "               the offset inward from those edges, as ImageMagick's -gravity\n";
#if defined(QUORVANTILE_PICTURE_FORMS)
// The form of many pairs, in builds with the picture forms.
constexpr const char* kBatchForm = "       quorvantile [options] --batch FILE\n";
#endif
#if defined(QUORVANTILE_PICTURE_FORMS)
// What an input of another kind is told, and what an output under a name the tool does not
// write (a build without the picture forms writes BMP under it, with a warning).
constexpr const char* kFormsRead = "which quorvantile does not read: it reads BMP, PNG, JPEG and WebP files";
// The tail of a sentence, not a sentence: it follows "the name ends in .gif, but " in the refusal
// and has to read on from there without a capital or a final stop.
constexpr const char* kFormsWritten =
    "quorvantile writes BMP, PNG, JPEG and WebP files, by the name's extension (.bmp, .png, .jpg or .jpeg, "
    ".webp, in any case; BMP without one) or by --format bmp, png, jpeg or webp";
#else
// Completes "is a PNG file, " in ReportBlendFailure, giving "is a PNG file, not a BMP file". The
// text for builds with the picture forms fills the same place with a "which" clause, so a change
// to the sentence there must suit both.
constexpr const char* kFormsRead = "not a BMP file";
constexpr const char* kFormsWritten = "quorvantile writes only BMP files";
#endif
constexpr const char* kHowToWriteRatio = "write a decimal number from 0 to 1 with a dot, such as 0.5";

// An argument as the user typed it: on Linux its very bytes; on Windows as UTF-8, which Say
// writes to a console as the wide text itself and to a pipe or a file as it is, so that a
// name the ANSI code page cannot spell still reads as it was given.
std::string Shown(const wchar_t* argument) {
#if defined(_WIN32)
    // The length -1 makes the call count up to and including the terminating null, so "a.bmp"
    // gives 6 here. A result of 0 means the conversion failed, and "?" stands in for the name.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, argument, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return "?";
    std::string text(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argument, -1, text.data(), bytes, nullptr, nullptr);
    // The second call wrote the terminating null into the string as well; cutting one byte leaves
    // 5 for "a.bmp", so that text appended later does not follow an embedded null.
    text.resize(static_cast<std::size_t>(bytes) - 1);
    return text;
#else
    // The narrowed copy belongs to this function and is freed below, after the string has taken
    // its own copy. A null result shows as "?", and freeing null does nothing.
    char* narrow = varnelith::NarrowText(argument, varnelith::NarrowUse::kNumber);
    std::string text = narrow != nullptr ? narrow : "?";
    std::free(narrow);
    return text;
#endif
}

// A character that a terminal takes as a command (ESC starts colour changes and cursor moves,
// CR and newline can forge a line): the C0 controls, DEL and the C1 controls, as code points
// or, on Linux, as the single bytes 0x80..0x9F of a name that is not UTF-8 (U+DC80..U+DC9F).
bool IsControl(wchar_t ch) {
    // The cast gives an unsigned value whatever the sign of wchar_t on the platform, so a negative
    // character cannot pass the "below 0x20" test by accident.
    const auto c = static_cast<std::uint32_t>(ch);
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0xDC80 && c <= 0xDC9F);
}

// An argument quoted for a message on the terminal, as coreutils quotes names: 'name' as the
// user typed it ("name" when it holds an apostrophe); or, when it holds a control character
// or both quotes, in the shell's $'...' form with every control written as an escape, so that
// the message shows the name and cannot act on the terminal.
std::string Quoted(const wchar_t* argument) {
    // The whole name is examined before anything is written, because one control character
    // anywhere changes the quoting of all of it.
    bool controls = false;
    for (const wchar_t* p = argument; *p != L'\0'; ++p) controls = controls || IsControl(*p);
    const bool apostrophe = std::wcschr(argument, L'\'') != nullptr;
    const bool doubleQuote = std::wcschr(argument, L'"') != nullptr;
    // Three outcomes: a b.bmp becomes 'a b.bmp', it's.bmp becomes "it's.bmp", and a name with both
    // kinds of quote, or with a control character, goes on to the escaped form below, since
    // neither plain quote could enclose it unambiguously.
    if (!controls && !(apostrophe && doubleQuote)) {
        // A name with an apostrophe goes in double quotes ("it's.bmp"), as coreutils shows it.
        const char quote = apostrophe ? '"' : '\'';
        std::string plain(1, quote);
        plain += Shown(argument);
        return plain += quote;
    }
    std::string text = "$'";
    std::wstring run;  // characters shown as they are, narrowed together (UTF-16 pairs stay whole)
    // Moves the pending plain characters into text. It has to run before an escape is added and
    // once more after the loop, or characters would come out of order or be lost.
    const auto flush = [&] {
        if (!run.empty()) text += Shown(run.c_str());
        run.clear();
    };
    for (const wchar_t* p = argument; *p != L'\0'; ++p) {
        const auto c = static_cast<std::uint32_t>(*p);
        const char* named = nullptr;
        // The apostrophe and the backslash are no control characters, yet they are escaped here:
        // inside $'...' a bare apostrophe would end the quoting and a bare backslash would begin
        // an escape.
        switch (c) {
        case '\a': named = "\\a"; break;
        case '\b': named = "\\b"; break;
        case '\t': named = "\\t"; break;
        case '\n': named = "\\n"; break;
        case '\v': named = "\\v"; break;
        case '\f': named = "\\f"; break;
        case '\r': named = "\\r"; break;
        case 0x1B: named = "\\e"; break;
        case '\'': named = "\\'"; break;
        case '\\': named = "\\\\"; break;
        default: break;
        }
        // Only characters with neither a named escape nor a control code are kept for the run. For
        // a, newline, b: "a" waits in run, the newline flushes it and adds \n, "b" waits for the
        // final flush, and the result is $'a\nb'.
        if (named == nullptr && !IsControl(*p)) {
            run += *p;
            continue;
        }
        flush();
        char escape[16];
        if (named != nullptr)
            text += named;
        else if (c >= 0xDC80)  // a byte of a name that is not UTF-8: that byte
            text += (std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c - 0xDC00)), escape);
        else if (c >= 0x80)  // a C1 control: its code point
            text += (std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c)), escape);
        else
            text += (std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c)), escape);
    }
    // Characters after the last escape, or the whole name when its only oddity was a pair of
    // quotes that needed no escape, are still waiting in run.
    flush();
    return text + "'";
}

// "imagefile1 'flowers.bmp'", or "imagefile1 (standard input)" for "-".
std::string Subject(const char* role, const wchar_t* operand, const char* stream) {
    // A "-" operand is shown by its stream's description, because quoting it would look like a
    // file of that name. The caller picks the description, "standard input" or "standard output",
    // to suit the role.
    if (IsStandardStream(operand)) return std::string(role) + " (" + stream + ")";
    return std::string(role) + " " + Quoted(operand);
}

#if defined(QUORVANTILE_PICTURE_FORMS)
// Where this thread's messages come from (a line of --batch, which only builds with the picture
// forms have), or empty.
thread_local std::string t_messagePrefix;
#endif

void Say(const std::string& line) {
#if defined(QUORVANTILE_PICTURE_FORMS)
    // The line is put together in full first, so that it leaves in one write call and is not
    // handed out in pieces while other threads report too. The prefix is inserted as it is and
    // must bring its own separator.
    const std::string text = "quorvantile: " + t_messagePrefix + line + "\n";
#else
    const std::string text = "quorvantile: " + line + "\n";
#endif
#if defined(_WIN32)
    // A console is given the wide text (its code page could not show every name); a pipe or a
    // file gets the UTF-8 bytes.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    // GetConsoleMode succeeds only for a console handle, which makes it the test for redirection:
    // with standard error sent to a file or a pipe it fails and the bytes go out through fputs
    // below.
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        // Here the length is passed explicitly, so no terminating null is counted or converted,
        // unlike in Shown. If the conversion yields nothing, wide stays empty and no text is
        // written.
        const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
        if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
        // WriteConsoleW goes past the C library's buffer, so whatever stdio still holds for
        // standard error is pushed out first to keep the messages in order.
        std::fflush(stderr);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fputs(text.c_str(), stderr);
}

// "what: " + the cause: the hint for a terminal (error 0), else the system's text for error.
void SayStreamFailure(const std::string& what, int error, const char* terminalHint) {
    // Error 0 is this function's agreed sign for "the stream is a terminal", not for success. A
    // caller that passes an empty hint therefore has to bring a nonzero error, or the message
    // would stop after "is a terminal; ".
    if (error == 0) {
        Say(what + ": is a terminal; " + terminalHint);
        return;
    }
    char reason[varnelith::kReasonBytes];
    varnelith::DescribeError(error, reason, sizeof reason);
    Say(what + ": " + reason);
}

}  // namespace

// The help is written in pieces, so that the texts shared by both kinds of build exist once and
// the parts that differ lie between them. The order of the calls is the order on the screen: the
// synopsis forms, the description, the operands, then the options and the exit statuses.
void PrintHelp() {
    std::fputs(kUsageLine, stdout);
    std::fputs(kFrameForms, stdout);
#if defined(QUORVANTILE_PICTURE_FORMS)
    std::fputs(kBatchForm, stdout);
    std::fputs(
        "Blends two images (BMP, PNG, JPEG or WebP, told apart by their first bytes)\n"
        "into outputfile, of the form its extension names: .bmp, .png, .jpg or .jpeg,\n"
        ".webp (in any case), BMP without an extension; any other extension is refused.\n"
        "Every colour byte is ratio x imagefile1 + (1 - ratio) x imagefile2 on 8-bit\n"
        "samples, in IEEE binary32 arithmetic. The output takes the geometry of the wider\n"
        "image; the other is resampled bilinearly onto its grid. An existing outputfile\n"
        "is replaced only once the new file is complete. PNG and WebP alpha is ignored\n"
        "(with a warning) unless --alpha keeps it; an image without alpha is opaque\n"
        "(255). --at or --gravity places imagefile2 at its own size on imagefile1 instead\n"
        "of resampling it. 16-bit PNG samples are rounded to 8 bits, EXIF orientation is\n"
        "applied, CMYK JPEG files and animated WebP files are refused. JPEG output is\n"
        "baseline 4:2:0; WebP output is held whole while it is encoded.\n"
        "\n"
        "  ratio        a decimal number from 0 to 1, written with a dot: 0.5, .25, 1, 5e-1\n"
        "  -            as imagefile1 or imagefile2, read standard input;\n"
        "               as outputfile, write standard output (not a terminal)\n",
        stdout);
    // This continues the operand list that the text above began, so its columns have to line up
    // with that text; the blank line that opens the next piece ends the list.
    std::fputs(kPatternOperand, stdout);
    std::fputs(
        "\n"
        "Options:\n"
        "  -h, --help   show this text and exit\n"
        "  --version    show the version and exit\n"
        "  -j N         blend on N threads, 1 to 1024 (default: every core this\n"
        "               process may use, one a megabyte of rows at most; -j 1 for one)\n"
        "  --format F   write F, bmp, png, jpeg or webp, whatever outputfile's name\n"
        "               (\"-\" is BMP without it)\n"
        "  --quality N  JPEG and lossy WebP quality, 1 to 100 (default 90)\n"
        "  --lossless   lossless WebP (WebP's quality 100 is still lossy)\n"
        "  --png-level N\n"
        "               PNG output at zlib level N, 0 (stored) to 9 (smallest); without\n"
        "               it zlib's run-length strategy, smaller and faster than levels 1\n"
        "               to 6 on photos and drawings alike\n",
        stdout);
    // These shared options fall in the middle of the list: the piece before ends with an option
    // and the piece after begins with one, so neither side may add a heading or a blank line.
    std::fputs(kFrameOptions, stdout);
    std::fputs(kPlaceOptions, stdout);
    std::fputs(
        "  --batch FILE blend the pairs FILE lists (\"-\": standard input), one a line:\n"
        "               imagefile1 imagefile2 ratio outputfile, split as a shell splits\n"
        "               words ('...', \"...\", \\); empty lines and # comments skipped;\n"
        "               lines blended -j at a time; exit status the highest of the\n"
        "               failing lines' (a line not of four fields counts as 64)\n"
        "  --memory-limit SIZE\n"
        "               the most memory a PNG, JPEG or WebP decoder may hold for one\n"
        "               picture, and the WebP encoder for the output (default 1G; 512M,\n"
        "               4G, ...): a picture that needs more is refused with status 41\n"
        "               before the memory is taken\n"
        "  --           end of the options: every argument after it is an operand\n"
        "\n"
        "Exit status: 0 when outputfile was written (with a warning when --format goes\n"
        "against its extension); 1 the ratio is not a number from 0 to 1; 2 imagefile1\n"
        "cannot be opened; 3 imagefile1 is not a supported image; 21 and 22 the same for\n"
        "imagefile2; 31 outputfile cannot be written; 41 not enough memory; 64 wrong\n"
        "arguments (and an extension the tool does not write). Messages go to standard\n"
        "error.\n",
        stdout);
#else
    // The text for builds that handle BMP alone. It has no --batch form, and its exit status
    // section describes the warning about the name, where the other build refuses the extension
    // with 64.
    std::fputs(
        "Blends two BMP images into outputfile, a 24-bit BMP file: every colour byte is\n"
        "ratio x imagefile1 + (1 - ratio) x imagefile2, in IEEE binary32 arithmetic.\n"
        "The output takes the geometry of the wider image; the other is resampled\n"
        "bilinearly onto its grid. An existing outputfile is replaced only once the\n"
        "new file is complete. This build reads and writes BMP only: PNG, JPEG, WebP,\n"
        "--format png, jpeg and webp, --quality and --lossless need libspng,\n"
        "libjpeg-turbo and libwebp where it is built.\n"
        "\n"
        "  ratio        a decimal number from 0 to 1, written with a dot: 0.5, .25, 1, 5e-1\n"
        "  -            as imagefile1 or imagefile2, read standard input;\n"
        "               as outputfile, write standard output (not a terminal)\n",
        stdout);
    std::fputs(kPatternOperand, stdout);
    std::fputs(
        "\n"
        "Options:\n"
        "  -h, --help   show this text and exit\n"
#if defined(_WIN32)
        "  /?, /j N     the same as --help, -j N\n"
#endif
        "  --version    show the version and exit\n"
        "  -j N         blend on N threads, 1 to 1024 (default: every core this\n"
        "               process may use, one a megabyte of rows at most; -j 1 for one)\n",
        stdout);
    std::fputs(kFrameOptions, stdout);
    std::fputs(kPlaceOptions, stdout);
    std::fputs(
        "  --memory-limit SIZE\n"
        "               the most memory one input or frame may take while it is held\n"
        "               (default 1G; 512M, 4G, ...): one that needs more is refused with\n"
        "               status 41\n"
        "  --           end of the options: every argument after it is an operand\n"
        "\n"
        "Exit status: 0 when outputfile was written (with a warning when its name ends\n"
        "in .png, .jpg, .jpeg, .gif, .tif, .tiff or .webp); 1 the ratio is not a number\n"
        "from 0 to 1; 2 imagefile1 cannot be opened; 3 imagefile1 is not a supported BMP\n"
        "file; 21 and 22 the same for imagefile2; 31 outputfile cannot be written;\n"
        "41 not enough memory; 64 wrong arguments. Messages go to standard error.\n",
        stdout);
#endif
}

void PrintVersion() { std::printf("quorvantile (Varnelith) %s\n", VARNELITH_VERSION); }

// The problem is a fixed phrase, and the culprit is the user's own argument, hence quoted; a null
// culprit means that no single argument is to blame. The synopsis is picked by the first match
// among frames, each and batch, so for arguments that set several of them the earlier one decides.
void ReportUsageError(const Invocation& invocation) {
    if (invocation.culprit != nullptr)
        Say(std::string(invocation.problem) + ": " + Quoted(invocation.culprit));
    else
        Say(invocation.problem);
    // The synopsis of the form the arguments asked for.
    if (invocation.frames > 0)
        std::fputs("Usage: quorvantile [options] --frames N imagefile1 imagefile2 pattern|-\n", stderr);
    else if (invocation.each)
        std::fputs("Usage: quorvantile [options] --each imagefile1 imagefile2 ratio outputfile\n", stderr);
    else if (invocation.batch != nullptr)
        std::fputs("Usage: quorvantile [options] --batch FILE\n", stderr);
    else
        std::fputs(kUsageLine, stderr);
    // Written with fputs like the synopsis, so neither line carries the program's name or a batch
    // prefix.
    std::fputs("Try 'quorvantile --help' for more information.\n", stderr);
}

void ReportBadRatio(const wchar_t* ratio, const wchar_t* outputfile) {
    Say("ratio " + Quoted(ratio) + " is not a number: " + kHowToWriteRatio);
    // With "-" as outputfile there is no name that could be a misplaced ratio, so the check for
    // swapped operands is skipped.
    if (!IsStandardStream(outputfile)) {
        // The library takes the ratio fourth; the command line takes it third.
        char* narrow = varnelith::NarrowText(outputfile, varnelith::NarrowUse::kNumber);
        // For the operands a.bmp b.bmp out.bmp 0.5, the ratio is "out.bmp" and outputfile is
        // "0.5". The latter reads as a number, so the hint about the order follows. A failed
        // narrowing only costs the hint, as the first message has already been given.
        const bool swapped = narrow != nullptr && varnelith::IsDecimalNumber(narrow);
        std::free(narrow);
        if (swapped) Say("the ratio comes third: quorvantile imagefile1 imagefile2 ratio outputfile");
    }
}

// For text that is a number, such as 1.5, as opposed to ReportBadRatio. ReportBlendFailure also
// comes here when the blend itself rejects the ratio.
void ReportRatioOutOfRange(const wchar_t* ratio) {
    Say("ratio " + Quoted(ratio) + " is out of range: give a number from 0 to 1, such as 0.5");
}

void ReportStandardInputFailure(const char* role, int error) {
    SayStreamFailure("cannot read " + std::string(role) + " (standard input)", error, "redirect a file or a pipe into it");
}

void ReportTemporaryCopyFailure(const char* role, const wchar_t* operand, const char* folder, int error) {
    // The general wording stays when folder is null, and on Windows in every case; elsewhere a
    // folder adds its quoted name and the note that it came from TMPDIR.
    std::string where = "the temporary folder";
#if !defined(_WIN32)
    // TMPDIR is shown as a name given on the command line is: quoted, its controls escaped.
    if (folder != nullptr) {
        // Quoted takes wide text, so the folder's bytes are widened first. The copy is owned here
        // and freed below; if it is null, a quoted question mark takes the name's place.
        wchar_t* wide = varnelith::WidenText(folder);
        where += ' ';
        where += wide != nullptr ? Quoted(wide) : std::string("'?'");
        where += " (TMPDIR)";
        std::free(wide);
    }
#else
    (void)folder;
#endif
    SayStreamFailure("cannot copy " + Subject(role, operand, "standard input") + " into " + where, error, "");
}

// The flag opening chooses the verb alone, so one function serves a failure to open and a later
// failure to read. The hint is empty because the error passed here is meant to be a real one.
void ReportPipedInputFailure(const char* role, const wchar_t* operand, bool opening, int error) {
    SayStreamFailure((opening ? "cannot open " : "cannot read ") + Subject(role, operand, "standard input"), error, "");
}

void ReportStandardOutputFailure(int error) {
    SayStreamFailure("cannot write outputfile (standard output)", error, "redirect it into a file or a pipe");
}

// Takes no error number: the cause is already known, namely that the name given leads to a
// terminal. It suggests "-" because that, once redirected, can be a file or a pipe.
void ReportConsoleOutput(const wchar_t* outputfile) {
    Say("cannot write outputfile " + Quoted(outputfile) + ": is a terminal; name a file, or give - and redirect it");
}

void ReportBlendFailure(const varnelith::BlendResult& result, const wchar_t* const operands[kOperandCount]) {
    using varnelith::BlendArgument;
    using varnelith::BlendFailure;
    // Operands stand in command-line order: 0 and 1 are the images, 2 is the ratio and 3 is
    // outputfile. An argument that is not one of the images gives the outputfile subject, which is
    // why the cases that are not about a file, the ratio and the general memory message, do not
    // use subject.
    const bool first = result.argument == BlendArgument::kImagefile1;
    const bool input = first || result.argument == BlendArgument::kImagefile2;
    const std::string subject =
        input ? Subject(first ? "imagefile1" : "imagefile2", operands[first ? 0 : 1], "standard input")
              : Subject("outputfile", operands[3], "standard output");
    // Each listed failure returns once its message is out. kNone, or a value without a case,
    // leaves the switch and reaches the last line, so a failed blend still leaves a message with
    // its status.
    switch (result.failure) {
    case BlendFailure::kRatio: ReportRatioOutOfRange(operands[2]); return;
    case BlendFailure::kNoName: Say("no file name given for " + subject); return;
    case BlendFailure::kCannotOpen: Say("cannot open " + subject + ": " + result.reason); return;
    case BlendFailure::kCannotRead: Say("cannot read " + subject + ": " + result.reason); return;
    case BlendFailure::kFolder: Say("cannot open " + subject + ": is a folder"); return;
    case BlendFailure::kNotRegular: Say("cannot open " + subject + ": is not a regular file"); return;
    case BlendFailure::kUnsupported:
        // The order goes from the most to the least that is known: a form the tool reads but whose
        // content was refused, with the reason; then a recognised format it does not read; then,
        // with neither known, the file is judged as a BMP.
        if (result.pictureForm != nullptr)
            Say("cannot read " + subject + ": not a supported " + result.pictureForm + " file: " + result.reason);
        else if (result.otherFormat != nullptr)
            Say("cannot read " + subject + ": is a " + result.otherFormat + " file, " + kFormsRead);
        else
            Say("cannot read " + subject + ": not a supported BMP file: " + result.reason);
        return;
    case BlendFailure::kChanged: Say("cannot read " + subject + ": it changed while being read"); return;
    case BlendFailure::kCannotWrite: Say("cannot write " + subject + ": " + result.reason); return;
    case BlendFailure::kNoMemory:
        // The reason can be an empty string, and then the messages without a colon are used so
        // that none ends in ": ". When the argument is neither an image nor outputfile, the
        // shortage belongs to the blend as a whole.
        if (input && result.reason[0] != '\0')
            Say("not enough memory to read " + subject + ": " + result.reason);
        else if (result.argument == BlendArgument::kOutputfile && result.reason[0] != '\0')
            Say("not enough memory to write " + subject + ": " + result.reason);
        else
            Say(input                                             ? "not enough memory to read " + subject
                : result.argument == BlendArgument::kOutputfile ? "not enough memory to write " + subject
                                                                  : std::string("not enough memory to blend these images"));
        return;
    case BlendFailure::kNone: break;
    }
    Say("the blend failed with status " + std::to_string(result.status));
}

#if !defined(QUORVANTILE_PICTURE_FORMS)
// Compares the end of the name with each extension, ignoring case, and warns once at the first
// match. A name with some other ending, or with none, passes in silence.
void WarnOfImageExtension(const wchar_t* outputfile) {
    static constexpr const wchar_t* kOtherImages[] = {L".png", L".jpg", L".jpeg", L".gif",
                                                      L".tif", L".tiff", L".webp"};
    const std::size_t length = std::wcslen(outputfile);
    for (const wchar_t* extension : kOtherImages) {
        const std::size_t n = std::wcslen(extension);
        // A name must be longer than the extension, so a file called just ".png" does not count.
        // The test also keeps length - n from wrapping below zero.
        if (length <= n) continue;
        bool same = true;
        // Only the name is lowered, so entries in the table have to be in lower case. For
        // PHOTO.PNG, length is 9 and n is 4, and the comparison runs over positions 5 to 8. The
        // loop stops at the first difference.
        for (std::size_t k = 0; k < n && same; ++k)
            same = std::towlower(static_cast<wint_t>(outputfile[length - n + k])) == static_cast<wint_t>(extension[k]);
        if (!same) continue;
        const std::string name = Shown(outputfile);
        Say("warning: wrote BMP data to " + Quoted(outputfile) + ": the name ends in " + name.substr(name.size() - n) +
            ", but " + kFormsWritten);
        return;
    }
}
#endif

namespace {

// ".ext" as the name's end is shown in a message: quoted as the name is where it holds a control
// character, which must not reach the terminal.
std::string ShownExtension(const wchar_t* extension) {
    // The extension arrives without its dot, which is put back here: "gif" is shown as .gif
    // without quotes. One control character sends dot and extension through Quoted together, so an
    // ESC after the dot shows as $'.\e'.
    for (const wchar_t* p = extension; *p != L'\0'; ++p)
        if (IsControl(*p)) return Quoted((L"." + std::wstring(extension)).c_str());
    return "." + Shown(extension);
}

}  // namespace

// Reached from CheckOutputChoice when unwritable is set, which happens only in builds with the
// picture forms and without --format. The help line follows because the message ends in a usage
// error's exit code.
void ReportUnwritableForm(const wchar_t* outputfile, const wchar_t* extension) {
    Say("cannot write outputfile " + Quoted(outputfile) + ": the name ends in " + ShownExtension(extension) + ", but " +
        kFormsWritten);
    std::fputs("Try 'quorvantile --help' for more information.\n", stderr);
}

// The message is in the past tense because it is meant to come after the file has been written;
// the form is the one used, the extension the one the name suggested.
void WarnOfFormAgainstName(const wchar_t* outputfile, const char* form, const wchar_t* extension) {
    Say("warning: wrote " + std::string(form) + " data to " + Quoted(outputfile) + ", whose name ends in " +
        ShownExtension(extension) + ", as --format asked");
}

// The arguments are inserted as finished words, giving for example "--png-level is for PNG output,
// and outputfile is written as JPEG". The synopsis and the help line follow as they do after other
// usage errors.
void ReportOptionNotForForm(const char* option, const char* appliesTo, const char* form) {
    Say(std::string(option) + " is for " + appliesTo + " output, and outputfile is written as " + form);
    std::fputs(kUsageLine, stderr);
    std::fputs("Try 'quorvantile --help' for more information.\n", stderr);
}

void WarnOfMoreImages(const char* role, const wchar_t* operand) {
    Say("warning: " + Subject(role, operand, "standard input") +
        " holds more than one BMP image: only the first was blended");
}

void WarnOfIgnoredAlpha(const char* role, const wchar_t* operand, bool asked) {
    // With --alpha the output's form is the reason (JPEG holds none), not the option left out.
    Say("warning: " + Subject(role, operand, "standard input") +
        (asked ? " has transparency, which --alpha cannot keep in this output's form (JPEG has no alpha)"
               : " has transparency, which is ignored") +
        ": its colours are blended as they are stored");
}

// The damage text lands between a colon and ", so its EXIF orientation", so it has to be a clause
// without a final stop.
void WarnOfExifDamage(const char* role, const wchar_t* operand, const char* damage) {
    Say("warning: " + Subject(role, operand, "standard input") + ": " + damage +
        ", so its EXIF orientation is not applied: it is blended as its pixels are stored");
}

void NoteStretchedAspect(std::int32_t baseWidth, std::int32_t baseHeight, std::int32_t width, std::int32_t height) {
    // For the person at the terminal, as the frame progress: a script's standard error stays
    // quiet on success.
#if defined(_WIN32)
    if (_isatty(_fileno(stderr)) == 0) return;
#else
    if (isatty(fileno(stderr)) == 0) return;
#endif
    // The fixed words take about 115 characters and each of the four numbers at most 11, so the
    // note fits in 200. The image's own size is printed first and the base grid second, the
    // reverse of the parameter order: base 1600 x 900 with image 800 x 600 gives "the 800 x 600
    // image is stretched onto the 1600 x 900 grid".
    char text[200];
    std::snprintf(text, sizeof text,
                  "note: the %d x %d image is stretched onto the %d x %d grid, changing its shape; "
                  "--fit cover keeps it, cutting the overflow",
                  static_cast<int>(width), static_cast<int>(height), static_cast<int>(baseWidth),
                  static_cast<int>(baseHeight));
    Say(text);
}

// The role is fixed because imagefile2 is the image that gets placed; the operand only serves to
// name it.
void WarnOfPlacedOutside(const wchar_t* operand) {
    Say("warning: " + Subject("imagefile2", operand, "standard input") +
        " is placed wholly outside imagefile1 (--at, --gravity): the output is a copy of imagefile1");
}

void ReportNotInThisBuild(const char* option) {
    Say(std::string(option) + " is not in this build, which reads and writes BMP only (see --help)");
    std::fputs("Try 'quorvantile --help' for more information.\n", stderr);
}

namespace {

// "quorvantile: frame k of n" (what names the count), rewritten in place on a terminal.
void ShowProgress(const char* what, long k, long n, bool done) {
#if defined(_WIN32)
    (void)what;
    (void)k;
    (void)n;
    (void)done;
#else
    // The terminal is asked once, at the first call, and the answer is kept for the rest of the
    // run, so frequent progress calls stay cheap. With standard error redirected nothing is
    // written, which keeps carriage returns out of logs.
    static const bool terminal = isatty(fileno(stderr)) != 0;
    if (!terminal) return;
    // The carriage return goes back to the start of the line, so "frame 2 of 10" covers "frame 1
    // of 10". Nothing erases the old text, so k should not fall during a run, or leftover
    // characters would show. The newline comes only with done; without that last call the next
    // message would continue on the progress line.
    std::fprintf(stderr, "\rquorvantile: %s %ld of %ld%s", what, k, n, done ? "\n" : "");
    std::fflush(stderr);
#endif
}

}  // namespace

void ShowFrameProgress(long k, long n, bool done) { ShowProgress("frame", k, n, done); }
void ShowBatchProgress(long k, long n, bool done) { ShowProgress("line", k, n, done); }
#if defined(QUORVANTILE_PICTURE_FORMS)
// Affects Say on the calling thread alone, so a thread working on a batch line has to set it
// itself. It stays in force until the next call; an empty string removes it.
void SetMessagePrefix(const std::string& prefix) { t_messagePrefix = prefix; }

std::string BatchLinePrefix(const wchar_t* file, long number) {
    return (IsStandardStream(file) ? std::string("standard input") : Quoted(file)) + " line " + std::to_string(number) + ": ";
}

// The error is described directly and not through SayStreamFailure, so 0 has no special meaning as
// a terminal here.
void ReportBatchFileFailure(const wchar_t* file, int error) {
    char reason[varnelith::kReasonBytes];
    varnelith::DescribeError(error, reason, sizeof reason);
    Say("cannot read the batch file " + (IsStandardStream(file) ? std::string("(standard input)") : Quoted(file)) + ": " +
        reason);
}

void ReportBatchFileOverLimit(const wchar_t* file, std::uint64_t limit) {
    Say("cannot read the batch file " + (IsStandardStream(file) ? std::string("(standard input)") : Quoted(file)) +
        ": it holds more than the memory limit of " + std::to_string(limit) + " bytes (--memory-limit)");
}

// The problem is written as given and names no line; the place comes from the prefix set on this
// thread.
void ReportBadBatchLine(const std::string& problem) { Say(problem); }

void ReportBatchLineStatus(int status) { Say("failed with exit status " + std::to_string(status)); }

// The plural follows the total, not the failures: "1 of 5 lines failed" but "1 of 1 line failed".
// The caller works out the highest status; here it is only printed.
void ReportBatchFailures(long failed, long lines, int worst) {
    Say(std::to_string(failed) + " of " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
        " failed; the exit status is the highest of theirs, " + std::to_string(worst));
}
#endif

void ReportFrameFailure(const char* role, long number, const std::string& why) {
    Say("cannot read " + std::string(role) + " (standard input), frame " + std::to_string(number) + ": " + why);
}

// A negative number means that the input is not one of a series, and the frame part is left out.
// With 3 the text reads "cannot hold imagefile1 (standard input), frame 3, in memory: ", the
// commas closing the insertion.
void ReportHoldFailure(const char* role, const wchar_t* operand, long number, const std::string& why) {
    const std::string frame = number >= 0 ? ", frame " + std::to_string(number) + "," : "";
    Say("cannot hold " + Subject(role, operand, "standard input") + frame + " in memory: " + why);
}

// Returns a clause instead of printing it, worded to follow a colon such as the one before why in
// ReportHoldFailure. Both sizes are given in plain bytes, so 1048577 against 1048576 still shows
// the difference.
std::string MemoryLimitReason(std::uint64_t bytes, std::uint64_t limit) {
    return "it takes " + std::to_string(bytes) + " bytes, more than the memory limit of " + std::to_string(limit) +
           " bytes (--memory-limit)";
}

// In parentheses because it gives only the place and no cause: it is a companion to a message that
// tells what went wrong.
void ReportFailedFrame(long number) { Say("(in frame " + std::to_string(number) + " of standard input, counted from 0)"); }

void ReportNoMemory() { Say("not enough memory"); }

}  // namespace quorvantile
