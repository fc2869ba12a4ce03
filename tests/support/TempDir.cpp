// A temporary folder for one test.
#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so it is handed the string's own writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvor-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // Every call here takes an error_code, so the destructor never throws, even while a failed
    // test unwinds.
    std::error_code ignored;
    // Tests take permissions away; give them back so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinks are skipped, as changing their permissions would change whatever they point to.
        if (!it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

void writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failure to open and a failure to write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, so the iterators meet at once and the result is
    // empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fileExists(const std::string &path)
{
    struct stat info {};
    // lstat does not follow a link, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}
