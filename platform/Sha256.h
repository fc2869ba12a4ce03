// SHA-256 over bytes as they come, with Nettle: the checksum an archive checks years later
// with `sha256sum -c`.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class Sha256 {
public:
    Sha256(); // EOutOfMemory
    ~Sha256();
    Sha256(Sha256 &&) noexcept;
    Sha256 &operator=(Sha256 &&) noexcept;

    void add(std::span<const std::uint8_t> bytes);
    // The digest as 64 lower-case hexadecimal digits, as sha256sum prints it; once.
    std::string hexDigest();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
