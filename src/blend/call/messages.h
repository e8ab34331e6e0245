// What a failed call prints on standard output: its own line, the usage text, an example.
#ifndef VARNELITH_MESSAGES_H
#define VARNELITH_MESSAGES_H

namespace varnelith {

inline constexpr const char* kUsageText =
    "Enter [programname] [imagefile1] [imagefile2] [ratio] [outputfile]\n";
inline constexpr const char* kExampleLine =
    "ex.) ./quorvantile quorvantile flowers.bmp jar.bmp 0.5 result3.bmp";

inline constexpr const char* kBadRatio = "Enter ratio between 0 and 1!\n";
inline constexpr const char* kBadImage1 =
    "imagefile1 is not a real file, please enter a valid file\n";
inline constexpr const char* kBadImage2 =
    "imagefile2 is not a real file, please enter a valid file\n";
inline constexpr const char* kNoMemory = "not enough memory to blend these images\n";

// Prints firstLine, the usage text and the example line on standard output, as one text after
// whatever the host has left there (see PrintToStandardOutput: one write on POSIX systems, the
// lines of concurrent calls never interleave, a reader that has gone does not end the host).
void ReportFailure(const char* firstLine);

}  // namespace varnelith

#endif
