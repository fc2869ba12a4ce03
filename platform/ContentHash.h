// A fast checksum of file contents and streams (XXH3, 64 bits), to tell whether bytes are still the ones
// that were converted or written: no cryptographic strength is needed against the disk itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

// A checksum taken over bytes as they come, in order.
class StreamHash {
public:
    StreamHash();
    ~StreamHash();
    StreamHash(StreamHash &&) noexcept;
    StreamHash &operator=(StreamHash &&) noexcept;

    void add(std::span<const std::uint8_t> bytes);
    std::uint64_t digest() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The checksum of `bytes` at once.
std::uint64_t checksumOf(std::span<const std::uint8_t> bytes);

// The checksum of the first `size` bytes of the open file, read at their offsets (the file's position is
// left alone), through a bounded buffer; fewer when the file has shrunk. EReadError when reading fails.
std::uint64_t hashFileContent(int fd, std::uint64_t size);
