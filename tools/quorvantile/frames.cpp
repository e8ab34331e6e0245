#include "frames.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "bitmap/bitmap.h"
#include "bitmap/bitmap_decode.h"
#include "bitmap/bitmap_layout.h"
#include "blend/pipeline/blend_files.h"
#include "blend/call/ratio.h"
#include "compose.h"
#include "forms/forms.h"
#include "fit.h"
#include "frame_ratio.h"
#include "input_files.h"
#include "frame_stream.h"
#include "frames_parallel.h"
#include "inputs.h"
#include "output_form.h"
#include "platform/files.h"
#include "platform/quiet_signals.h"
#include "platform/read_at.h"
#include "platform/text.h"
#include "report.h"
#include "standard_streams.h"
#include "varnelith.h"

namespace quorvantile {
namespace {

// An unnamed file, read and written, gone when closed: in memory on Linux, elsewhere (and
// where the kernel refuses a memory file) a scratch file in the temporary folder.
std::FILE* MemoryFile() {
#if defined(__linux__)
    const int fd = memfd_create("quorvantile-frame", MFD_CLOEXEC);
    if (fd >= 0) {
        if (std::FILE* file = fdopen(fd, "w+b")) return file;
        close(fd);
    }
#endif
    return ScratchFile();
}

bool WriteAll(std::FILE* file, const void* bytes, std::size_t count) {
    return std::fwrite(bytes, 1, count, file) == count;
}

// The 54 bytes of a 24-bit BMP file of the blend's output form for these headers.
bool WriteHeaders(std::FILE* file, const varnelith::BitmapImage& image) {
    varnelith::BITMAPFILEHEADER fileHeader;
    varnelith::BITMAPINFOHEADER infoHeader;
    varnelith::MakeOutputHeaders(image, &fileHeader, &infoHeader);
    std::uint8_t head[varnelith::kHeadersBytes];
    varnelith::EncodeHeaders(fileHeader, infoHeader, head);
    return WriteAll(file, head, sizeof head);
}

// A picture of another form as a top-down 24-bit BMP file, as the blend counts it.
bool WritePicture(std::FILE* file, varnelith::PictureSource& picture) {
    // Only the header fields are filled in, since the pixels never sit in this image: they go from
    // NextRow to the file a row at a time.
    varnelith::BitmapImage image{};
    image.file.bfType = 0x4D42;
    image.info.biSize = static_cast<std::uint32_t>(varnelith::kInfoHeaderBytes);
    image.info.biWidth = picture.Width();
    // A negative height marks a BMP as top-down, which matches the order in which NextRow delivers
    // rows. A positive one would turn the picture upside down.
    image.info.biHeight = -picture.Height();
    image.info.biPlanes = 1;
    image.info.biBitCount = 24;
    if (!WriteHeaders(file, image)) return false;
    const std::int64_t stride = varnelith::RowStride(picture.Width());
    // BMP rows are padded to a multiple of four bytes, so a width of 5 gives 15 pixel bytes in a
    // 16-byte row. The buffer starts zeroed because the padding is written to the file too, and it
    // should not carry stray memory.
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride)]());
    if (row == nullptr) return false;
    for (std::int32_t y = 0; y < picture.Height(); ++y)
        if (picture.NextRow(row.get()) != varnelith::ReadResult::kOk || !WriteAll(file, row.get(), static_cast<std::size_t>(stride)))
            return false;
    return true;
}

// An input held in memory, or why it is not.
struct Holding {
    std::FILE* file = nullptr;
    int writeError = 0;       // errno of a failed write into the memory file
    std::uint64_t bytes = 0;  // what it takes there, once known
};

// Reads the input once into a memory file holding it as the 24-bit BMP file the blend reads
// alike: for a BMP input its pixels in the 24-bit form, in its own row order, with the header
// fields the output takes from it; for PNG, JPEG and WebP the top-down image they blend as. Nothing
// is decoded for a file that would take more than memoryLimit bytes there. No file on any
// failure: the blend of the input itself then tells what is wrong with it, unless the memory
// file was refused a write or the limit was passed, which the caller reports.
Holding HoldDecoded(const varnelith::BlendInput& input, ToolReaders& readers, int which,
                    std::uint64_t memoryLimit) {
    Holding holding;
    const InputBytes bytes(input);
    if (!bytes.Opened()) return holding;
    const varnelith::ByteSource source = bytes.Source();
    std::FILE* memory = MemoryFile();
    bool held = false;
    // A file size limit fails the writes (EFBIG) rather than ending the tool.
    const varnelith::QuietSignals quiet;
    errno = 0;
    if (memory != nullptr) {
        std::unique_ptr<varnelith::PictureSource> picture;
        const char* form = nullptr;
        char reason[varnelith::kReasonBytes];
        const varnelith::PictureOpen open = readers.Open(source, which, &picture, &form, reason, sizeof reason);
        if (open == varnelith::PictureOpen::kOk) {
            holding.bytes = varnelith::kHeadersBytes + static_cast<std::uint64_t>(varnelith::RowStride(picture->Width())) *
                                                           static_cast<std::uint64_t>(picture->Height());
            held = holding.bytes <= memoryLimit && WritePicture(memory, *picture);
        } else if (open == varnelith::PictureOpen::kNotThisForm) {
            varnelith::BitmapLayout layout;
            std::uint64_t available = 0;
            if (varnelith::CheckBitmap(source, &layout, &available, reason, sizeof reason) == varnelith::ReadResult::kOk)
                holding.bytes = varnelith::kHeadersBytes + varnelith::PixelArrayBytes(layout.info);
            varnelith::BitmapImage image{};
            if (holding.bytes != 0 && holding.bytes <= memoryLimit &&
                varnelith::ReadBitmap(source, &image, reason, sizeof reason) == varnelith::ReadResult::kOk) {
                held = WriteHeaders(memory, image) &&
                       WriteAll(memory, image.pixels, static_cast<std::size_t>(varnelith::PixelArrayBytes(image.info)));
                varnelith::FreeBitmap(&image);
            }
        }
        held = held && std::fflush(memory) == 0;
        if (!held && FileSystemRefused(errno)) holding.writeError = errno;
    }
    if (!held && memory != nullptr) {
        std::fclose(memory);
        memory = nullptr;
    }
    holding.file = memory;
    return holding;
}

// The reason the input could not be held in memory, reported with its exit status; 0 where the
// blend of the input itself is to say what is wrong.
int ReportHolding(const Holding& holding, std::uint64_t memoryLimit, int which, const wchar_t* operand) {
    const char* role = which == 0 ? "imagefile1" : "imagefile2";
    if (holding.file != nullptr) return 0;
    if (holding.writeError != 0) {
        char reason[varnelith::kReasonBytes];
        varnelith::DescribeError(holding.writeError, reason, sizeof reason);
        ReportHoldFailure(role, operand, -1, reason);
        return BLEND_ERR_OUTPUT;
    }
    if (holding.bytes > memoryLimit) {
        ReportHoldFailure(role, operand, -1, MemoryLimitReason(holding.bytes, memoryLimit));
        return BLEND_ERR_MEMORY;
    }
    return 0;
}

// Widens char by char, which is right only for ASCII; the ratio texts passed in hold just digits
// and a point.
std::wstring Widened(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Owns the memory files. A null entry means that input could not be held, and the callers choose
// their fallback by it.
struct Held {
    std::FILE* files[2] = {nullptr, nullptr};
    ~Held() {
        for (std::FILE* file : files)
            if (file != nullptr) std::fclose(file);
    }
};


// --frames with whole images (a placed image, or alpha kept): both inputs read once, and each
// frame composed from them.
int ComposeFrames(const Invocation& invocation, const OutputChoice& choice, const FramePattern& pattern, bool toStream,
                  const varnelith::BlendInput (&inputs)[2], ToolReaders& readers) {
    const wchar_t* const* operands = invocation.operands;
    const varnelith::ComposeRequest request = ComposeRequestOf(invocation, choice.form);
    varnelith::WholeImage images[2];
    for (int k = 0; k < 2; ++k) {
        const varnelith::BlendResult read =
            ReadForCompose(inputs[k], k, &readers, UsesAlpha(invocation, request, k), invocation.memoryLimit, &images[k]);
        if (read.status != BLEND_SUCCESS) {
            ReportBlendFailure(read, operands);
            return read.status;
        }
    }
    const long n = invocation.frames;
    bool covered = true;
    for (long k = 0; k < n; ++k) {
        const std::string ratioText = FrameRatioText(k, n);
        const std::wstring name = toStream ? std::wstring(L"-") : FrameName(pattern, k);
        const std::unique_ptr<varnelith::PictureSink> sink = MakeOutputSink(choice.form, invocation);
        const varnelith::BlendOutput output =
            toStream ? varnelith::BlendOutput{nullptr, stdout} : varnelith::BlendOutput{name.c_str(), nullptr};
        const varnelith::BlendResult result = ComposeAndWrite(images[0], images[1], varnelith::ParseRatio(ratioText.c_str()),
                                                              request, output, sink.get(), &covered);
        if (result.status != BLEND_SUCCESS) {
            ShowFrameProgress(k, n, true);
            const wchar_t* frameOperands[kOperandCount] = {operands[0], operands[1], operands[2], name.c_str()};
            ReportBlendFailure(result, frameOperands);
            return result.status;
        }
        if (k == 0) WarnOfOutputName(choice, name.c_str());
        ShowFrameProgress(k + 1, n, k + 1 == n);
    }
    if (toStream && std::fflush(stdout) != 0) {
        ReportStandardOutputFailure(errno != 0 ? errno : EIO);
        return BLEND_ERR_OUTPUT;
    }
    if (!covered) WarnOfPlacedOutside(operands[1]);
    WarnOfReaders(readers, operands, invocation);
    return 0;
}

// --each's other input, read whole once where the frames are composed with it.
struct WholeOther {
    varnelith::WholeImage image;
    bool covered = true;  // every frame so far had the placed image on it
};

// One frame of --each composed with the other input: the frame (a BMP file in memory) read
// whole, as imagefile1 or imagefile2.
varnelith::BlendResult ComposeFrame(WholeOther& other, int stream, const varnelith::BlendInput& frameInput, float ratio,
                                    const Invocation& invocation, const varnelith::ComposeRequest& request,
                                    const varnelith::BlendOutput& output, varnelith::PictureSink* sink) {
    varnelith::WholeImage frame;
    const varnelith::BlendResult read =
        ReadForCompose(frameInput, stream, nullptr, UsesAlpha(invocation, request, stream), invocation.memoryLimit, &frame);
    if (read.status != BLEND_SUCCESS) return read;
    bool covered = true;
    const varnelith::BlendResult result = stream == 0
                                              ? ComposeAndWrite(frame, other.image, ratio, request, output, sink, &covered)
                                              : ComposeAndWrite(other.image, frame, ratio, request, output, sink, &covered);
    other.covered = other.covered && covered;
    return result;
}

}  // namespace

// Splits the text around its single number: "a%03d.png" gives before "a", width 3 and after
// ".png", and a plain %d gives width 0. Returns false for no number or a second one, and for forms
// such as "%3d", "%0d" or "%010d"; the pattern may then be partly filled and should not be used.
bool ReadFramePattern(const wchar_t* text, FramePattern* pattern) {
    *pattern = FramePattern{};
    bool found = false;
    std::wstring* part = &pattern->before;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (*p != L'%') {
            *part += *p;
            continue;
        }
        // A doubled percent goes into whichever part is being filled, so it works on both sides of
        // the number. Looking at p[1] stays within the text, since at worst it is the terminator.
        if (p[1] == L'%') {
            *part += L'%';
            ++p;
            continue;
        }
        const wchar_t* q = p + 1;
        int width = 0;
        if (*q == L'0') {
            ++q;
            if (*q < L'1' || *q > L'9') return false;
            width = *q++ - L'0';
        }
        if (*q != L'd' || found) return false;
        found = true;
        pattern->width = width;
        part = &pattern->after;
        // Leaves p on the d, so that the loop's own step moves on to the character after it.
        p = q;
    }
    return found;
}

// The width is a minimum: with width 3, frame 7 becomes "007" and frame 1234 stays "1234". Width 0
// adds no padding.
std::wstring FrameName(const FramePattern& pattern, long number) {
    wchar_t digits[32];
    std::swprintf(digits, sizeof digits / sizeof digits[0], L"%0*ld", pattern.width, number);
    return pattern.before + digits + pattern.after;
}

namespace {

constexpr std::size_t kHeadBytes = 54;

std::int32_t Get32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                     std::uint32_t{p[3]} << 24);
}

void Put32(std::uint8_t* p, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

bool ReadHead(const varnelith::ByteSource& source, std::uint8_t* head) {
    return varnelith::ReadExactly(source, 0, head, kHeadBytes) && head[0] == 'B' && head[1] == 'M' && head[28] == 24;
}

// A new memory file holding cut of the held file's picture (a 24-bit BMP file), its header
// fields (resolution, row order) kept; nullptr with *error (an errno) when it cannot be made.
std::FILE* CutHeld(std::FILE* held, const Rectangle& cut, int* error) {
    *error = EINVAL;
    const InputBytes bytes({nullptr, held});
    const varnelith::ByteSource source = bytes.Source();
    std::uint8_t head[kHeadBytes];
    if (!bytes.Opened() || !ReadHead(source, head)) return nullptr;
    const std::int32_t width = Get32(head + 18), storedHeight = Get32(head + 22);
    const bool topDown = storedHeight < 0;
    const std::int32_t height = topDown ? -storedHeight : storedHeight;
    const std::uint32_t offBits = static_cast<std::uint32_t>(Get32(head + 10));
    if (cut.left < 0 || cut.top < 0 || cut.width < 1 || cut.height < 1 || cut.left + cut.width > width ||
        cut.top + cut.height > height)
        return nullptr;
    const std::int64_t stride = varnelith::RowStride(width), cutStride = varnelith::RowStride(cut.width);
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(stride)]());
    if (row == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    std::FILE* out = MemoryFile();
    if (out == nullptr) {
        *error = errno != 0 ? errno : ENOMEM;
        return nullptr;
    }
    Put32(head + 18, static_cast<std::uint32_t>(cut.width));
    Put32(head + 22, static_cast<std::uint32_t>(topDown ? -cut.height : cut.height));
    const std::uint64_t pixels = static_cast<std::uint64_t>(cutStride) * static_cast<std::uint64_t>(cut.height);
    Put32(head + 34, static_cast<std::uint32_t>(pixels));
    Put32(head + 2, static_cast<std::uint32_t>(kHeadBytes + pixels));
    Put32(head + 10, static_cast<std::uint32_t>(kHeadBytes));
    bool written = std::fwrite(head, 1, kHeadBytes, out) == kHeadBytes;
    // Stored row s of the cut is its picture row s from the top (top-down) or from the bottom.
    for (std::int32_t s = 0; written && s < cut.height; ++s) {
        const std::int32_t fromTop = cut.top + (topDown ? s : cut.height - 1 - s);
        const std::int32_t stored = topDown ? fromTop : height - 1 - fromTop;
        written = varnelith::ReadExactly(source, offBits + static_cast<std::uint64_t>(stored) * static_cast<std::uint64_t>(stride),
                                         row.get(), static_cast<std::size_t>(stride));
        if (!written) break;
        std::memmove(row.get(), row.get() + std::size_t{3} * static_cast<std::size_t>(cut.left),
                     std::size_t{3} * static_cast<std::size_t>(cut.width));
        std::memset(row.get() + std::size_t{3} * static_cast<std::size_t>(cut.width), 0,
                    static_cast<std::size_t>(cutStride) - std::size_t{3} * static_cast<std::size_t>(cut.width));
        written = std::fwrite(row.get(), 1, static_cast<std::size_t>(cutStride), out) == static_cast<std::size_t>(cutStride);
    }
    if (!written || std::fflush(out) != 0 || std::fseek(out, 0, SEEK_SET) != 0) {
        *error = errno != 0 ? errno : EIO;
        std::fclose(out);
        return nullptr;
    }
    return out;
}

// Both inputs held in memory, the resampled one cut to the base's shape for --fit cover, or
// the note told once for a stretch that changes its shape: 0, or an exit status after saying why.
// A held file is missing where the input could not be held: the blend of the input itself
// then says why.
int HoldPair(const Invocation& invocation, const Inputs& opened, ToolReaders& readers, Held* held) {
    const wchar_t* const* operands = invocation.operands;
    for (int k = 0; k < 2; ++k) {
        const Holding holding = HoldDecoded(opened.inputs[k], readers, k, invocation.memoryLimit);
        if (const int status = ReportHolding(holding, invocation.memoryLimit, k, operands[k]); status != 0) return status;
        held->files[k] = holding.file;
        if (held->files[k] == nullptr) return 0;
    }
    std::int32_t sizes[2][2];
    for (int k = 0; k < 2; ++k)
        if (!BitmapSize({nullptr, held->files[k]}, &sizes[k][0], &sizes[k][1])) return 0;
    if (invocation.fit == Fit::kStretch) {
        if (!invocation.fitNamed) NoteChangedShape(sizes);
        return 0;
    }
    const int base = BaseOf(sizes), resampled = 1 - base;
    const std::int32_t* b = sizes[base];
    const std::int32_t* r = sizes[resampled];
    const Rectangle cut = CoverRectangle(b[0], b[1], r[0], r[1]);
    if (cut.width == r[0] && cut.height == r[1]) return 0;
    int error = 0;
    std::FILE* cutFile = CutHeld(held->files[resampled], cut, &error);
    if (cutFile == nullptr) {
        char reason[varnelith::kReasonBytes];
        varnelith::DescribeError(error, reason, sizeof reason);
        ReportHoldFailure(resampled == 0 ? "imagefile1" : "imagefile2", operands[resampled], -1, reason);
        return error == ENOMEM ? BLEND_ERR_MEMORY : BLEND_ERR_OUTPUT;
    }
    std::fclose(held->files[resampled]);
    held->files[resampled] = cutFile;
    return 0;
}

// One blend's ratio, and its text as the messages name it.
struct FrameRatio {
    float value;
    std::wstring text;
};

// The blends of the held pair: count of them, blend k at ratioOf(k) into nameOf(k), or into
// standard output one after another when toStream. progress: whether to show frame progress.
// sideBySide: the pattern of --frames into files, whose frames may go side by side; nullptr
// for blends that go one after another.
template <class RatioOf, class NameOf>
int BlendHeldPair(const Invocation& invocation, int threads, const Inputs& opened, ToolReaders& readers, long count,
                  RatioOf ratioOf, NameOf nameOf, bool toStream, const OutputChoice& choice, bool progress,
                  const FramePattern* sideBySide) {
    const wchar_t* const* operands = invocation.operands;
    varnelith::BlendOptions options;
    options.threads = threads;
    Held held;
    if (const int status = HoldPair(invocation, opened, readers, &held); status != 0) return status;
    if (sideBySide != nullptr && held.files[0] != nullptr && held.files[1] != nullptr &&
        FramesSideBySide(count, threads)) {
        const int status = BlendHeldFramesSideBySide(invocation, *sideBySide, choice, held.files, threads);
        if (status == 0) WarnOfReaders(readers, operands, invocation);
        return status;
    }
    for (long k = 0; k < count; ++k) {
        const FrameRatio ratio = ratioOf(k);
        const std::wstring name = nameOf(k);
        const wchar_t* frameOperands[kOperandCount] = {operands[0], operands[1], ratio.text.c_str(), name.c_str()};
        const std::unique_ptr<varnelith::PictureSink> sink = MakeOutputSink(choice.form, invocation, threads);
        options.sink = sink.get();
        const varnelith::BlendOutput output =
            toStream ? varnelith::BlendOutput{nullptr, stdout} : varnelith::BlendOutput{name.c_str(), nullptr};
        varnelith::BlendResult result{};
        if (held.files[0] == nullptr || held.files[1] == nullptr) {
            // The inputs themselves say why they could not be held.
            options.readers = &readers;
            result = varnelith::BlendFiles(opened.inputs[0], opened.inputs[1], output,
                                           ratio.value, options);
            if (result.status == BLEND_SUCCESS) {
                ReportNoMemory();
                return BLEND_ERR_MEMORY;
            }
        } else {
            result = varnelith::BlendFiles({nullptr, held.files[0]}, {nullptr, held.files[1]}, output,
                                           ratio.value, options);
        }
        if (result.status != BLEND_SUCCESS) {
            if (progress) ShowFrameProgress(k, count, true);
            ReportBlendFailure(result, frameOperands);
            return result.status;
        }
        if (k == 0) WarnOfOutputName(choice, name.c_str());
        if (progress) ShowFrameProgress(k + 1, count, k + 1 == count);
    }
    if (toStream && std::fflush(stdout) != 0) {
        ReportStandardOutputFailure(errno != 0 ? errno : EIO);
        return BLEND_ERR_OUTPUT;
    }
    WarnOfReaders(readers, operands, invocation);
    return 0;
}

}  // namespace

void NoteChangedShape(const std::int32_t sizes[2][2]) {
    const std::int32_t* base = sizes[BaseOf(sizes)];
    const std::int32_t* resampled = sizes[1 - BaseOf(sizes)];
    if (ShapesDiffer(base[0], base[1], resampled[0], resampled[1]))
        NoteStretchedAspect(base[0], base[1], resampled[0], resampled[1]);
}

void WarnOfReaders(const ToolReaders& readers, const wchar_t* const operands[2], const Invocation& invocation) {
    for (int k = 0; k < 2; ++k) {
        const char* role = k == 0 ? "imagefile1" : "imagefile2";
        if (readers.ExifDamage(k) != nullptr) WarnOfExifDamage(role, operands[k], readers.ExifDamage(k));
        if (!invocation.noAlpha && readers.AlphaIgnored(k)) WarnOfIgnoredAlpha(role, operands[k], invocation.keepAlpha);
    }
}

int BlendFrames(const Invocation& invocation, int threads) {
    const wchar_t* const* operands = invocation.operands;
    const bool toStream = IsStandardStream(operands[2]);
    FramePattern pattern;
    if (!toStream && !ReadFramePattern(operands[2], &pattern)) {
        Invocation usage{};
        usage.problem = "the frames' name needs one %d or %03d for the frame number (and %% for a %), or is - for standard output";
        usage.culprit = operands[2];
        ReportUsageError(usage);
        return kUsageExit;
    }
    const long n = invocation.frames;
    const std::wstring firstName = toStream ? std::wstring(L"-") : FrameName(pattern, 0);
    const OutputChoice choice = ChooseOutputForm(invocation.format, firstName.c_str());
    if (const int refused = CheckOutputChoice(choice, invocation, firstName.c_str()); refused != 0) return refused;
    if (toStream)
        if (const int refused = OpenStandardOutput(); refused != 0) return refused;
    Inputs opened;
    if (const int status = OpenInputs(operands, -1, &opened); status != 0) return status;
    ToolReaders readers(invocation.memoryLimit, invocation.keepOrientation);
    const varnelith::ComposeRequest request = ComposeRequestOf(invocation, choice.form);
    if (invocation.placed || (request.keepAlpha && (InputHasAlpha(opened.inputs[0], 0, &readers) ||
                                                    InputHasAlpha(opened.inputs[1], 1, &readers))))
        return ComposeFrames(invocation, choice, pattern, toStream, opened.inputs, readers);
    return BlendHeldPair(
        invocation, threads, opened, readers, n,
        [n](long k) {
            const std::string text = FrameRatioText(k, n);
            return FrameRatio{varnelith::ParseRatio(text.c_str()), Widened(text)};
        },
        [&](long k) { return toStream ? std::wstring(L"-") : FrameName(pattern, k); }, toStream, choice, true,
        toStream ? nullptr : &pattern);
}

int BlendCovered(const Invocation& invocation, float ratio, int threads) {
    const wchar_t* outputfile = invocation.operands[3];
    const bool toStream = IsStandardStream(outputfile);
    const OutputChoice choice = ChooseOutputForm(invocation.format, outputfile);
    if (const int refused = CheckOutputChoice(choice, invocation, outputfile); refused != 0) return refused;
    if (toStream)
        if (const int refused = OpenStandardOutput(); refused != 0) return refused;
    Inputs opened;
    if (const int status = OpenInputs(invocation.operands, -1, &opened); status != 0) return status;
    ToolReaders readers(invocation.memoryLimit, invocation.keepOrientation);
    return BlendHeldPair(
        invocation, threads, opened, readers, 1, [&](long) { return FrameRatio{ratio, invocation.operands[2]}; },
        [&](long) { return std::wstring(outputfile); }, toStream, choice, false, nullptr);
}

namespace {

// What --each blends each frame of its stream into.
struct EachRun {
    int stream, other;     // the input that is the stream of frames on standard input; the other
    bool toStream;         // outputfile "-": the frames one after another on standard output
    FramePattern pattern;  // else the frames' names
    OutputChoice choice;
};

// --each's outputfile and standard streams, checked before anything is read: 0, or the exit
// status after the message.
int PrepareEach(const Invocation& invocation, EachRun* run) {
    const wchar_t* const* operands = invocation.operands;
    run->stream = IsStandardStream(operands[0]) ? 0 : 1;
    run->other = 1 - run->stream;
    const wchar_t* outputfile = operands[3];
    run->toStream = IsStandardStream(outputfile);
    if (!run->toStream && !ReadFramePattern(outputfile, &run->pattern)) {
        Invocation usage{};
        usage.problem = "with --each, outputfile is - or a name with one %d or %03d for the frame number";
        usage.culprit = outputfile;
        ReportUsageError(usage);
        return kUsageExit;
    }
    const std::wstring firstName = run->toStream ? std::wstring(L"-") : FrameName(run->pattern, 0);
    run->choice = ChooseOutputForm(invocation.format, firstName.c_str());
    if (const int refused = CheckOutputChoice(run->choice, invocation, firstName.c_str()); refused != 0) return refused;
    if (const int refused = CheckStandardInput(run->stream); refused != 0) return refused;
    if (run->toStream) {
        if (const int refused = OpenStandardOutput(); refused != 0) return refused;
    }
    UseBinaryMode(stdin);
    return 0;
}

// Blends frame number of the stream, held in held.files[run.stream], with the other input:
// held as a BMP file, read whole into whole where the frames are composed (whole not nullptr),
// or read by the blend itself where it could not be held, which then tells why. 0, or the exit
// status after the message.
int BlendStreamFrame(const Invocation& invocation, const EachRun& run, long number, float ratio, const Held& held,
                     const Inputs& opened, ToolReaders& readers, WholeOther* whole, varnelith::BlendOptions options) {
    const std::wstring name = run.toStream ? std::wstring(L"-") : FrameName(run.pattern, number);
    const varnelith::BlendOutput output = run.toStream ? varnelith::BlendOutput{nullptr, stdout}
                                                       : varnelith::BlendOutput{name.c_str(), nullptr};
    const std::unique_ptr<varnelith::PictureSink> sink = MakeOutputSink(run.choice.form, invocation, options.threads);
    options.sink = sink.get();
    const bool otherHeld = held.files[run.other] != nullptr;
    varnelith::BlendInput inputs[2];
    inputs[run.stream] = {nullptr, held.files[run.stream]};
    inputs[run.other] = otherHeld ? varnelith::BlendInput{nullptr, held.files[run.other]} : opened.inputs[run.other];
    options.readers = otherHeld ? nullptr : &readers;
    const varnelith::BlendResult result =
        whole != nullptr ? ComposeFrame(*whole, run.stream, inputs[run.stream], ratio, invocation,
                                        ComposeRequestOf(invocation, run.choice.form), output, sink.get())
                         : varnelith::BlendFiles(inputs[0], inputs[1], output, ratio, options);
    if (result.status == BLEND_SUCCESS && !otherHeld && whole == nullptr) {
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }
    if (result.status != BLEND_SUCCESS) {
        const wchar_t* const* operands = invocation.operands;
        const wchar_t* frameOperands[kOperandCount] = {operands[0], operands[1], operands[2], name.c_str()};
        ReportBlendFailure(result, frameOperands);
        if (result.argument ==
            (run.stream == 0 ? varnelith::BlendArgument::kImagefile1 : varnelith::BlendArgument::kImagefile2))
            ReportFailedFrame(number);
        return result.status;
    }
    return 0;
}

// --each's other input made ready once: read whole into whole where the frames are composed
// with it, else held decoded as a BMP file in held (or left to the blend where it cannot be).
// 0, or the exit status after the message.
int PrepareOther(const Invocation& invocation, const EachRun& run, bool composed, const Inputs& opened,
                 ToolReaders& readers, WholeOther* whole, Held* held) {
    const wchar_t* const* operands = invocation.operands;
    if (composed) {
        const varnelith::ComposeRequest request = ComposeRequestOf(invocation, run.choice.form);
        const varnelith::BlendResult read =
            ReadForCompose(opened.inputs[run.other], run.other, &readers, UsesAlpha(invocation, request, run.other),
                           invocation.memoryLimit, &whole->image);
        if (read.status != BLEND_SUCCESS) ReportBlendFailure(read, operands);
        return read.status == BLEND_SUCCESS ? 0 : read.status;
    }
    const Holding holding = HoldDecoded(opened.inputs[run.other], readers, run.other, invocation.memoryLimit);
    if (const int status = ReportHolding(holding, invocation.memoryLimit, run.other, operands[run.other]); status != 0)
        return status;
    held->files[run.other] = holding.file;
    return 0;
}

}  // namespace

int BlendEach(const Invocation& invocation, float ratio, int threads) {
    const wchar_t* const* operands = invocation.operands;
    EachRun run{};
    if (const int status = PrepareEach(invocation, &run); status != 0) return status;
    Inputs opened;
    if (const int status = OpenInputs(operands, run.stream, &opened); status != 0) return status;
    ToolReaders readers(invocation.memoryLimit, invocation.keepOrientation);
    const varnelith::ComposeRequest request = ComposeRequestOf(invocation, run.choice.form);
    const bool composed =
        invocation.placed || (request.keepAlpha && InputHasAlpha(opened.inputs[run.other], run.other, &readers));
    WholeOther whole;
    Held held;
    if (const int status = PrepareOther(invocation, run, composed, opened, readers, &whole, &held); status != 0)
        return status;
    held.files[run.stream] = MemoryFile();
    if (held.files[run.stream] == nullptr) {
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }
    varnelith::BlendOptions options;
    options.threads = threads;
    for (long number = 0;; ++number) {
        int status = 0;
        const FrameRead read = ReadFrame(stdin, held.files[run.stream], number, run.stream, invocation.memoryLimit, &status);
        if (read == FrameRead::kFailed) return status;
        if (read == FrameRead::kEnd) break;
        // The note on a changed shape once, at the first frame: later ones are alike.
        std::int32_t sizes[2][2];
        if (number == 0 && !composed && !invocation.fitNamed && held.files[run.other] != nullptr &&
            BitmapSize({nullptr, held.files[0]}, &sizes[0][0], &sizes[0][1]) &&
            BitmapSize({nullptr, held.files[1]}, &sizes[1][0], &sizes[1][1]))
            NoteChangedShape(sizes);
        status = BlendStreamFrame(invocation, run, number, ratio, held, opened, readers, composed ? &whole : nullptr,
                                  options);
        if (status != 0) return status;
    }
    if (std::fflush(stdout) != 0) {
        ReportStandardOutputFailure(errno != 0 ? errno : EIO);
        return BLEND_ERR_OUTPUT;
    }
    if (!whole.covered) WarnOfPlacedOutside(operands[1]);
    const char* role = run.other == 0 ? "imagefile1" : "imagefile2";
    if (readers.ExifDamage(run.other) != nullptr) WarnOfExifDamage(role, operands[run.other], readers.ExifDamage(run.other));
    if (!invocation.noAlpha && readers.AlphaIgnored(run.other))
        WarnOfIgnoredAlpha(role, operands[run.other], invocation.keepAlpha);
    return 0;
}

}  // namespace quorvantile
