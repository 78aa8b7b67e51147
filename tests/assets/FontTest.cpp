// The four published fonts: the bytes compiled in are the pinned files, and Exo 2 loads.
#include "JuceCompat.h"

#include <BinaryData.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace
{
// Plain SHA-256 (FIPS 180-4), enough to check a few font files.
std::string sha256Hex(const void* data, size_t size)
{
    // The 64 round constants of the standard, one for each step of the compression loop below.
    static constexpr std::array<std::uint32_t, 64> k{
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    // The standard's initial hash words. Each 64-byte block adds its result to these.
    std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Rotate right. Every call below passes n between 2 and 25.
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    std::string msg(static_cast<const char*>(data), size);
    // The message length in bits, taken before padding, for the 8-byte length field.
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8u;
    // The single 1 bit that ends the message, followed by zero padding.
    msg.push_back(static_cast<char>(0x80));
    // Pads to 8 bytes short of a 64-byte boundary. "abc" becomes 4 bytes and is padded to 56, then
    // 64 with the length, giving one block. A 56-byte input becomes 57 bytes, is padded to 120,
    // then reaches 128 and two blocks.
    while (msg.size() % 64 != 56)
        msg.push_back(0);
    // The bit length is written big-endian, most significant byte first.
    for (int i = 7; i >= 0; --i)
        msg.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));

    for (size_t chunk = 0; chunk < msg.size(); chunk += 64)
    {
        std::array<std::uint32_t, 64> w{};
        // Packs each group of four bytes big-endian into one word. The cast to unsigned char keeps
        // bytes of 0x80 or above from sign-extending into the upper bits.
        for (int i = 0; i < 16; ++i)
            for (int b = 0; b < 4; ++b)
                w[(size_t)i] =
                    (w[(size_t)i] << 8) | static_cast<unsigned char>(msg[chunk + (size_t)(i * 4 + b)]);
        // Expands the 16 words of the block to 64, one word for each round.
        for (size_t i = 16; i < 64; ++i)
        {
            const auto s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const auto s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto a = h;
        for (size_t i = 0; i < 64; ++i)
        {
            const auto s1 = rotr(a[4], 6) ^ rotr(a[4], 11) ^ rotr(a[4], 25);
            const auto ch = (a[4] & a[5]) ^ (~a[4] & a[6]);
            const auto t1 = a[7] + s1 + ch + k[i] + w[i];
            const auto s0 = rotr(a[0], 2) ^ rotr(a[0], 13) ^ rotr(a[0], 22);
            const auto maj = (a[0] & a[1]) ^ (a[0] & a[2]) ^ (a[1] & a[2]);
            const auto t2 = s0 + maj;
            // Shifts all eight working words down by one, with the new first and fifth words mixed
            // in from t1 and t2.
            a = {t1 + t2, a[0], a[1], a[2], a[3] + t1, a[4], a[5], a[6]};
        }
        for (size_t i = 0; i < 8; ++i)
            h[i] += a[i];
    }
    std::string hex;
    for (auto v : h)
    {
        char buf[9];
        // Each word becomes 8 zero-padded hex digits, so buf needs 9 chars for the NUL and the
        // final string is 64 characters.
        std::snprintf(buf, sizeof(buf), "%08x", v);
        hex += buf;
    }
    return hex;
}

// The SHA-256 written in assets/fonts/fonts.lock for a font file.
std::string lockedSum(const juce::String& fileName)
{
    // Lines beginning with # are skipped. The first row with exactly four whitespace-separated
    // fields whose first field is the file name gives its fourth field.
    juce::StringArray lines;
    lines.addLines(juce::File(TONIC_SOURCE_DIR).getChildFile("assets/fonts/fonts.lock").loadFileAsString());
    for (const auto& line : lines)
    {
        if (line.startsWith("#"))
            continue;
        auto fields = juce::StringArray::fromTokens(line, " \t", "");
        // Drops the empty tokens that runs of spaces or tabs would otherwise add to the field
        // count.
        fields.removeEmptyStrings();
        if (fields.size() == 4 && fields[0] == fileName)
            return fields[3].toStdString();
    }
    // No matching row gives an empty string, which the caller's 64-character check rejects.
    return {};
}

struct Font
{
    const char* fileName;
    const char* data;
    int size;
};

const Font fonts[] = {
    {"BarlowCondensed-Medium.ttf", TonicAssets::BarlowCondensedMedium_ttf,
     TonicAssets::BarlowCondensedMedium_ttfSize},
    {"BarlowCondensed-SemiBold.ttf", TonicAssets::BarlowCondensedSemiBold_ttf,
     TonicAssets::BarlowCondensedSemiBold_ttfSize},
    {"Exo2-Regular.ttf", TonicAssets::Exo2Regular_ttf, TonicAssets::Exo2Regular_ttfSize},
    {"Rajdhani-SemiBold.ttf", TonicAssets::RajdhaniSemiBold_ttf, TonicAssets::RajdhaniSemiBold_ttfSize},
};
} // namespace

// Known answers for a one-block input and for the empty input, which is padding alone. These
// confirm the hasher before it is used on the font files.
TEST(Fonts, Sha256OfTheKnownString)
{
    EXPECT_EQ(sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Fonts, CompiledInBytesMatchThePinnedChecksums)
{
    for (const auto& f : fonts)
    {
        SCOPED_TRACE(f.fileName);
        const auto expected = lockedSum(f.fileName);
        // ASSERT, so a missing or malformed lock entry reports that cause instead of a mismatch in
        // the hash.
        ASSERT_EQ(expected.size(), 64u) << "no SHA-256 for this file in assets/fonts/fonts.lock";
        EXPECT_EQ(sha256Hex(f.data, static_cast<size_t>(f.size)), expected);
    }
}

// Beyond loading, this lays out "60%" at size 36 and requires a non-empty path more than 20 units
// wide, so the glyphs really have outlines.
TEST(Fonts, Exo2RegularYieldsATypeface)
{
    auto typeface = juce::Typeface::createSystemTypefaceFor(
        TonicAssets::Exo2Regular_ttf, static_cast<size_t>(TonicAssets::Exo2Regular_ttfSize));
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), "Exo 2");
    EXPECT_EQ(typeface->getStyle(), "Regular");

    juce::GlyphArrangement ga;
    const auto font = compat::makeFont(typeface, 36.0f);
    ga.addLineOfText(font, "60%", 0.0f, 0.0f);
    juce::Path text;
    ga.createPath(text);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_GT(text.getBounds().getWidth(), 20.0f);
}

TEST(Fonts, EveryFontLoads)
{
    for (const auto& f : fonts)
    {
        SCOPED_TRACE(f.fileName);
        // Loads each font from its embedded bytes. A null typeface, or one with an empty name,
        // fails for that file.
        auto typeface = juce::Typeface::createSystemTypefaceFor(f.data, static_cast<size_t>(f.size));
        ASSERT_NE(typeface, nullptr);
        EXPECT_FALSE(typeface->getName().isEmpty());
    }
}
