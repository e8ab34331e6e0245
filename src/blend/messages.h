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

// Prints firstLine, the usage text and the example line with one formatted print, so that the
// three lines of concurrent calls do not interleave, and flushes them. (On a terminal, where
// standard output is line-buffered, the system sees one write per line; elsewhere one write.)
void ReportFailure(const char* firstLine);

}  // namespace varnelith

#endif
