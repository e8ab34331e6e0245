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
#include "batch.h"
#include "blend/call/ratio.h"
#include "blend/pass/blend_pass.h"
#include "blend/pipeline/blend_files.h"
#include "compose.h"
#include "fit.h"
#include "forms/forms.h"
#include "frames.h"
#include "inputs.h"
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

// Where the blend writes: outputfile, or standard output for "-". Refused before anything is
// read where it cannot take an image (a terminal shows BMP data as garbage; on Windows a name
// of the console likewise): 0, or the exit status.
int OpenOutput(const wchar_t* outputfile, varnelith::BlendOutput* output) {
    *output = {outputfile, nullptr};
    if (IsStandardStream(outputfile)) {
        if (const int refused = OpenStandardOutput(); refused != 0) return refused;
        *output = {nullptr, stdout};
    }
#if defined(_WIN32)
    if (NamesAConsole(outputfile)) {
        ReportConsoleOutput(outputfile);
        return BLEND_ERR_OUTPUT;
    }
#endif
    return 0;
}

// The note for a stretch that changes the resampled input's shape, from the sizes the
// readers opened (upright) or the BMP headers.
void NoteShapes(const ToolReaders& readers, const varnelith::BlendInput inputs[2]) {
    std::int32_t sizes[2][2];
    for (int k = 0; k < 2; ++k)
        if (!readers.OpenedSize(k, &sizes[k][0], &sizes[k][1]) && !BitmapSize(inputs[k], &sizes[k][0], &sizes[k][1]))
            return;
    NoteChangedShape(sizes);
}

// After a blend that was written: the output's name against its form, a placed image that
// covered nothing, and for each input further images in its stream (only the first is read)
// or alpha left out where --no-alpha did not ask for that.
void WarnAfterBlend(const OutputChoice& choice, const wchar_t* const* operands, const Inputs& opened,
                    const ToolReaders& readers, const Invocation& invocation, bool covered) {
    WarnOfOutputName(choice, operands[3]);
    if (!covered) WarnOfPlacedOutside(operands[1]);
    for (int k = 0; k < 2; ++k) {
        const char* role = k == 0 ? "imagefile1" : "imagefile2";
        if (opened.MoreImages(k)) WarnOfMoreImages(role, operands[k]);
    }
    WarnOfReaders(readers, operands, invocation);
}

}  // namespace

int BlendOne(const Invocation& invocation, int threads, int encoderThreads) {
    const wchar_t* const* operands = invocation.operands;
    const wchar_t* outputfile = operands[3];
    float ratio = 0.0f;
    int exitCode = 0;
    if (!ReadRatio(operands[2], outputfile, &ratio, &exitCode)) return exitCode;
    const OutputChoice choice = ChooseOutputForm(invocation.format, outputfile);
    if (const int refused = CheckOutputChoice(choice, invocation, outputfile); refused != 0) return refused;
    varnelith::BlendOutput output{};
    if (const int refused = OpenOutput(outputfile, &output); refused != 0) return refused;
    Inputs opened;
    if (const int status = OpenInputs(operands, -1, &opened); status != 0) return status;

    // The pass on every core where it pays, unless -j says otherwise (BMPBlend keeps to its
    // caller's thread).
    varnelith::BlendOptions options;
    options.threads = threads > 0 ? threads : AvailableCores();
    options.onlyThreadsThatPay = threads <= 0;
    ToolReaders readers(invocation.memoryLimit, invocation.keepOrientation);
    options.readers = &readers;
    const std::unique_ptr<varnelith::PictureSink> sink =
        MakeOutputSink(choice.form, invocation, encoderThreads < 0 ? options.threads : encoderThreads);
    options.sink = sink.get();
    // A placed image, and alpha kept into a form that holds it, take whole images; every other
    // blend streams.
    const bool keepAlpha = ComposeRequestOf(invocation, choice.form).keepAlpha;
    const bool composed = invocation.placed || (keepAlpha && (InputHasAlpha(opened.inputs[0], 0, &readers) ||
                                                              InputHasAlpha(opened.inputs[1], 1, &readers)));
    bool covered = true;
    const varnelith::BlendResult result =
        composed ? ComposeFiles(opened.inputs, output, ratio, invocation, choice.form, &readers, options.sink, &covered)
                 : varnelith::BlendFiles(opened.inputs[0], opened.inputs[1], output, ratio, options);
    if (result.status != BLEND_SUCCESS) {
        ReportBlendFailure(result, operands);
        return result.status;
    }
    if (!composed && !invocation.fitNamed) NoteShapes(readers, opened.inputs);
    WarnAfterBlend(choice, operands, opened, readers, invocation, covered);
    return 0;
}

namespace {

// The tool on wide arguments, as the core takes its names.
int Run(int argc, wchar_t** argv) {
    const Invocation invocation = ReadArguments(argc, argv);
    switch (invocation.request) {
    case Request::kHelp: PrintHelp(); return 0;
    case Request::kVersion: PrintVersion(); return 0;
    case Request::kUsageError: ReportUsageError(invocation); return kUsageExit;
    case Request::kBlend: break;
    }
#if defined(QUORVANTILE_PICTURE_FORMS)
    if (invocation.batch != nullptr) return BlendBatch(invocation, invocation.threads > 0 ? invocation.threads : AvailableCores());
#else
    const char* missing = nullptr;
    if (invocation.batch != nullptr)
        missing = "--batch";
    else if (invocation.format != OutputForm::kByName && invocation.format != OutputForm::kBmp)
        missing = "--format";
    else if (invocation.quality != 0)
        missing = "--quality";
    else if (invocation.lossless)
        missing = "--lossless";
    else if (invocation.pngLevel != kPngDefaultLevel)
        missing = "--png-level";
    if (missing != nullptr) {
        ReportNotInThisBuild(missing);
        return kUsageExit;
    }
#endif
    if (invocation.frames > 0) return BlendFrames(invocation, invocation.threads > 0 ? invocation.threads : AvailableCores());
    if (invocation.each || invocation.fit == Fit::kCover) {
        float ratio = 0.0f;
        int exitCode = 0;
        if (!ReadRatio(invocation.operands[2], invocation.operands[3], &ratio, &exitCode)) return exitCode;
        const int threads = invocation.threads > 0 ? invocation.threads : AvailableCores();
        return invocation.each ? BlendEach(invocation, ratio, threads) : BlendCovered(invocation, ratio, threads);
    }
    return BlendOne(invocation, invocation.threads, -1);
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
