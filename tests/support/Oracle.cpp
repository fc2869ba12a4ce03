// Runs cjpeg and djpeg without a shell, through files in a temporary folder.
#include "tests/support/Oracle.h"

#include "tests/support/TempDir.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

// The spawned program gets the test's own environment.
extern char **environ;

int runProgram(const std::vector<std::string> &arguments)
{
    // The pointers stay valid while `arguments` lives, which covers the whole spawn; posix_spawnp
    // takes char *const[] but does not write through it, hence the const_cast.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    // posix_spawnp searches PATH for argv[0]; a nonzero result means the program never started.
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // waitpid interrupted by a signal is retried, so a test's signal handlers do not turn a
    // finished run into -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> cjpegOfFile(const std::string &inputPath, int quality,
                                      const std::vector<std::string> &switches)
{
    TempDir folder;
    const std::string output = folder.file("cjpeg.jpg");
    // The fixed switches come first, then the caller's, and -outfile with the input path last, as
    // cjpeg takes the input file as its final argument.
    std::vector<std::string> arguments = {"cjpeg",    "-dct", "float", "-quality", std::to_string(quality),
                                          "-baseline"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    arguments.insert(arguments.end(), {"-outfile", output, inputPath});
    // A nonzero status or a failed start both throw, so a caller never compares against a missing
    // or partial output.
    if (runProgram(arguments) != 0) throw std::runtime_error("cjpeg failed on " + inputPath);
    return readBytes(output);
}

std::vector<std::uint8_t> cjpegOfPicture(const Picture &picture, int quality,
                                         const std::vector<std::string> &switches)
{
    TempDir folder;
    const std::string input = folder.file("picture.ppm");
    // Handing cjpeg a PPM gives it exactly these pixels, with nothing of a bitmap header for it to
    // read.
    writePpmFile(input, picture);
    return cjpegOfFile(input, quality, switches);
}

std::vector<std::uint8_t> cjpegWithProfile(const std::string &inputPath, int quality,
                                           const std::vector<std::uint8_t> &profile,
                                           std::vector<std::string> switches)
{
    TempDir folder;
    const std::string icc = folder.file("profile.icc");
    writeBytes(icc, profile);
    // -icc goes after the caller's switches; `switches` is taken by value, so the caller's vector
    // is left as it was.
    switches.insert(switches.end(), {"-icc", icc});
    return cjpegOfFile(inputPath, quality, switches);
}

std::vector<std::uint8_t> sampleProfile(std::size_t size)
{
    std::vector<std::uint8_t> profile(size);
    // The seed depends on the size, so profiles of different sizes differ from their first byte; a
    // size of 0 gives an empty vector.
    std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u + 1;
    for (std::uint8_t &byte : profile) {
        state = state * 1103515245u + 12345u;
        // The cast keeps bits 23 to 30 of the state, which vary more from step to step than its
        // low bits do.
        byte = static_cast<std::uint8_t>(state >> 23);
    }
    return profile;
}

std::vector<std::uint8_t> djpegProfile(const std::vector<std::uint8_t> &jpeg)
{
    TempDir folder;
    const std::string input = folder.file("in.jpg");
    const std::string icc = folder.file("out.icc");
    writeBytes(input, jpeg);
    // Without a profile in the stream djpeg leaves the file empty.
    if (runProgram({"djpeg", "-icc", icc, "-outfile", folder.file("out.ppm"), input}) != 0)
        throw std::runtime_error("djpeg failed");
    return readBytes(icc);
}

namespace {

// Reads a whitespace-separated number of a PPM header.
std::size_t ppmNumber(const std::vector<std::uint8_t> &bytes, std::size_t &at)
{
    // Leading spaces, tabs and line ends are skipped before the digits.
    while (at < bytes.size() &&
           (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' || bytes[at] == '\t'))
        ++at;
    std::size_t value = 0;
    bool any = false;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        value = value * 10 + (bytes[at++] - '0');
        any = true;
    }
    // No digit at `at`, for instance at the end of the bytes, means the header is not a PPM this
    // reader takes.
    if (!any) throw std::runtime_error("djpeg wrote no valid PPM");
    return value;
}

} // namespace

Picture djpegDecode(const std::vector<std::uint8_t> &jpeg)
{
    TempDir folder;
    const std::string input = folder.file("in.jpg");
    const std::string output = folder.file("out.ppm");
    writeBytes(input, jpeg);
    if (runProgram({"djpeg", "-ppm", "-outfile", output, input}) != 0)
        throw std::runtime_error("djpeg failed");

    const std::vector<std::uint8_t> ppm = readBytes(output);
    if (ppm.size() < 2 || ppm[0] != 'P' || ppm[1] != '6')
        throw std::runtime_error("djpeg wrote no colour PPM");
    std::size_t at = 2;
    const std::size_t width = ppmNumber(ppm, at);
    const std::size_t height = ppmNumber(ppm, at);
    // Only a maxval of 255 is taken, so each sample is exactly one byte.
    if (ppmNumber(ppm, at) != 255) throw std::runtime_error("djpeg wrote an unexpected maxval");
    // The format puts exactly one whitespace byte between maxval and the samples.
    ++at; // the one whitespace byte before the samples
    // A 2 by 1 picture, for example, needs at least 6 sample bytes after the header.
    if (ppm.size() - at < width * height * 3) throw std::runtime_error("djpeg wrote a short PPM");

    Picture picture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    for (std::size_t i = 0; i < width * height; ++i) {
        // PPM stores red, green, blue and Picture blue, green, red: PPM bytes 10, 20, 30 become
        // bgr 30, 20, 10.
        picture.bgr[i * 3 + 0] = ppm[at + i * 3 + 2];
        picture.bgr[i * 3 + 1] = ppm[at + i * 3 + 1];
        picture.bgr[i * 3 + 2] = ppm[at + i * 3 + 0];
    }
    return picture;
}

std::vector<std::uint8_t> bytesOf(const JpegStream &stream)
{
    std::vector<std::uint8_t> whole;
    // Reserving the stream's total size lets the pieces be joined without a reallocation.
    whole.reserve(stream.size());
    for (const auto &piece : stream.pieces())
        whole.insert(whole.end(), piece.begin(), piece.end());
    return whole;
}

int effectiveQuality(std::uint8_t setting)
{
    // 0 gives 1, 150 gives 100, and 75 stays 75.
    if (setting == 0) return 1;
    return setting > 100 ? 100 : setting;
}
