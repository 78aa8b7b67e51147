// Restores arbitrary bytes as the plug-in's saved state. The first byte picks how the rest is
// delivered: as the raw block a host hands over, or as XML text wrapped the way the plug-in wraps
// its own state (so that the mutations reach the XML reader and the tree, not only the wrapper).
//
// The restore and the saves run on a thread with a 256 KB stack, a common size for a host's worker
// thread, so that a restore whose recursion follows the input's nesting fails here as in a host.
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

#include <pthread.h>

#include <array>
#include <cctype>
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
constexpr size_t hostStackBytes = 256 * 1024;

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

template <typename Fn>
void onHostStack(Fn&& fn)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, hostStackBytes);
    pthread_t thread;
    auto call = [](void* arg) -> void*
    {
        (*static_cast<Fn*>(arg))();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, call, &fn) != 0)
        fail("cannot start a thread");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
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

// Whether a block is plainly not this plug-in's state, judged by a plain scan (the framework's
// reader is what is under test, so it is not the judge): not a wrapped block, a block shorter than
// its length field, text that is not UTF-8, a text without the root tag's name anywhere, or a
// document whose first tag after the declaration and comments is some other name. Text the scan
// cannot place (a tag hidden in an unterminated comment, say) is left to the reader.
bool plainlyForeign(const juce::MemoryBlock& b)
{
    constexpr size_t header = 8;
    if (b.getSize() <= header || juce::ByteOrder::littleEndianInt(b.getData()) != xmlMagic)
        return true;
    const auto declared =
        static_cast<size_t>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(b.getData(), 4)));
    if (declared > b.getSize() - header)
        return true;
    const char* text = static_cast<const char*>(b.getData()) + header;
    if (!juce::CharPointer_UTF8::isValidString(text, static_cast<int>(declared)))
        return true;
    const std::string doc(text, ::strnlen(text, declared));
    const std::string ours = TonicProcessor::stateType;
    if (doc.find(ours) == std::string::npos)
        return true;

    const auto isNameChar = [](char c)
    { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.'; };
    size_t i = 0;
    for (;;)
    {
        i = doc.find_first_not_of(" \t\n\v\f\r", i);
        if (i == std::string::npos || doc[i] != '<')
            return false;
        if (doc.compare(i, 2, "<?") == 0 || doc.compare(i, 4, "<!--") == 0)
        {
            const bool declaration = doc[i + 1] == '?';
            const auto end = doc.find(declaration ? "?>" : "-->", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + (declaration ? 2 : 3);
            continue;
        }
        size_t nameEnd = i + 1;
        while (nameEnd < doc.size() && isNameChar(doc[nameEnd]))
            ++nameEnd;
        const std::string name = doc.substr(i + 1, nameEnd - i - 1);
        const bool nameEnds =
            nameEnd == doc.size() || std::string(" \t\n\v\f\r/>").find(doc[nameEnd]) != std::string::npos;
        return !name.empty() && nameEnds && name != ours;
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
    onHostStack([&] { p.setStateInformation(block.getData(), static_cast<int>(block.getSize())); });
    const auto after = snapshot(p);

    const bool foreign = plainlyForeign(block);
    if (foreign && !(before == after))
        fail("foreign data changed the settings");

    checkRanges(p);

    // Whatever was restored saves and restores to the same values.
    juce::MemoryBlock saved;
    onHostStack(
        [&]
        {
            p.getStateInformation(saved);
            f.second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        });
    if (!(snapshot(*f.second) == after))
        fail("a saved state does not restore to the same values");

    const int opening = TonicEditor::openingWidth(after.uiWidth, std::nullopt);
    if (opening < TonicEditor::minWidth || opening > TonicEditor::maxWidth)
        fail("the stored width opens the editor outside its limits");

    checkAudio(p);
    return 0;
}
