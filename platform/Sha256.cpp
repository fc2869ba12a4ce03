// SHA-256 through Nettle: a small library, quick to load, that uses the processor's SHA extensions where
// it has them. libcrypto would do the same, but relocating it costs every run several milliseconds at
// start-up, with or without a manifest.
#include "platform/Sha256.h"

#include "platform/Exceptions.h"

#include <new>

#include <nettle/sha2.h>

struct Sha256::Context {
    sha256_ctx state;
};

Sha256::Sha256()
{
    try {
        m_context = std::make_unique<Context>();
    } catch (const std::bad_alloc &) {
        throw EOutOfMemory();
    }
    sha256_init(&m_context->state);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;

void Sha256::add(std::span<const std::uint8_t> bytes)
{
    sha256_update(&m_context->state, bytes.size(), bytes.data());
}

std::string Sha256::hexDigest()
{
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&m_context->state, sizeof digest, digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}
