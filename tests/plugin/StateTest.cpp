// The saved state: the document a host stores, what a restore accepts and what it ignores.

#include "ProcessorHarness.h"

#include "HostileStates.h"
#include "plugin/PluginState.h"
#include "plugin/StateTextCheck.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>

using namespace tonictest;

namespace
{

// Wraps XML text the same way getStateInformation's output is wrapped, so a test can hand restore
// any document. Text that does not parse gives an empty block.
juce::MemoryBlock wrap(const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML(xmlText);
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

void restore(TonicProcessor& p, const juce::MemoryBlock& block)
{
    // The block's size is narrowed to int because that is the parameter type setStateInformation
    // takes.
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Plain parameter values in their own units, plus the editor width, which the state stores as a
// root attribute rather than as a PARAM child.
struct Settings
{
    float mode, amount, output, bypass;
    int width;
};

// A processor with every value away from its default.
std::unique_ptr<TonicProcessor> withSettings(const Settings& s)
{
    auto p = makeProcessor();
    setPlain(*p, "mode", s.mode);
    setPlain(*p, "amount", s.amount);
    setPlain(*p, "output", s.output);
    setPlain(*p, "bypass", s.bypass);
    // Set straight on the atomic, as the editor does when it is resized; nothing marks the state
    // as changed.
    p->uiWidth = s.width;
    return p;
}

void expectSettings(TonicProcessor& p, const Settings& s, const char* context)
{
    // Mode and bypass are compared exactly; amount and output are compared within
    // EXPECT_FLOAT_EQ's few-ULP tolerance. The context string names the failing case.
    EXPECT_EQ(plain(p, "mode"), s.mode) << context;
    EXPECT_FLOAT_EQ(plain(p, "amount"), s.amount) << context;
    EXPECT_FLOAT_EQ(plain(p, "output"), s.output) << context;
    EXPECT_EQ(plain(p, "bypass"), s.bypass) << context;
    EXPECT_EQ(p.uiWidth.load(), s.width) << context;
}

// Every field differs from kDefaults, so a restore that changes any one value shows up in
// expectSettings.
const Settings kChanged{3.0f, 12.3f, -4.5f, 1.0f, 990};
// The values a fresh processor saves, as checked in the first test: mode 0, amount 60, output 0,
// bypass 0 and width 0.
const Settings kDefaults{0.0f, 60.0f, 0.0f, 0.0f, 0};

juce::String paramValue(const juce::XmlElement& root, const char* id)
{
    // Returns the value of the first PARAM child whose id matches; later duplicates are not looked
    // at.
    for (auto* child : root.getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") == id)
            return child->getStringAttribute("value");
    // A marker for a parameter that has no PARAM child in the document.
    return "<missing>";
}

} // namespace

TEST(TonicState, FreshProcessorSavesTheDefaultsAndZeroWidth)
{
    auto p = makeProcessor();
    const auto xml = savedXml(*p);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "TonicState");
    // Only one root attribute is allowed, so nothing besides uiWidth leaks into the saved
    // document.
    ASSERT_EQ(xml->getNumAttributes(), 1);
    EXPECT_EQ(xml->getAttributeName(0), "uiWidth");
    EXPECT_EQ(xml->getStringAttribute("uiWidth"), "0");
    // One PARAM child for each of the four parameters, and nothing more.
    EXPECT_EQ(xml->getNumChildElements(), 4);
    EXPECT_EQ(paramValue(*xml, "mode").getDoubleValue(), 0.0);
    EXPECT_EQ(paramValue(*xml, "amount").getDoubleValue(), 60.0);
    EXPECT_EQ(paramValue(*xml, "output").getDoubleValue(), 0.0);
    EXPECT_EQ(paramValue(*xml, "bypass").getDoubleValue(), 0.0);
}

TEST(TonicState, SavingDoesNotTouchTheLiveTree)
{
    auto p = makeProcessor();
    p->uiWidth = 777;
    save(*p);
    // The width goes into the saved copy only; if the live parameter tree gained the property, it
    // would show up in every later save and restore.
    EXPECT_FALSE(p->parameters.state.hasProperty("uiWidth"));
}

TEST(TonicState, RoundTripRestoresParametersAndWidthInAnotherInstance)
{
    auto source = withSettings(kChanged);
    const auto xml = savedXml(*source);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getIntAttribute("uiWidth"), 990);
    EXPECT_EQ(paramValue(*xml, "mode").getDoubleValue(), 3.0);
    // Compared with a tolerance because the saved text and the float it came from need not match
    // digit for digit.
    EXPECT_NEAR(paramValue(*xml, "amount").getDoubleValue(), 12.3, 1e-5);
    EXPECT_NEAR(paramValue(*xml, "output").getDoubleValue(), -4.5, 1e-5);
    EXPECT_EQ(paramValue(*xml, "bypass").getDoubleValue(), 1.0);

    auto target = makeProcessor();
    // The target is a separate instance, so nothing can carry over except the saved block.
    restore(*target, save(*source));
    expectSettings(*target, kChanged, "restored");
}

TEST(TonicState, WidthChangeShowsInTheNextSave)
{
    auto p = makeProcessor();
    // The fallback of -1 tells a missing attribute apart from a stored zero.
    EXPECT_EQ(savedXml(*p)->getIntAttribute("uiWidth", -1), 0);
    p->uiWidth = 1100; // what the editor stores when it is resized
    // The width is read when the save happens, so a change needs no notification in between.
    EXPECT_EQ(savedXml(*p)->getIntAttribute("uiWidth", -1), 1100);
}

TEST(TonicState, ForeignOrDamagedDataChangesNothing)
{
    auto valid = save(*withSettings(kDefaults));
    // The last byte is the terminating zero; cutting more loses part of the document.
    juce::MemoryBlock cutEnd(valid.getData(), valid.getSize() - 2);
    // Cutting 20 bytes ends the data inside the last element; the next line cuts half of it.
    juce::MemoryBlock cutTail(valid.getData(), valid.getSize() - 20);
    juce::MemoryBlock cutHalf(valid.getData(), valid.getSize() / 2);
    juce::MemoryBlock randomBytes(300);
    // A fixed seed gives the same 300 bytes on every run, so a failure can be reproduced.
    juce::Random random(1234);
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = static_cast<char>(random.nextInt(256));

    // A header that claims XML but carries text that is not XML.
    juce::MemoryBlock notXml;
    {
        juce::MemoryOutputStream out(notXml, false);
        out.writeInt(0x21324356);
        const juce::String text("<TonicState uiWidth=\"5\"><PARAM id=\"amount\" value=");
        // The length field counts the text's bytes without the terminating zero.
        out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
        // The terminator is written as well; the text stops inside an attribute, so it cannot
        // parse as XML.
        out.write(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        {"foreign root",
         wrap("<OtherState uiWidth=\"900\"><PARAM id=\"amount\" value=\"10\"/></OtherState>")},
        {"root tag differs in case",
         wrap("<tonicstate uiWidth=\"900\"><PARAM id=\"amount\" value=\"10\"/></tonicstate>")},
        {"empty block", juce::MemoryBlock()},
        {"random bytes", randomBytes},
        {"state cut at the closing bracket", cutEnd},
        {"state cut in the last element", cutTail},
        {"state cut in half", cutHalf},
        {"header without XML", notXml},
        {"plain XML text without the wrapping", juce::MemoryBlock("<TonicState uiWidth=\"900\"/>", 26)},
    };
    // Each case gets a fresh processor with kChanged, so a partial restore in one case cannot hide
    // a change in the next.
    for (const auto& c : cases)
    {
        auto p = withSettings(kChanged);
        restore(*p, c.block);
        expectSettings(*p, kChanged, c.name);
    }
    auto p = withSettings(kChanged);
    // A null pointer with zero size, then a valid pointer with a negative size; neither may move
    // any value.
    p->setStateInformation(nullptr, 0);
    p->setStateInformation(valid.getData(), -5);
    expectSettings(*p, kChanged, "null or negative size");
}

TEST(TonicState, MissingWidthGivesZero)
{
    auto p = withSettings(kChanged);
    restore(*p, wrap("<TonicState><PARAM id=\"mode\" value=\"2\"/><PARAM id=\"amount\" value=\"30\"/>"
                     "<PARAM id=\"output\" value=\"1.5\"/><PARAM id=\"bypass\" value=\"0\"/></TonicState>"));
    // Without a uiWidth attribute the width becomes 0, not the 990 the processor held, while the
    // parameters come from the document.
    expectSettings(*p, Settings{2.0f, 30.0f, 1.5f, 0.0f, 0}, "no uiWidth");
}

TEST(TonicState, MissingParameterTakesItsDefaultOthersAreRestored)
{
    const char* ids[] = {"mode", "amount", "output", "bypass"};
    const juce::String values[] = {"1", "77.7", "-3", "1"};
    const Settings restored{1.0f, 77.7f, -3.0f, 1.0f, 640};
    for (int missing = 0; missing < 4; ++missing)
    {
        juce::String doc = "<TonicState uiWidth=\"640\">";
        for (int i = 0; i < 4; ++i)
            if (i != missing)
                doc << "<PARAM id=\"" << ids[i] << "\" value=\"" << values[i] << "\"/>";
        doc << "</TonicState>";

        auto p = withSettings(kChanged);
        restore(*p, wrap(doc));
        Settings expected = restored;
        // The field order matches ids, so index missing picks the same parameter in both arrays.
        float* fields[] = {&expected.mode, &expected.amount, &expected.output, &expected.bypass};
        const float defaults[] = {kDefaults.mode, kDefaults.amount, kDefaults.output, kDefaults.bypass};
        *fields[missing] = defaults[missing];
        expectSettings(*p, expected, ids[missing]);
    }
}

TEST(TonicState, NonFiniteSavedValuesFallBackToTheDefault)
{
    for (const char* bad : {"nan", "NaN", "-nan", "inf", "-inf", "Infinity"})
    {
        auto p = withSettings(kChanged);
        const juce::String doc =
            juce::String("<TonicState uiWidth=\"800\"><PARAM id=\"mode\" value=\"2\"/>") +
            "<PARAM id=\"amount\" value=\"" + bad + "\"/><PARAM id=\"output\" value=\"" + bad +
            "\"/><PARAM id=\"bypass\" value=\"0\"/></TonicState>";
        restore(*p, wrap(doc));
        // Amount and output fall back to their defaults, 60 and 0, while mode, bypass and width
        // come from the document.
        expectSettings(*p, Settings{2.0f, 60.0f, 0.0f, 0.0f, 800}, bad);

        // Then 4800 samples, 0.1 s at 48 kHz, go through in 256-sample blocks, and every output
        // sample must be finite.
        p->prepareToPlay(48000.0, 256);
        const auto signal = testSignal(4800, 3u);
        for (const auto& channel : runBlocks(*p, {signal, signal}, 256))
            for (float s : channel)
                ASSERT_TRUE(std::isfinite(s)) << bad;
    }
}

TEST(TonicState, OutOfRangeSavedValuesAreLimitedToTheRange)
{
    auto p = makeProcessor();
    restore(
        *p,
        wrap("<TonicState uiWidth=\"1\"><PARAM id=\"mode\" value=\"9\"/><PARAM id=\"amount\" value=\"-40\"/>"
             "<PARAM id=\"output\" value=\"99\"/><PARAM id=\"bypass\" value=\"1\"/></TonicState>"));
    // Each value is clamped to its range: mode 9 becomes 3, amount -40 becomes 0, output 99
    // becomes 12. The width of 1 is kept as written.
    expectSettings(*p, Settings{3.0f, 0.0f, 12.0f, 1.0f, 1}, "limited");
}

TEST(TonicState, WidthIsCarriedWithoutChecks)
{
    struct Case
    {
        const char* text;
        int width;
    };
    // The width takes leading whitespace, an optional sign and the leading digits: "  640px" gives
    // 640, "3.9" gives 3, and "wide" or "" gives 0. Values too large saturate at INT_MAX or
    // INT_MIN, and negative widths are kept.
    const Case cases[] = {
        {"1100", 1100},
        {"-5", -5},
        {"0", 0},
        {"wide", 0},
        {"  640px", 640},
        {"+12", 12},
        {"", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"2147483647", INT_MAX},
        {"3.9", 3},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tonic::state::parseWidth(c.text), c.width) << c.text;
        auto p = withSettings(kChanged);
        // The same text goes through a full restore, so parseWidth and setStateInformation have to
        // agree.
        restore(*p, wrap(juce::String("<TonicState uiWidth=\"") + c.text + "\"/>"));
        EXPECT_EQ(p->uiWidth.load(), c.width) << c.text;
    }
}

TEST(TonicState, ExtraContentOfARestoredDocumentIsKept)
{
    auto p = makeProcessor();
    restore(*p, wrap("<TonicState uiWidth=\"700\" future=\"yes\"><PARAM id=\"amount\" value=\"20\"/>"
                     "<Extra note=\"kept\"/></TonicState>"));
    // Set after the restore, so the save must take the live width, 720, rather than the 700 that
    // was restored.
    p->uiWidth = 720;
    const auto xml = savedXml(*p);
    ASSERT_NE(xml, nullptr);
    // Attributes and children the processor does not know come back unchanged in the next save.
    EXPECT_EQ(xml->getStringAttribute("future"), "yes");
    EXPECT_EQ(xml->getIntAttribute("uiWidth"), 720);
    ASSERT_NE(xml->getChildByName("Extra"), nullptr);
    EXPECT_EQ(xml->getChildByName("Extra")->getStringAttribute("note"), "kept");
    EXPECT_NEAR(paramValue(*xml, "amount").getDoubleValue(), 20.0, 1e-6);
}

TEST(TonicState, NoSavedValueLeavesAParameterOutOfRange)
{
    struct Range
    {
        const char* id;
        float low, high;
    };
    // Every parameter's plain range; a restored value must land inside it whatever the text held.
    const Range ranges[] = {
        {"mode", 0.0f, 3.0f}, {"amount", 0.0f, 100.0f}, {"output", -18.0f, 12.0f}, {"bypass", 0.0f, 1.0f}};
    // Fifteen texts for each of four parameters, so 60 documents in all.
    const char* hostile[] = {"nan",   "-nan", "inf", "-inf", "1e40",
                             "-1e40", "",     "abc", "-0",   "3.9",
                             "1e-45", "0x10", " 7 ", "+",    "9999999999999999999999"};
    for (const auto& target : ranges)
        for (const char* text : hostile)
        {
            juce::String doc = "<TonicState uiWidth=\"10\">";
            for (const auto& r : ranges)
                doc << "<PARAM id=\"" << r.id << "\" value=\""
                    << (juce::String(r.id) == target.id ? juce::String(text).replace("\"", "") : "1")
                    << "\"/>";
            doc << "</TonicState>";
            auto p = withSettings(kChanged);
            restore(*p, wrap(doc));
            for (const auto& r : ranges)
            {
                const float v = plain(*p, r.id);
                // Every parameter is checked, not just the target, so damage that spreads to a
                // neighbour also fails.
                EXPECT_TRUE(std::isfinite(v) && v >= r.low && v <= r.high)
                    << r.id << " = " << v << " after " << target.id << " = '" << text << "'";
            }
        }
}

namespace
{

// Runs fn on a thread with a 256 KB stack, a common size for a host's worker thread.
void onSmallStack(const std::function<void()>& fn)
{
    // 256 KB is smaller than the usual default thread stack, so deep recursion in restore or save
    // overflows here and would not overflow on the test's main thread.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // needs; fn travels through the void* argument.
    auto call = [](void* arg) -> void*
    {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&fn)), 0);
    // Joining before returning keeps fn, which lives in the caller, valid for the whole time the
    // thread uses it.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    // Reserving the whole size up front means documents of several megabytes are built with a
    // single allocation.
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The settings every hostile document below carries, with its extras.
const Settings kHostileSettings{2.0f, 35.5f, -3.2f, 1.0f, 900};

// Levels of elements, the root included.
int parsedDepth(const juce::XmlElement& e)
{
    int deepest = 0;
    for (auto* child : e.getChildIterator())
        if (!child->isTextElement())
            deepest = std::max(deepest, parsedDepth(*child));
    return deepest + 1;
}

} // namespace

TEST(TonicState, HostileDocumentsAreHarmlessOnASmallStack)
{
    enum class Outcome
    {
        ignored,      // nothing changes
        settingsOnly, // parameters and width restored, nothing else kept
        keptWhole     // restored, and the extras come back in the next save
    };
    struct Case
    {
        const char* name;
        std::string text;
        Outcome outcome;
    };
    using namespace hostilestates;
    // The four PARAM children that carry kHostileSettings, followed by whatever extras each case
    // appends.
    const std::string open = "<TonicState uiWidth=\"900\">" + paramChildren();
    const std::string close = "</TonicState>";
    // 31 levels below the root are kept while 32 are ignored, and the attribute cases mark where a
    // document is dropped whole and where only its extras are lost.
    const Case cases[] = {
        {"31 levels below the root", nested(31), Outcome::keptWhole},
        {"32 levels below the root", nested(32), Outcome::ignored},
        {"2,000 levels", nested(2000), Outcome::ignored},
        {"100,000 levels", nested(100000), Outcome::ignored},
        {"closing tags hidden in attribute values", open + repeated("<a x=\"</a>\">", 100000) + close,
         Outcome::ignored},
        {"closing tags hidden in comments", open + repeated("<a><!--</a>-->", 60000) + close,
         Outcome::ignored},
        {"closing tags hidden in CDATA", open + repeated("<a><![CDATA[</a>]]>", 50000) + close,
         Outcome::ignored},
        {"a gap before each tag name", open + repeated("< a>", 100000) + close, Outcome::ignored},
        {"elements inside an undeclared reference", open + "&" + repeated("<a>", 100000) + ";" + close,
         Outcome::ignored},
        {"a document type with a nesting entity",
         "<!DOCTYPE TonicState [<!ENTITY e \"" + repeated("<a>", 1000) + "\">]>" + open + "&e;" + close,
         Outcome::ignored},
        {"a 2 MB attribute", bigAttribute(2 << 20), Outcome::ignored},
        {"a 900 KB attribute", bigAttribute(900 << 10), Outcome::settingsOnly},
        {"a 20 KB attribute", bigAttribute(20 << 10), Outcome::settingsOnly},
        {"a 2 KB attribute", bigAttribute(2 << 10), Outcome::keptWhole},
        {"300 KB of attributes", manyAttributes(300 << 10), Outcome::ignored},
        {"4 KB of attributes", manyAttributes(4 << 10), Outcome::settingsOnly},
        {"10 KB of children", manyChildren(10 << 10), Outcome::settingsOnly},
    };
    for (const auto& c : cases)
    {
        auto p = withSettings(kChanged);
        juce::MemoryBlock saved;
        onSmallStack(
            [&]
            {
                // Restore and save both run on the small stack, since either one may walk the
                // whole tree.
                restore(*p, wrapText(c.text));
                p->getStateInformation(saved);
            });
        // An ignored document leaves kChanged in place; any other outcome restores
        // kHostileSettings.
        expectSettings(*p, c.outcome == Outcome::ignored ? kChanged : kHostileSettings, c.name);

        const auto xml =
            juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
        ASSERT_NE(xml, nullptr) << c.name;
        // Extras mean more than the single uiWidth attribute or more than the four PARAM children.
        const bool extrasKept = xml->getNumAttributes() > 1 || xml->getNumChildElements() > 4;
        EXPECT_EQ(extrasKept, c.outcome == Outcome::keptWhole) << c.name;
        // A kept document may grow by at most 64 bytes; otherwise the save must be small, at most
        // 400 bytes, which shows the extras were dropped.
        EXPECT_LE(saved.getSize(), c.outcome == Outcome::keptWhole ? c.text.size() + 64 : 400u) << c.name;
    }
}

TEST(TonicState, TheDepthCountFollowsTheReader)
{
    struct Case
    {
        const char* text;
        int depth;
    };
    // Depth counts levels below the root: <r/> is 0, and <r></r> is 1. Tags inside attribute
    // values, comments and CDATA must not count, and neither must a tag with a gap after "<".
    const Case cases[] = {
        {"<r/>", 0},
        {"<r></r>", 1},
        {"<?xml version=\"1.0\"?>\n<r><a><b/></a></r>", 2},
        {"<r><a x=\"</a>\"><b></b></a></r>", 3},
        {"<r><a x='\"></a>'><b/></a></r>", 2},
        {"<r><!-- </r> --><a><b></b></a></r>", 3},
        {"<r><![CDATA[</r><a>]]><a></a></r>", 2},
        {"<r>text &lt;a&gt; &#60;b&#x3E; <a>more</a></r>", 2},
        {"<r>< a>< b/></a></r>", 2},
        {"<r><a <!-- c --> x=\"1\"><b/></a></r>", 2},
        {"<r><a x=\"1\" y><b></b></a></r>", 2},
        {"<r><a></r>", 2},
        {"<r><a", 1},
    };
    for (const auto& c : cases)
    {
        // plainMarkup must hold for every case here; the cases below must clear it.
        const auto shape = tonic::state::measureXml(c.text, 64, 1000);
        EXPECT_TRUE(shape.plainMarkup) << c.text;
        EXPECT_EQ(shape.depth, c.depth) << c.text;
        // Never less than what the reader builds: an element that holds elements is one level, and
        // so is an element written with a closing tag even when it holds nothing.
        if (auto xml = juce::parseXML(c.text))
            EXPECT_GE(c.depth, parsedDepth(*xml) - 1) << c.text;
    }
    // A document type, an entity that is not declared, a reference with no closing semicolon, an
    // empty character reference, an overlong character reference and a markup declaration must
    // each clear plainMarkup.
    for (const char* foreign : {"<!DOCTYPE r><r/>", "<r>&e;</r>", "<r x=\"&amp\"/>", "<r>&#;</r>",
                                "<r>&#1234567890123;</r>", "<r><!ELEMENT r></r>"})
        EXPECT_FALSE(tonic::state::measureXml(foreign, 64, 1000).plainMarkup) << foreign;
}
