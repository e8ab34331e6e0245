// What quorvantile says: the help on standard output, every failure on standard error as
// "quorvantile: " + what failed, naming the file and the cause.
#ifndef QUORVANTILE_REPORT_H
#define QUORVANTILE_REPORT_H

#include <cstdint>
#include <cwchar>
#include <string>

#include "arguments.h"
#include "blend/pipeline/blend_files.h"

namespace quorvantile {

constexpr int kUsageExit = 64;  // EX_USAGE

void PrintHelp();
void PrintVersion();
void ReportUsageError(const Invocation& invocation);

// A ratio that is not wholly a decimal number; outputfile is checked for a ratio written
// fourth, in the library's order.
void ReportBadRatio(const wchar_t* ratio, const wchar_t* outputfile);
void ReportRatioOutOfRange(const wchar_t* ratio);

// Standard input, given as the input role ("imagefile1"), could not be read: error is the
// errno, or 0 when standard input is a terminal.
void ReportStandardInputFailure(const char* role, int error);
// A piped input ("-" or a pipe by name) could not be copied into the temporary folder
// (folder, or nullptr where the system chose it): errno.
void ReportTemporaryCopyFailure(const char* role, const wchar_t* operand, const char* folder, int error);
// A piped input could not be opened, or read while it was copied: errno.
void ReportPipedInputFailure(const char* role, const wchar_t* operand, bool opening, int error);
// Standard output could not be written: error is the errno, or 0 when it is a terminal.
void ReportStandardOutputFailure(int error);
// outputfile names the console (CON on Windows): refused as "-" is on a terminal.
void ReportConsoleOutput(const wchar_t* outputfile);

// A failed blend of these operands.
void ReportBlendFailure(const varnelith::BlendResult& result, const wchar_t* const operands[kOperandCount]);

#if !defined(QUORVANTILE_PICTURE_FORMS)
// BMP data written under a name that promises another kind of image (a build that writes
// BMP only).
void WarnOfImageExtension(const wchar_t* outputfile);
#endif
// outputfile's extension names a form the tool does not write: refused, with the forms it does.
void ReportUnwritableForm(const wchar_t* outputfile, const wchar_t* extension);
// --format wrote form under a name whose extension names another.
void WarnOfFormAgainstName(const wchar_t* outputfile, const char* form, const wchar_t* extension);
// An option that does not apply to the output's form (--quality for PNG, --lossless for JPEG).
void ReportOptionNotForForm(const char* option, const char* appliesTo, const char* form);

// After a blend from standard input or a pipe that holds further images: only the first was
// read.
void WarnOfMoreImages(const char* role, const wchar_t* operand);
// A PNG input with an alpha channel or transparency, which the blend leaves out.
void WarnOfIgnoredAlpha(const char* role, const wchar_t* operand, bool asked);
// An Exif block that could not be read (damage says why): the picture is blended as stored.
void WarnOfExifDamage(const char* role, const wchar_t* operand, const char* damage);
// The resampled input's shape differs from the base's (by more than kAspectNotePercent) and is
// stretched onto it: the sizes, and how to keep the shape; only where standard error is a
// terminal.
void NoteStretchedAspect(std::int32_t baseWidth, std::int32_t baseHeight, std::int32_t width, std::int32_t height);

// A placed imagefile2 (--at, --gravity) that falls wholly outside imagefile1: the output is a
// copy of imagefile1.
void WarnOfPlacedOutside(const wchar_t* operand);
// An option that this build lacks (no picture codecs where it was built).
void ReportNotInThisBuild(const char* option);
// Progress of a run of frames, when standard error is a terminal: "frame k of n", rewritten
// in place; done ends the line.
void ShowFrameProgress(long k, long n, bool done);
// Frame number (from 0) of the stream of frames on standard input, as input role, failed.
void ReportFrameFailure(const char* role, long number, const std::string& why);
// An input, or frame number (from 0) of the stream of frames on standard input when number is
// not -1, could not be held in memory (a memory file): why.
void ReportHoldFailure(const char* role, const wchar_t* operand, long number, const std::string& why);
// Why an image of bytes is refused under the memory limit (--memory-limit), in a few words.
std::string MemoryLimitReason(std::uint64_t bytes, std::uint64_t limit);
// After the blend's own message about a frame of that stream: which frame it was.
void ReportFailedFrame(long number);
void ReportNoMemory();

// Every message this thread says from now on names where it comes from after "quorvantile: "
// ("batch.txt:12: "), or nothing again for an empty prefix: the lines of --batch.
void SetMessagePrefix(const std::string& prefix);
// "'pairs.txt' line 12: ", or "standard input line 12: " for "-": the prefix of a batch line.
std::string BatchLinePrefix(const wchar_t* file, long number);
// The batch file could not be opened or read: errno.
void ReportBatchFileFailure(const wchar_t* file, int error);
// The batch file (or standard input) holds more than limit bytes (--memory-limit).
void ReportBatchFileOverLimit(const wchar_t* file, std::uint64_t limit);
// A batch line that is not four fields: what is wrong with it.
void ReportBadBatchLine(const std::string& problem);
// After a failing line's own message: its exit code.
void ReportBatchLineStatus(int status);
// After the batch: how many of its lines failed, when any did.
void ReportBatchFailures(long failed, long lines, int worst);
// Progress of --batch, when standard error is a terminal: "line k of n", rewritten in place;
// done ends the line.
void ShowBatchProgress(long k, long n, bool done);

}  // namespace quorvantile

#endif
