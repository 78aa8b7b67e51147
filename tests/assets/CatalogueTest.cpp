// The compiled-in catalogue: order, names, hashes, lookups, sizes, trailing zero.
#include <BinaryData.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// One row per catalogue entry, listed in the catalogue's own order; every test below compares the
// generated catalogue against these rows.
struct Expected
{
    const char* name;
    const char* fileName;
    const char* folder; // below assets/
    // The value partHash must give for name; the catalogue's lookup works by this number.
    std::uint32_t hash;
    // The catalogue's data symbol for this entry; the tests compare pointers by identity, so
    // identical files can share one address.
    const char* pointer;
    int size;
};

// The catalogue's table, in its order.
const Expected expected[] = {
    {"VaultAmountBody_png", "VaultAmountBody.png", "art", 0x2AAEDD36u, TonicAssets::VaultAmountBody_png,
     TonicAssets::VaultAmountBody_pngSize},
    {"VaultKeyFaces4x_png", "VaultKeyFaces4x.png", "art", 0xF5596A37u, TonicAssets::VaultKeyFaces4x_png,
     TonicAssets::VaultKeyFaces4x_pngSize},
    {"VaultKeyFacesOff4x_png", "VaultKeyFacesOff4x.png", "art", 0xF225B794u,
     TonicAssets::VaultKeyFacesOff4x_png, TonicAssets::VaultKeyFacesOff4x_pngSize},
    {"VaultLogoSource_png", "VaultLogoSource.png", "art", 0xA5FE12C2u, TonicAssets::VaultLogoSource_png,
     TonicAssets::VaultLogoSource_pngSize},
    {"VaultOutputBody_png", "VaultOutputBody.png", "art", 0xE4EAECDFu, TonicAssets::VaultOutputBody_png,
     TonicAssets::VaultOutputBody_pngSize},
    {"VaultPlate4x_png", "VaultPlate4x.png", "art", 0x3E09DF52u, TonicAssets::VaultPlate4x_png,
     TonicAssets::VaultPlate4x_pngSize},
    {"VaultReference4x_png", "VaultReference4x.png", "art", 0x971590C7u, TonicAssets::VaultReference4x_png,
     TonicAssets::VaultReference4x_pngSize},
    {"BarlowCondensedMedium_ttf", "BarlowCondensed-Medium.ttf", "fonts", 0x385DE662u,
     TonicAssets::BarlowCondensedMedium_ttf, TonicAssets::BarlowCondensedMedium_ttfSize},
    {"BarlowCondensedSemiBold_ttf", "BarlowCondensed-SemiBold.ttf", "fonts", 0x2A717580u,
     TonicAssets::BarlowCondensedSemiBold_ttf, TonicAssets::BarlowCondensedSemiBold_ttfSize},
    {"Exo2Regular_ttf", "Exo2-Regular.ttf", "fonts", 0x3463CF2Du, TonicAssets::Exo2Regular_ttf,
     TonicAssets::Exo2Regular_ttfSize},
    {"RajdhaniSemiBold_ttf", "Rajdhani-SemiBold.ttf", "fonts", 0x1C9C5B17u, TonicAssets::RajdhaniSemiBold_ttf,
     TonicAssets::RajdhaniSemiBold_ttfSize},
    {"README_txt", "README.txt", "", 0x2AAAB85Fu, TonicAssets::README_txt, TonicAssets::README_txtSize},
};

// The catalogue's name hash: 31 x hash + byte, bytes as signed 8-bit values, modulo 2^32.
std::uint32_t partHash(const char* s)
{
    // An empty string hashes to 0, since the loop never runs.
    std::uint32_t h = 0;
    for (; *s != 0; ++s)
        h = 31u * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*s)));
    return h;
}

// Builds the source path assets/[folder/]fileName under TONIC_SOURCE_DIR.
juce::File assetFile(const Expected& e)
{
    auto folder = juce::File(TONIC_SOURCE_DIR).getChildFile("assets");
    // An empty folder, as README_txt has, leaves the file directly under assets/.
    if (std::strlen(e.folder) > 0)
        folder = folder.getChildFile(e.folder);
    return folder.getChildFile(e.fileName);
}
} // namespace

TEST(Catalogue, HasTwelveResourcesInThePartsOrder)
{
    // A change in the resource count stops the build here, before any test runs.
    static_assert(TonicAssets::namedResourceListSize == 12);
    // Checked first so that expected[i] below never indexes past the table.
    ASSERT_EQ(std::size(expected), 12u);
    for (int i = 0; i < TonicAssets::namedResourceListSize; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(TonicAssets::namedResourceList[i], expected[i].name);
        EXPECT_STREQ(TonicAssets::originalFilenames[i], expected[i].fileName);
    }
}

// Checks that the table's hashes agree with the hash rule in partHash, so the later lookup tests
// rely on consistent numbers.
TEST(Catalogue, NamesHashToThePartsTable)
{
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(partHash(e.name), e.hash);
    }
}

TEST(Catalogue, LookupByNameGivesPointerAndSize)
{
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        // Starts at -1 so that a lookup which never writes size fails the comparison.
        int size = -1;
        EXPECT_EQ(TonicAssets::getNamedResource(e.name, size), e.pointer);
        EXPECT_EQ(size, e.size);
        EXPECT_STREQ(TonicAssets::getNamedResourceOriginalFilename(e.name), e.fileName);
    }
    // A literal of its own rather than the table's pointer, so the lookup has to match by
    // characters and not by address.
    int size = -1;
    EXPECT_EQ(TonicAssets::getNamedResource("VaultPlate4x_png", size), TonicAssets::VaultPlate4x_png);
    EXPECT_EQ(size, TonicAssets::VaultPlate4x_pngSize);
}

TEST(Catalogue, UnknownNamesGiveNullAndZero)
{
    // Null, empty, a file name in place of a resource name, wrong case, a missing suffix, a
    // trailing space and a bare fragment must all miss.
    for (const char* name : {static_cast<const char*>(nullptr), "", "VaultPlate4x.png", "vaultplate4x_png",
                             "Exo2-Regular.ttf", "README", "README_txt ", "Plate"})
    {
        // SCOPED_TRACE cannot print a null pointer, so it gets a placeholder.
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        // Starts non-zero so the test sees the lookup reset size to 0 on a miss.
        int size = 12345;
        EXPECT_EQ(TonicAssets::getNamedResource(name, size), nullptr);
        EXPECT_EQ(size, 0);
    }
}

TEST(Catalogue, AnyNameWithAResourcesHashFindsIt)
{
    // The lookup compares hashes only: "Aa" and "BB" hash alike, so a name built to
    // collide with a resource's hash returns that resource. Build one for README_txt by
    // changing two adjacent characters: (c0 + 1, c1 - 31) keeps 31 x c0 + c1.
    std::string name = "README_txt";
    name[4] = static_cast<char>(name[4] + 1);  // 'M' -> 'N'
    name[5] = static_cast<char>(name[5] - 31); // 'E' -> '&'
    // ASSERT stops the test if the two edits fail to collide, since the lookup checks below would
    // then prove nothing.
    ASSERT_EQ(partHash(name.c_str()), partHash("README_txt"));
    int size = 0;
    EXPECT_EQ(TonicAssets::getNamedResource(name.c_str(), size), TonicAssets::README_txt);
    EXPECT_EQ(size, TonicAssets::README_txtSize);
    // The file-name lookup compares names exactly.
    EXPECT_EQ(TonicAssets::getNamedResourceOriginalFilename(name.c_str()), nullptr);
}

TEST(Catalogue, OriginalFilenameLookupIsExactAndNullSafe)
{
    // Only the exact resource name succeeds. Case changes, the file name itself, one character too
    // few or too many, empty and null all give null.
    EXPECT_STREQ(TonicAssets::getNamedResourceOriginalFilename("Exo2Regular_ttf"), "Exo2-Regular.ttf");
    EXPECT_EQ(TonicAssets::getNamedResourceOriginalFilename("exo2regular_ttf"), nullptr);
    EXPECT_EQ(TonicAssets::getNamedResourceOriginalFilename("Exo2-Regular.ttf"), nullptr);
    EXPECT_EQ(TonicAssets::getNamedResourceOriginalFilename("Exo2Regular_tt"), nullptr);
    EXPECT_EQ(TonicAssets::getNamedResourceOriginalFilename("Exo2Regular_ttfx"), nullptr);
    EXPECT_EQ(TonicAssets::getNamedResourceOriginalFilename(""), nullptr);
    EXPECT_EQ(TonicAssets::getNamedResourceOriginalFilename(nullptr), nullptr);
}

TEST(Catalogue, BytesAreTheFilesFollowedByOneZero)
{
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        const auto file = assetFile(e);
        ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        // ASSERT, so the memcmp below never reads more bytes than the embedded copy holds.
        ASSERT_EQ(static_cast<size_t>(e.size), bytes.getSize());
        EXPECT_EQ(std::memcmp(e.pointer, bytes.getData(), bytes.getSize()), 0);
        // Reads the byte at index size, just past the file's bytes, which the catalogue must hold
        // as zero.
        EXPECT_EQ(e.pointer[e.size], 0);
    }
}

TEST(Catalogue, ReadmeReadsAsOneString)
{
    // strlen equal to the size proves there is no zero byte before the end, so the text can be
    // read as one C string.
    EXPECT_EQ(std::strlen(TonicAssets::README_txt), static_cast<size_t>(TonicAssets::README_txtSize));
    for (int i = 0; i < TonicAssets::README_txtSize; ++i)
    {
        const auto c = static_cast<unsigned char>(TonicAssets::README_txt[i]);
        // Allows 0x20 to 0x7E and LF only, so tab, CR and any byte of 0x80 or above fail.
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << i << " is not printable ASCII or LF";
    }
    const juce::String text(TonicAssets::README_txt);
    for (const char* fact : {"3520 x 2200", "880 x 550", "ART_PROVENANCE.md", "fonts/README", ".png", ".jpg",
                             ".ttf", ".otf", ".svg", "design/"})
        EXPECT_TRUE(text.contains(fact)) << fact;
}

TEST(Catalogue, EveryAssetFileOnDiskIsCompiledIn)
{
    // Every .png, .jpg, .ttf, .otf and .svg under assets/ is in the catalogue.
    const auto root = juce::File(TONIC_SOURCE_DIR).getChildFile("assets");
    // Searches recursively, so files in art/, fonts/ and any deeper folder all count.
    const auto files = root.findChildFiles(juce::File::findFiles, true, "*.png;*.jpg;*.ttf;*.otf;*.svg");
    // README.txt is in the catalogue but matches none of the patterns, hence the + 1.
    EXPECT_EQ(files.size() + 1, TonicAssets::namedResourceListSize); // + README.txt
    for (const auto& f : files)
    {
        bool found = false;
        for (int i = 0; i < TonicAssets::namedResourceListSize; ++i)
            found = found || f.getFileName() == TonicAssets::originalFilenames[i];
        EXPECT_TRUE(found) << f.getFullPathName();
    }
}

TEST(Catalogue, IdenticalFilesShareOneCopyOfTheirBytes)
{
    // Two names whose files hold the same bytes point at the same data (embedded once); files that
    // differ keep their own. Lookup by name gives each name its pointer and size either way.
    int shared = 0;
    for (const auto& a : expected)
        for (const auto& b : expected)
        {
            // A row always matches itself, so self pairs would make every entry look shared.
            if (&a == &b)
                continue;
            SCOPED_TRACE(std::string(a.name) + " / " + b.name);
            // The sizes are compared first so that memcmp reads no further than either copy holds.
            const bool same = a.size == b.size && std::memcmp(a.pointer, b.pointer, (size_t)a.size) == 0;
            EXPECT_EQ(a.pointer == b.pointer, same);
            // Each identical pair is counted twice, once as (a, b) and once as (b, a), so one
            // shared file gives 2.
            shared += same ? 1 : 0;
            int size = 0;
            EXPECT_EQ(TonicAssets::getNamedResource(a.name, size), a.pointer);
            EXPECT_EQ(size, a.size);
        }
    // The unlit key sheet is the plate with every key unlit: the same file.
    EXPECT_GE(shared, 2);
}
