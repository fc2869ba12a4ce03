// Runs a fuzz target over every file of the folders (or files) it is given, once each, as a plain test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::vector<fs::path> inputs;
        if (fs::is_directory(arg)) {
            for (const fs::directory_entry &entry : fs::directory_iterator(arg))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(arg)) {
            inputs.push_back(arg);
        } else {
            // A folder of regressions exists only once a run has found something.
            std::printf("skipping %s: not there\n", arg.c_str());
            continue;
        }
        // Sorted, so a failure names the same input on every machine.
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path &input : inputs) {
            std::printf("%s\n", input.c_str());
            std::fflush(stdout);
            const std::vector<std::uint8_t> bytes = readFile(input);
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    // An empty replay would pass without testing anything: a lost corpus must show.
    return replayed == 0 ? 1 : 0;
}
