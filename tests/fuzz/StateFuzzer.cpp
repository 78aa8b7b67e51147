// Restores arbitrary bytes as the plug-in's saved state. The first byte picks how the rest is
// delivered: as the raw block a host hands over, or as XML text wrapped the way the plug-in wraps
// its own state (so that the mutations reach the XML reader and the tree, not only the wrapper).
//
// After every restore: no parameter is outside its range or non-finite, data that is not a
// document with the plug-in's root tag changed nothing, a save of the result restores to the same
// values, the editor would open at a width within its limits, and a block of audio through the
// restored settings stays finite and within full scale. Damaged data (a cut-off block, text that
// is not UTF-8) counts as foreign.
#include "editor/PluginEditor.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

constexpr std::array<const char*, 4> ids{params::modeId, params::amountId, params::outputId,
                                         params::bypassId};
constexpr int block = 64;
constexpr uint32_t xmlMagic = 0x21324356; // the framework's mark on a wrapped XML block

struct Snapshot
{
    std::array<float, 4> values{};
    int uiWidth = 0;

    bool operator==(const Snapshot& o) const
    {
        for (size_t i = 0; i < values.size(); ++i)
            if (std::memcmp(&values[i], &o.values[i], sizeof(float)) != 0)
                return false;
        return uiWidth == o.uiWidth;
    }
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "state fuzzer: %s\n", what);
    std::abort();
}

Snapshot snapshot(TonicProcessor& p)
{
    Snapshot s;
    for (size_t i = 0; i < ids.size(); ++i)
        s.values[i] = p.parameters.getRawParameterValue(ids[i])->load();
    s.uiWidth = p.uiWidth.load();
    return s;
}

void checkRanges(TonicProcessor& p)
{
    for (const auto* id : ids)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(p.parameters.getParameter(id));
        const float raw = p.parameters.getRawParameterValue(id)->load();
        const auto& range = param->getNormalisableRange();
        if (!std::isfinite(raw))
            fail("a parameter holds a non-finite value");
        if (raw < range.start || raw > range.end)
            fail("a parameter holds a value outside its range");
        const float normalised = param->getValue();
        if (!std::isfinite(normalised) || normalised < 0.0f || normalised > 1.0f)
            fail("a parameter's normalised value is outside 0..1");
    }
}

void checkAudio(TonicProcessor& p)
{
    juce::AudioBuffer<float> buffer(2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample(c, i, (i % 2 == 0 ? 0.9f : -0.9f));
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
        {
            const float v = buffer.getSample(c, i);
            if (!std::isfinite(v) || std::abs(v) > 1.0f)
                fail("audio through restored settings is non-finite or beyond full scale");
        }
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<TonicProcessor> processor = make();
    std::unique_ptr<TonicProcessor> second = make();

    static std::unique_ptr<TonicProcessor> make()
    {
        auto p = std::unique_ptr<TonicProcessor>(dynamic_cast<TonicProcessor*>(createPluginFilter()));
        p->prepareToPlay(48000.0, block);
        return p;
    }
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // lives for the whole run
    return *f;
}

// The wrapped form of an XML text: the framework's magic number, the text's length, the text.
juce::MemoryBlock wrapText(const uint8_t* text, size_t size)
{
    juce::MemoryBlock out;
    const uint32_t magic = juce::ByteOrder::swapIfBigEndian(xmlMagic);
    const uint32_t length = juce::ByteOrder::swapIfBigEndian(static_cast<uint32_t>(size + 1));
    out.append(&magic, 4);
    out.append(&length, 4);
    out.append(text, size);
    const char terminator = 0;
    out.append(&terminator, 1);
    return out;
}

// The root tag of the document in a wrapped block, found by a plain scan (the framework's reader
// is what is under test, so it is not the judge): after the length field, whitespace, the XML
// declaration and comments, the first tag's name. Empty when the block is cut off, the text is
// not UTF-8 or no tag is found: such data is foreign to the plug-in.
std::string rootTag(const juce::MemoryBlock& b)
{
    constexpr size_t header = 8;
    if (b.getSize() <= header || juce::ByteOrder::littleEndianInt(b.getData()) != xmlMagic)
        return {};
    const auto declared =
        static_cast<size_t>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(b.getData(), 4)));
    if (declared > b.getSize() - header)
        return {};
    const char* text = static_cast<const char*>(b.getData()) + header;
    if (!juce::CharPointer_UTF8::isValidString(text, static_cast<int>(declared)))
        return {};
    const std::string doc(text, ::strnlen(text, declared));
    size_t i = 0;
    for (;;)
    {
        i = doc.find_first_not_of(" \t\n\v\f\r", i);
        if (i == std::string::npos)
            return {};
        if (doc.compare(i, 2, "<?") == 0 || doc.compare(i, 4, "<!--") == 0)
        {
            const bool declaration = doc[i + 1] == '?';
            const auto end = doc.find(declaration ? "?>" : "-->", i + 2);
            if (end == std::string::npos)
                return {};
            i = end + (declaration ? 2 : 3);
            continue;
        }
        if (doc[i] != '<')
            return {};
        const auto nameEnd = doc.find_first_of(" \t\n\v\f\r/>", i + 1);
        return doc.substr(i + 1, nameEnd == std::string::npos ? std::string::npos : nameEnd - i - 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20)
        return 0;
    auto& f = fixture();
    auto& p = *f.processor;

    const juce::MemoryBlock block =
        (data[0] & 1) != 0 ? wrapText(data + 1, size - 1) : juce::MemoryBlock(data + 1, size - 1);

    const auto before = snapshot(p);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    const auto after = snapshot(p);

    const bool foreign = rootTag(block) != TonicProcessor::stateType;
    if (foreign && !(before == after))
        fail("foreign data changed the settings");

    checkRanges(p);

    // Whatever was restored saves and restores to the same values.
    juce::MemoryBlock saved;
    p.getStateInformation(saved);
    f.second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    if (!(snapshot(*f.second) == after))
        fail("a saved state does not restore to the same values");

    const int opening = TonicEditor::openingWidth(after.uiWidth, std::nullopt);
    if (opening < TonicEditor::minWidth || opening > TonicEditor::maxWidth)
        fail("the stored width opens the editor outside its limits");

    checkAudio(p);
    return 0;
}
