#include "batch.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "forms/codec_libraries.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "report.h"
#include "thread_team.h"
#include "varnelith.h"

namespace quorvantile {
namespace {

constexpr int kBadLineExit = kUsageExit;

// A line to blend: its number from 1, and its four fields as wide text.
struct BatchLine {
    long number;
    std::wstring fields[kOperandCount];
};

// Reads the whole of stream, at most limit bytes of it: past that, false with *overLimit (a
// batch from a pipe or a device may never end).
bool ReadAll(std::FILE* stream, std::uint64_t limit, std::string* text, int* error, bool* overLimit) {
    char buffer[1 << 16];
    std::size_t got;
    // A short count is the end (or an error): reading on would wait for a second end of file
    // from a terminal.
    do {
        got = std::fread(buffer, 1, sizeof buffer, stream);
        if (text->size() + got > limit) {
            *overLimit = true;
            return false;
        }
        text->append(buffer, got);
    } while (got == sizeof buffer);
    if (std::ferror(stream)) {
        *error = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

std::wstring Widened(const std::string& field) {
    wchar_t* wide = varnelith::WidenText(field.c_str());
    if (wide == nullptr) throw std::bad_alloc();
    std::wstring result(wide);
    std::free(wide);
    return result;
}

// The pool's shared state: the next line to take, and the worst exit code so far.
struct Pool {
    const Invocation* invocation;
    const std::vector<BatchLine>* lines;
    std::vector<int> statuses;
    varnelith::ThreadLock* lock;
    std::size_t next = 0;
    std::size_t done = 0;
};

void BlendLine(const Invocation& invocation, const BatchLine& line, int* status) {
    Invocation one = invocation;
    one.batch = nullptr;
    for (int k = 0; k < kOperandCount; ++k) one.operands[k] = line.fields[k].c_str();
    SetMessagePrefix(BatchLinePrefix(invocation.batch, line.number));
    for (int k = 0; k < kOperandCount && *status == 0; ++k)
        if (IsStandardStream(one.operands[k])) {
            ReportBadBatchLine("standard input and output are not for batch lines: name files");
            *status = kBadLineExit;
        }
    // Every line on one thread: the lines themselves keep the cores busy.
    if (*status == 0) *status = BlendOne(one, 1, 0);
    if (*status != 0) ReportBatchLineStatus(*status);
    SetMessagePrefix("");
}

void Work(void* argument) {
    auto* pool = static_cast<Pool*>(argument);
    for (;;) {
        varnelith::Acquire(pool->lock);
        const std::size_t k = pool->next < pool->lines->size() ? pool->next++ : pool->lines->size();
        varnelith::Release(pool->lock);
        if (k == pool->lines->size()) return;
        int status = 0;
        BlendLine(*pool->invocation, (*pool->lines)[k], &status);
        varnelith::Acquire(pool->lock);
        pool->statuses[k] = status;
        const long done = static_cast<long>(++pool->done);
        ShowBatchProgress(done, static_cast<long>(pool->lines->size()), done == static_cast<long>(pool->lines->size()));
        varnelith::Release(pool->lock);
    }
}

}  // namespace

bool SplitBatchLine(const std::string& line, std::vector<std::string>* fields, std::string* problem) {
    fields->clear();
    // A NUL byte would end the field's name or number where the line goes on: refused, not cut.
    if (line.find('\0') != std::string::npos) {
        *problem = "a NUL byte is in the line: names and ratios hold none";
        return false;
    }
    std::size_t k = 0;
    const std::size_t n = line.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    for (;;) {
        while (k < n && blank(line[k])) ++k;
        if (k == n || line[k] == '#') return true;
        std::string field;
        while (k < n && !blank(line[k])) {
            const char c = line[k++];
            if (c == '\\') {
                if (k == n) {
                    *problem = "a backslash ends the line";
                    return false;
                }
                field += line[k++];
            } else if (c == '\'') {
                const std::size_t end = line.find('\'', k);
                if (end == std::string::npos) {
                    *problem = "a single quote is not closed";
                    return false;
                }
                field.append(line, k, end - k);
                k = end + 1;
            } else if (c == '"') {
                for (;;) {
                    if (k == n) {
                        *problem = "a double quote is not closed";
                        return false;
                    }
                    const char d = line[k++];
                    if (d == '"') break;
                    if (d == '\\' && k < n && (line[k] == '"' || line[k] == '\\' || line[k] == '$' || line[k] == '`'))
                        field += line[k++];
                    else
                        field += d;
                }
            } else {
                field += c;
            }
        }
        fields->push_back(field);
    }
}

int BlendBatch(const Invocation& invocation, int threads) {
    std::string text;
    int error = 0;
    const bool fromStandardInput = IsStandardStream(invocation.batch);
    std::FILE* stream = stdin;
    if (!fromStandardInput) {
        char* name = varnelith::NarrowText(invocation.batch, varnelith::NarrowUse::kFileName);
        stream = name != nullptr ? std::fopen(name, "rb") : nullptr;
        error = name == nullptr ? ENOMEM : errno;
        std::free(name);
    }
    bool read = false, overLimit = false;
    try {
        read = stream != nullptr && ReadAll(stream, invocation.memoryLimit, &text, &error, &overLimit);
    } catch (const std::bad_alloc&) {
        // A batch file larger than the memory there is (standard input may never end).
        if (!fromStandardInput) std::fclose(stream);
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }
    if (overLimit) {
        if (!fromStandardInput) std::fclose(stream);
        ReportBatchFileOverLimit(invocation.batch, invocation.memoryLimit);
        return BLEND_ERR_MEMORY;
    }
    if (!read) {
        ReportBatchFileFailure(invocation.batch, error != 0 ? error : EIO);
        if (stream != nullptr && !fromStandardInput) std::fclose(stream);
        return kUsageExit;
    }
    if (!fromStandardInput) std::fclose(stream);

    // The lines to blend; those that are not four fields fail at once, in order.
    std::vector<BatchLine> lines;
    int worst = 0;
    long failed = 0, counted = 0;
    long number = 0;
    // A line's copy and its fields, as well as their wide forms, may find no memory left.
    try {
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            // A CR before the line's end is a blank, even after a backslash, which then ends
            // the line as it would without the CR.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            ++number;
            std::vector<std::string> fields;
            std::string problem;
            if (SplitBatchLine(line, &fields, &problem) && fields.empty()) continue;
            ++counted;
            if (problem.empty() && fields.size() != kOperandCount)
                problem = std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") +
                          " where a line takes 4: imagefile1 imagefile2 ratio outputfile";
            if (!problem.empty()) {
                SetMessagePrefix(BatchLinePrefix(invocation.batch, number));
                ReportBadBatchLine(problem);
                ReportBatchLineStatus(kBadLineExit);
                SetMessagePrefix("");
                ++failed;
                worst = kBadLineExit;
                continue;
            }
            try {
                BatchLine blend{number, {}};
                for (int k = 0; k < kOperandCount; ++k) blend.fields[k] = Widened(fields[static_cast<std::size_t>(k)]);
                lines.push_back(std::move(blend));
            } catch (...) {
                ReportNoMemory();
                return BLEND_ERR_MEMORY;
            }
        }
    } catch (const std::bad_alloc&) {
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }

    Pool pool;
    pool.invocation = &invocation;
    pool.lines = &lines;
    try {
        pool.statuses.assign(lines.size(), 0);
    } catch (...) {
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }
    pool.lock = varnelith::CreateThreadLock();
    if (pool.lock == nullptr) {
        ReportNoMemory();
        return BLEND_ERR_MEMORY;
    }
    const long lineThreads = static_cast<long>(lines.size()) < threads ? static_cast<long>(lines.size()) : threads;
    LoadCodecLibraries();  // here, not on the threads
    RunOnThreads(Work, &pool, lineThreads);
    varnelith::DestroyThreadLock(pool.lock);
    for (const int status : pool.statuses) {
        if (status == 0) continue;
        ++failed;
        if (status > worst) worst = status;
    }
    if (failed > 0) ReportBatchFailures(failed, counted, worst);
    return worst;
}

}  // namespace quorvantile
