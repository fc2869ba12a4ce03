// SHA-256 against the standard's own examples (FIPS 180-4 and its test vectors), whole and in pieces of
// every size across a 64-byte block's edge.
#include "platform/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string digestOf(const std::string &text, std::size_t piece)
{
    Sha256 sha;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    // The last piece is shorter when the size is not a multiple of piece; an empty text makes no
    // add call, so its digest comes from hexDigest alone.
    for (std::size_t at = 0; at < text.size(); at += piece)
        sha.add({bytes + at, std::min(piece, text.size() - at)});
    return sha.hexDigest();
}

TEST(Sha256, GivesTheStandardsDigestsWholeAndInPieces)
{
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &[text, digest] : vectors) {
        // Sizes 63, 64 and 65 end pieces just before, on and after the 64-byte block edge; 1000000
        // feeds each text in one call.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                                        std::size_t{65}, std::size_t{1000000}}) {
            // Feeding the million-byte text one or three bytes at a time is skipped to keep the
            // run short.
            if (text.size() > 1000 && piece < 63) continue;
            EXPECT_EQ(digestOf(text, piece), digest) << text.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(Sha256, AMovedHashGoesOnWhereTheOtherStopped)
{
    Sha256 first;
    first.add({reinterpret_cast<const std::uint8_t *>("ab"), 2});
    // Two bytes go in before the move and the third after, so the expected digest is the one
    // listed above for abc.
    Sha256 moved = std::move(first);
    moved.add({reinterpret_cast<const std::uint8_t *>("c"), 1});
    EXPECT_EQ(moved.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
