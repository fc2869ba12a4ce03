// The batch command's progress line: what it says, how it fits a terminal, how often it is redrawn, and
// whether a terminal may be sent the escape codes that redraw it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ProgressFigures {
    int done = 0; // files finished: converted, skipped or failed
    int total = 0;
    std::uint64_t pixels = 0; // of the files converted so far
    std::uint64_t bytes = 0;  // JPEG bytes written so far
    double seconds = 0;       // since the run began
    std::string current;      // the file being converted, as listed; empty when none
};

// The line, at most `width` - 1 display columns (the last column would make some terminals wrap); 0 is no
// limit. "kelvor-convert:  45% 9/20, 12.3 Mpx/s, 4.1 MB, 0:05 elapsed, 0:06 left: NAME", with files per
// second while no pixels are known and no estimate before the first file is done. On a narrow terminal
// the name is cut from its start ("...b/deep.bmp") and the lesser figures go first. The name is made
// safe for a terminal as displayName() says.
std::string progressLine(const ProgressFigures &figures, int width);

// A file name as a terminal may show it: valid UTF-8 as it is, every control character and every byte
// that is not part of valid UTF-8 as "?" (as `ls` shows them), so no name can move the cursor or garble
// the line.
std::string displayName(std::string_view bytes);
// The display columns of valid UTF-8 text: 2 for wide East Asian characters, 0 for combining marks.
int displayColumns(std::string_view text);
// The end of `text` (made safe by displayName) that fits in `columns`, led by "..." when cut.
std::string tailInColumns(std::string_view text, int columns);

// Grants at most one redraw per interval. The clock is injectable, so that tests need no sleeping.
class RateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class First { AtOnce, AfterInterval };

    RateLimiter(std::chrono::milliseconds interval, First first, Clock clock);

    // True, and counts as the redraw, when the interval has passed since the last one granted.
    bool allow();

private:
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_last;
};

// A redrawn line needs a terminal that takes escape codes; `--progress` asks for plain lines elsewhere.
enum class ProgressStyle { Redrawn, Plain, None };

// Redrawn only on a terminal whose TERM is set and not "dumb"; elsewhere Plain when asked, or None.
ProgressStyle progressStyleFor(bool terminal, const char *term, bool plainAsked);

// The terminal's width: its window size, else the COLUMNS variable, else 80.
int terminalWidth(int fd);
// The rule behind terminalWidth: `windowColumns` as the ioctl gave it (0 when unknown).
int widthFrom(int windowColumns, const char *columnsVariable);
