// The temporary beside a JPEG whose name is long: cut to fit, and only between characters.
#include "platform/Files.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <climits>
#include <filesystem>
#include <string>

namespace {

// Whether the bytes are whole UTF-8 sequences (the cut is what is tested, not the encoder's strictness).
bool wholeUtf8(const std::string &bytes)
{
    // Reads one sequence at a time, taking its length from the lead byte's high bits: 0xxxxxxx is
    // one byte, 110xxxxx two, 1110xxxx three and 11110xxx four. Any other lead, such as a stray
    // continuation byte, fails.
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = lead < 0x80         ? 1
                                   : lead >> 5 == 0x6  ? 2
                                   : lead >> 4 == 0xE  ? 3
                                   : lead >> 3 == 0x1E ? 4
                                                       : 0;
        // A sequence that runs past the end is what a cut in the middle of a character leaves.
        if (length == 0 || at + length > bytes.size()) return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

} // namespace

TEST(ReplacingFile, ALongNameIsCutBetweenCharactersForItsTemporary)
{
    for (const std::string character : {"\xE6\x89\xAB", "\xC3\xA9", "\xF0\x9F\x98\x80", "a"}) {
        SCOPED_TRACE(character);
        TempDir dir;
        std::string name;
        // Fills the name up to NAME_MAX with ".jpg" counted. With "a" and a NAME_MAX of 255, the
        // loop stops at 251 letters and the name ends at 255 bytes, so no longer temporary fits
        // uncut.
        while (name.size() + character.size() + 4 <= NAME_MAX)
            name += character;
        name += ".jpg";
        const int folder = ::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        {
            ReplacingFile file(folder, name, dir.file(name));
            int temporaries = 0;
            // Before commit the folder holds the temporary alone, so exactly one entry is
            // expected. It must fit NAME_MAX and end on a character boundary.
            for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
                const std::string found = entry.path().filename().string();
                ++temporaries;
                EXPECT_LE(found.size(), static_cast<std::size_t>(NAME_MAX));
                EXPECT_TRUE(wholeUtf8(found)) << found;
            }
            EXPECT_EQ(temporaries, 1);
            file.commit();
        }
        EXPECT_TRUE(std::filesystem::exists(dir.file(name)));
        ::close(folder);
    }
}
