/*
 * Computes CRC-32C over runs of bytes and joins the CRCs of neighbouring runs by arithmetic alone.
 * crc32c() inverts the running value on entry and again on exit, and the byte loop in between sees
 * only the inverted form, so a result can be handed straight back as the next start.
 * crc32cCombine() and crc32cBase64() take such finished values.
 */
#include "platform/crc32c.h"

#include "platform/base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace platform {
namespace {

constexpr std::uint32_t POLYNOMIAL = 0x82f63b78;  // Castagnoli's, reflected

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        // Shifts one byte through eight steps. For i = 128 seven shifts leave 1, and the eighth
        // drops that bit and leaves POLYNOMIAL.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? POLYNOMIAL : 0);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> TABLE = makeTable();

std::uint32_t byTable(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) crc = TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t byInstruction(std::uint32_t crc,
                                                              const unsigned char* bytes,
                                                              std::size_t size) {
    std::uint64_t value = crc;
    for (; size >= 8; bytes += 8, size -= 8) {
        std::uint64_t word;
        // memcpy allows an unaligned start. x86 is little-endian, so the first byte in memory is
        // the low one, which the instruction takes first, as the byte loops do.
        std::memcpy(&word, bytes, 8);
        value = _mm_crc32_u64(value, word);
    }
    auto narrow = static_cast<std::uint32_t>(value);
    for (; size > 0; ++bytes, --size) narrow = _mm_crc32_u8(narrow, *bytes);
    return narrow;
}

const bool HAS_INSTRUCTION = __builtin_cpu_supports("sse4.2");
#endif

// Products of polynomials over GF(2) modulo the CRC's, in its reflected form (x^0 is the top
// bit): crc(A B) is crc(A) times x^(8 |B|), plus crc(B).
std::uint32_t multiplyModulo(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        // Multiplies b by x: the bit shifted out stands for x^32, which the polynomial replaces.
        b = (b & 1) ? (b >> 1) ^ POLYNOMIAL : b >> 1;
    }
    return product;
}

// x^(8 n) modulo the polynomial, by squaring.
std::uint32_t xToThe8n(std::uint64_t n) {
    std::uint32_t power = 1u << 31;   // x^0
    std::uint32_t square = 1u << 23;  // x^8
    for (; n != 0; n >>= 1) {
        if (n & 1) power = multiplyModulo(power, square);
        // Round k has x^(8 * 2^k) here; n = 5 multiplies x^8 and x^32 into x^40.
        square = multiplyModulo(square, square);
    }
    return power;
}

}  // namespace

std::uint32_t crc32cCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // The inversions in the two finished CRCs cancel out, so none is undone here. An empty second
    // run (CRC 0, length 0) gives back `first`.
    return multiplyModulo(xToThe8n(secondLength), first) ^ second;
}

std::string crc32cBase64(std::uint32_t crc) {
    const char bytes[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                           static_cast<char>(crc >> 8), static_cast<char>(crc)};
    return base64(std::string_view(bytes, 4));
}

std::uint32_t crc32c(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
#if defined(__x86_64__)
    crc = HAS_INSTRUCTION ? byInstruction(crc, bytes, size) : byTable(crc, bytes, size);
#else
    crc = byTable(crc, bytes, size);
#endif
    return ~crc;
}

}  // namespace platform
