// The watch runs through a shell that sends its stderr into a file of the test, which the test reads while
// the watch goes on.
#include "tests/cli/WatchFixture.h"

#include "tests/support/BmpWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// Calls `done` first, so a condition that already holds returns at once without sleeping; the
// deadline is checked only after a false answer, so `done` runs at least once even with a zero
// limit.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::uint8_t> watchBitmap(int width, int height, int variant)
{
    Picture picture = gradientPicture(width, height);
    // Each byte is XORed with `variant * 0x5B`, keeping the low byte: variant 0 leaves the
    // gradient as it is, 1 XORs with 0x5B and 2 with 0xB6, so pictures differ while width and
    // height stay the same.
    for (std::uint8_t &value : picture.bgr)
        value = static_cast<std::uint8_t>(value ^ (variant * 0x5B));
    return bmpBytes(picture);
}

std::vector<std::uint8_t> jpegOfOneRun(const std::vector<std::uint8_t> &bitmap,
                                       const std::vector<std::string> &options)
{
    // The run writes into a fresh temporary folder, so one.jpg can only come from this bitmap; the
    // arguments are -o, then `options`, then the file.
    TempDir temp;
    writeBytes(temp.file("one.bmp"), bitmap);
    std::vector<std::string> arguments = {"-o", temp.path()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(temp.file("one.bmp"));
    const ToolResult result = runTool(arguments);
    // A failed run throws with the tool's stderr rather than returning bytes that a comparison
    // would then take as the expected JPEG.
    if (result.status != 0) throw std::runtime_error("the one run failed: " + result.err);
    return readBytes(temp.file("one.jpg"));
}

void dropFile(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    // O_TRUNC makes an existing file start again empty, so one open and one write give the file's
    // whole new content.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // A short write counts as a failure; the descriptor is closed before the throw.
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!whole) throw std::runtime_error("cannot write " + path);
}

bool overflowEventQueue(const std::string &folder)
{
    long queued = 0;
    // An unreadable limit leaves `queued` at 0, which ends in false like a limit above 1 << 20.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    if (queued <= 0 || queued > (1 << 20)) return false;
    // Each rename is two events (IN_MOVED_FROM, IN_MOVED_TO), each with a cookie of its own, so that none
    // is merged with the one before.
    const std::string a = folder + "/.flood-a", b = folder + "/.flood-b";
    dropFile(a, {});
    // The loop runs queued / 2 + 1 renames, so it queues at least one event more than the limit:
    // with 16384 that is 8193 renames, 16386 events.
    for (long i = 0; i <= queued / 2; ++i)
        std::filesystem::rename(i % 2 == 0 ? a : b, i % 2 == 0 ? b : a);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
    return true;
}

WatchedFolder::WatchedFolder()
    : m_src(m_temp.file("src")), m_out(m_temp.file("out")), m_log(m_temp.file("log.jsonl")),
      m_errors(m_temp.file("err.txt")), m_pid(m_temp.file("pid"))
{
    // The members are set up in declaration order, so `m_temp` exists before the paths built from
    // it.
    std::filesystem::create_directory(m_src);
    std::filesystem::create_directory(m_out);
}

WatchedFolder::~WatchedFolder() = default;

void WatchedFolder::start(const WatchSetup &setup)
{
    launch(setup);
    // The watch is taken as started only once stderr holds this line, read from the file the shell
    // sends it to.
    if (!waitUntil([&] { return err().find("kelvor-convert: watching ") != std::string::npos; }))
        throw std::runtime_error("the watch did not start: " + err());
}

void WatchedFolder::startWith(const std::vector<std::string> &options)
{
    WatchSetup setup;
    setup.options = options;
    start(setup);
}

void WatchedFolder::launchWith(const std::vector<std::string> &options)
{
    WatchSetup setup;
    setup.options = options;
    launch(setup);
}

void WatchedFolder::launch(const WatchSetup &setup)
{
    writeBytes(m_errors, {}); // a watch started again says nothing of the one before
    ToolSetup tool;
    tool.wrapper = setup.wrapper;
    // `exec` keeps the shell's process number, so the number written by `echo $$` is the tool's;
    // stderr goes to `m_errors`, which `err` reads while the tool runs.
    const std::string line =
        setup.before + " echo $$ > '" + m_pid + "' && exec \"$0\" \"$@\" 2>'" + m_errors + "'";
    tool.wrapper.insert(tool.wrapper.end(), {"sh", "-c", line});
    std::vector<std::string> arguments = {"--watch", "-v", "--log", m_log};
    arguments.insert(arguments.end(), setup.options.begin(), setup.options.end());
    // The watched folder comes last, after -o OUT; an empty `source` means SRC.
    arguments.insert(arguments.end(), {"-o", m_out, setup.source.empty() ? m_src : setup.source});
    m_tool = std::make_unique<ToolRun>(arguments, tool);
}

ToolResult WatchedFolder::stop()
{
    m_tool->signal(SIGTERM);
    // The tool's stderr went to a file, so the result's `err` is taken from that file once the
    // process has ended.
    ToolResult result = m_tool->wait(std::chrono::seconds(20));
    result.err = err();
    return result;
}

ToolResult WatchedFolder::waitForEnd(std::chrono::milliseconds limit)
{
    ToolResult result = m_tool->wait(limit);
    result.err = err();
    return result;
}

void WatchedFolder::pause() const
{
    m_tool->signal(SIGSTOP);
}

void WatchedFolder::resume() const
{
    m_tool->signal(SIGCONT);
}

std::string WatchedFolder::err() const
{
    // The whole file is read on each call, so repeated calls from `waitUntil` see what has been
    // written since.
    const std::vector<std::uint8_t> bytes = readBytes(m_errors);
    return std::string(bytes.begin(), bytes.end());
}

double WatchedFolder::processorSeconds() const
{
    const std::vector<std::uint8_t> pid = readBytes(m_pid);
    // `echo` ends the number with a newline, which `end() - 1` drops.
    std::ifstream stat("/proc/" + std::string(pid.begin(), pid.end() - 1) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the command's name in parentheses, which may hold blanks: utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    // The text after ") " starts at field 3, so index 11 is field 14 and index 12 is field 15.
    std::vector<std::string> field((std::istream_iterator<std::string>(fields)),
                                   std::istream_iterator<std::string>());
    if (field.size() < 13) throw std::runtime_error("no such process");
    // The kernel counts these times in clock ticks, which `_SC_CLK_TCK` turns into seconds.
    return static_cast<double>(std::stoull(field[11]) + std::stoull(field[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::map<std::string, int> WatchedFolder::conversionsBySource() const
{
    const std::vector<std::uint8_t> bytes = readBytes(m_log);
    const std::string log(bytes.begin(), bytes.end());
    const std::string head = "{\"source\":\"";
    std::map<std::string, int> counts;
    // Only lines ended by a newline are looked at, so a line the watch is still writing is not
    // counted.
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end - at);
        if (!line.starts_with(head) || line.find("\"status\":\"converted\"") == std::string::npos) continue;
        // The test's names need no escape, so the source ends at the next quote.
        ++counts[line.substr(head.size(), line.find('"', head.size()) - head.size())];
    }
    return counts;
}

int WatchedFolder::conversionsOf(const std::string &source) const
{
    const std::map<std::string, int> counts = conversionsBySource();
    const auto found = counts.find(source);
    // A source with no converted line counts 0.
    return found == counts.end() ? 0 : found->second;
}

int WatchedFolder::conversions() const
{
    int count = 0;
    for (const auto &[source, times] : conversionsBySource())
        count += times;
    return count;
}

std::vector<std::string> WatchedFolder::temporaries() const
{
    std::vector<std::string> names;
    // Looks through OUT at any depth, with names given relative to OUT.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(m_out))
        if (entry.path().filename().string().starts_with(".kelvor-"))
            names.push_back(entry.path().lexically_relative(m_out).string());
    return names;
}
