// quorvantile: blends two BMP files from the command line, by the conventions of convert,
// ffmpeg and vips (quorvantile --help, and the manual page quorvantile.1, say what it does).
//
//   quorvantile [options] imagefile1 imagefile2 ratio outputfile
//
// It calls the blend's core directly rather than BMPBlend: the core reports what failed as a
// value, which the tool turns into a message on standard error and its exit status, so that
// standard output carries nothing but the image (for "-") or the help.
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

#include "arguments.h"
#include "blend/call/ratio.h"
#include "blend/pass/blend_pass.h"
#include "blend/pipeline/blend_files.h"
#include "forms/forms.h"
#include "frames.h"
#include "output_form.h"
#include "platform/files.h"
#include "platform/text.h"
#include "report.h"
#include "standard_streams.h"
#include "varnelith.h"


namespace quorvantile {
namespace {

// The ratio exactly as BMPBlend reads it, once it is known to be wholly a number: the same
// text through the same reading gives the same binary32 value, and so the same bytes.
bool ReadRatio(const wchar_t* text, const wchar_t* outputfile, float* ratio, int* exitCode) {
    char* narrow = varnelith::NarrowText(text, varnelith::NarrowUse::kNumber);
    if (narrow == nullptr) {
        ReportNoMemory();
        *exitCode = BLEND_ERR_MEMORY;
        return false;
    }
    const bool number = varnelith::IsDecimalNumber(narrow);
    if (number) *ratio = varnelith::ParseRatio(narrow);
    std::free(narrow);
    if (!number) {
        ReportBadRatio(text, outputfile);
        *exitCode = BLEND_ERR_RATIO;
        return false;
    }
    // The core checks the range too, but only after the caller has read standard input.
    if (!varnelith::RatioInRange(*ratio)) {
        ReportRatioOutOfRange(text);
        *exitCode = BLEND_ERR_RATIO;
        return false;
    }
    return true;
}

// The cores this process may run on (as taskset or a container allows).
int AvailableCores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#elif defined(_WIN32)
    // The process's affinity mask (start /affinity, a job object); one processor group's worth.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int cores = 0;
        for (; process != 0; process &= process - 1) ++cores;
        return cores;
    }
#endif
    return 1;
}

int Blend(const Invocation& invocation) {
    const wchar_t* const* operands = invocation.operands;
    const int threads = invocation.threads;
    const wchar_t* outputfile = operands[3];
    float ratio = 0.0f;
    int exitCode = 0;
    if (!ReadRatio(operands[2], outputfile, &ratio, &exitCode)) return exitCode;
    const OutputChoice choice = ChooseOutputForm(invocation.format, outputfile);
    if (const int refused = CheckOutputChoice(choice, invocation, outputfile); refused != 0) return refused;

    // Refused before anything is read: a terminal shows BMP data as garbage.
    varnelith::BlendOutput output{outputfile, nullptr};
    if (IsStandardStream(outputfile)) {
        if (const int closed = ClosedAtStart(stdout); closed != 0 || IsTerminal(stdout)) {
            ReportStandardOutputFailure(closed);
            return BLEND_ERR_OUTPUT;
        }
        UseBinaryMode(stdout);
        output = {nullptr, stdout};
    }
#if defined(_WIN32)
    if (NamesAConsole(outputfile)) {
        ReportConsoleOutput(outputfile);
        return BLEND_ERR_OUTPUT;
    }
#endif

    // "-", and pipes by name (<(...), named pipes), are copied into temporary files first: the
    // reader goes to wherever the header puts the pixels, which a pipe cannot do.
    varnelith::BlendInput inputs[2] = {{operands[0], nullptr}, {operands[1], nullptr}};
    StreamInput copies[2] = {};
    const auto closeCopies = [&] {
        for (const StreamInput& copy : copies)
            if (copy.stream != nullptr) CloseStreamInput(copy);
    };
    for (int k = 0; k < 2; ++k) {
        const char* role = k == 0 ? "imagefile1" : "imagefile2";
        const int status = k == 0 ? BLEND_ERR_IMAGE1 : BLEND_ERR_IMAGE2;
        if (IsStandardStream(operands[k])) {
            if (const int closed = ClosedAtStart(stdin); closed != 0 || IsTerminal(stdin)) {
                ReportStandardInputFailure(role, closed);
                closeCopies();
                return status;
            }
            copies[k] = OpenStandardInput();
        } else {
            char* name = varnelith::NarrowText(operands[k], varnelith::NarrowUse::kFileName);
            const bool pipe = name != nullptr && IsPipe(name);
            if (pipe) copies[k] = OpenPipedInput(name);
            std::free(name);
            if (!pipe) continue;
        }
        if (copies[k].stream == nullptr) {
            if (copies[k].copyFailed)
                ReportTemporaryCopyFailure(role, operands[k], TemporaryFolder(), copies[k].error);
            else
                ReportPipedInputFailure(role, operands[k], copies[k].notOpened, copies[k].error);
            closeCopies();
            return copies[k].copyFailed && FileSystemRefused(copies[k].error) ? BLEND_ERR_OUTPUT : status;
        }
        inputs[k] = {nullptr, copies[k].stream};
    }

    // The pass on every core where it pays, unless -j says otherwise (BMPBlend keeps to its
    // caller's thread).
    varnelith::BlendOptions options;
    options.threads = threads > 0 ? threads : AvailableCores();
    options.onlyThreadsThatPay = threads <= 0;
    ToolReaders readers(invocation.memoryLimit);
    options.readers = &readers;
    const std::unique_ptr<varnelith::PictureSink> sink = MakeOutputSink(choice.form, invocation);
    options.sink = sink.get();
    const varnelith::BlendResult result = varnelith::BlendFiles(inputs[0], inputs[1], output, ratio, options);
    // Standard input and pipes may carry a stream of images, of which only the first is read.
    bool moreImages[2] = {false, false};
    for (int k = 0; k < 2; ++k) moreImages[k] = copies[k].stream != nullptr && AnotherImageFollows(copies[k].stream);
    closeCopies();
    if (result.status != BLEND_SUCCESS) {
        ReportBlendFailure(result, operands);
        return result.status;
    }
    WarnOfOutputName(choice, outputfile);
    for (int k = 0; k < 2; ++k) {
        const char* role = k == 0 ? "imagefile1" : "imagefile2";
        if (moreImages[k]) WarnOfMoreImages(role, operands[k]);
        if (readers.AlphaIgnored(k)) WarnOfIgnoredAlpha(role, operands[k]);
    }
    return 0;
}

// The tool on wide arguments, as the core takes its names.
int Run(int argc, wchar_t** argv) {
    const Invocation invocation = ReadArguments(argc, argv);
    switch (invocation.request) {
    case Request::kHelp: PrintHelp(); return 0;
    case Request::kVersion: PrintVersion(); return 0;
    case Request::kUsageError: ReportUsageError(invocation); return kUsageExit;
    case Request::kBlend: break;
    }
#if !defined(QUORVANTILE_PICTURE_FORMS)
    const char* missing = nullptr;
    if (invocation.format != OutputForm::kByName && invocation.format != OutputForm::kBmp)
        missing = "--format";
    else if (invocation.quality != 0)
        missing = "--quality";
    else if (invocation.lossless)
        missing = "--lossless";
    if (missing != nullptr) {
        ReportNotInThisBuild(missing);
        return kUsageExit;
    }
#endif
    if (invocation.frames > 0) return BlendFrames(invocation, invocation.threads > 0 ? invocation.threads : AvailableCores());
    if (invocation.each) {
        float ratio = 0.0f;
        int exitCode = 0;
        if (!ReadRatio(invocation.operands[2], invocation.operands[3], &ratio, &exitCode)) return exitCode;
        return BlendEach(invocation, ratio, invocation.threads > 0 ? invocation.threads : AvailableCores());
    }
    return Blend(invocation);
}

}  // namespace
}  // namespace quorvantile

#if defined(_WIN32)
// Windows hands the arguments over as wide text, whatever the code page can spell.
int wmain(int argc, wchar_t** argv) { return quorvantile::Run(argc, argv); }
#else
// A Linux file name is bytes: each argument is widened so that the core narrows it back to
// the very same bytes, UTF-8 or not.
int main(int argc, char** argv) {
    quorvantile::HoldClosedStandardDescriptors();
    varnelith::RemoveNamedTemporariesOnSignals();  // Ctrl-C leaves no temporary file behind
    auto** wide = static_cast<wchar_t**>(std::calloc(static_cast<std::size_t>(argc) + 1, sizeof(wchar_t*)));
    bool widened = wide != nullptr;
    for (int k = 0; widened && k < argc; ++k) widened = (wide[k] = varnelith::WidenText(argv[k])) != nullptr;
    int exitCode = BLEND_ERR_MEMORY;
    if (widened)
        exitCode = quorvantile::Run(argc, wide);
    else
        quorvantile::ReportNoMemory();
    for (int k = 0; wide != nullptr && k < argc; ++k) std::free(wide[k]);
    std::free(wide);
    return exitCode;
}
#endif
