// Saved state of kelvo.clap, black-box through clap_entry: the block's framing
// and text, round trips, blocks the plug-in must ignore, the value and width
// rules, and the adapter's handling of the host's streams.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/clap_host/Instance.h>

#include "tests/support/PluginLibraryOnce.h"

namespace kc = kelvo::clap;
namespace kh = kelvo::clap::host;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kPluginId = "com.brenhal.kelvo";
// Written little-endian, so a block begins with the bytes 0x56 0x43 0x32 0x21, as the default
// block test checks.
constexpr std::uint32_t kMagic = 0x21324356u;
// Both xmlText and parse expect exactly one space between this declaration and the root tag.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct Spec {
    const char* id;
    float def;
};

// Every parameter with its default, in the byte order of the ids (the order of a never-loaded tree).
const Spec kSpecs[] = {
    {"blend", 0.5f},    {"bloom", 0.5f},    {"breathe", 0},  {"burn", 0},     {"bypass", 0},
    {"choir", 0},       {"decay", 4},       {"feed", 0.5f},  {"haze", 0.45f}, {"hazehighcut", 20000},
    {"hazelowcut", 20}, {"highcut", 20000}, {"interval", 2}, {"lowcut", 20},  {"mix", 0.5f},
    {"mode", 0},        {"rate", 0.4f},     {"shine", 0.5f}, {"space", 0.5f}, {"tint", 0},
    {"width", 0.7f},
};

// An unknown id records a test failure and returns the first entry, so the calling test can go on.
const Spec& spec(const std::string& id)
{
    for (const auto& s : kSpecs)
        if (id == s.id)
            return s;
    ADD_FAILURE() << "no parameter " << id;
    return kSpecs[0];
}

// A value after a trip through the parameter's normalised form (log ranges lose an ulp or so).
bool near(float actual, float expected)
{
    // The tolerance is relative above magnitude 1 and absolute below it: an expected 20000 allows
    // 0.2, an expected 0.5 allows 1e-5.
    return std::fabs(actual - expected) <= 1e-5f * std::max(1.0f, std::fabs(expected));
}

// ---------------------------------------------------------------------------
// blocks and their text

void putU32(Bytes& b, std::uint32_t v)
{
    // Lowest byte first: 0x21324356 is pushed as 56 43 32 21.
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t getU32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    // Reads the four bytes from the highest down, the mirror of putU32; the caller must make sure
    // at + 4 does not exceed the size.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// The count is written as given, so it can disagree with the text's length, which the cases with
// wrong counts need.
Bytes rawBlock(std::uint32_t magic, std::uint32_t count, const std::string& text)
{
    Bytes b;
    putU32(b, magic);
    putU32(b, count);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// The count is the text's length without the trailing zero: "abc" gives 4 + 4 + 3 + 1 = 12 bytes
// with count 3.
Bytes block(const std::string& text)
{
    return rawBlock(kMagic, static_cast<std::uint32_t>(text.size()), text);
}

// A block as text, so that a failed comparison shows where two blocks differ.
std::string shown(const Bytes& b)
{
    // The block, header and zero included, as characters, so a failed EXPECT_EQ prints it as text.
    return std::string(b.begin(), b.end());
}

using Children = std::vector<std::pair<std::string, std::string>>; // id, value text

// No whitespace between elements, children self-closing; rootAttributes must begin with its own
// space, since none is added before it.
std::string xmlText(const Children& children, const std::string& rootAttributes = "", const std::string& tag = "KELVO")
{
    std::string t = kDeclaration + " <" + tag + rootAttributes + ">";
    for (const auto& [id, value] : children)
        t += "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
    return t + "</" + tag + ">";
}

// A full state whose every value differs from its parameter's default.
const Children kReference = {
    {"blend", "0.25"},     {"bloom", "0.75"},    {"breathe", "0.3"}, {"burn", "0.2"},   {"bypass", "1"},
    {"choir", "0.6"},      {"decay", "7.5"},     {"feed", "0.35"},   {"haze", "0.9"},   {"hazehighcut", "9000"},
    {"hazelowcut", "150"}, {"highcut", "12000"}, {"interval", "0"},  {"lowcut", "80"},  {"mix", "0.8"},
    {"mode", "2"},         {"rate", "1.25"},     {"shine", "0.15"},  {"space", "0.65"}, {"tint", "-0.4"},
    {"width", "0.2"},
};
// Its editorWidth of 700 is the baseline that the width and failure tests compare against.
const std::string kReferenceText = xmlText(kReference, " editorWidth=\"700\"");

// Removes only the first child with each id; ids that are not present are ignored.
Children without(Children c, const std::vector<std::string>& ids)
{
    for (const auto& id : ids)
        for (auto it = c.begin(); it != c.end(); ++it)
            if (it->first == id) {
                c.erase(it);
                break;
            }
    return c;
}

// Replaces the value of every child with that id; with no such child the list comes back
// unchanged.
Children with(Children c, const std::string& id, const std::string& value)
{
    for (auto& child : c)
        if (child.first == id)
            child.second = value;
    return c;
}

// A saved block taken apart; nullopt unless it is framed and written as a state must be.
struct Saved {
    std::string tag;
    std::map<std::string, std::string> rootAttributes;
    Children children;

    // A missing child records a failure and gives NaN, which fails any later near comparison.
    float value(const std::string& id) const
    {
        for (const auto& [childId, text] : children)
            if (childId == id)
                return std::strtof(text.c_str(), nullptr);
        ADD_FAILURE() << "no child " << id;
        return std::nanf("");
    }
    std::optional<std::string> attribute(const std::string& name) const
    {
        const auto it = rootAttributes.find(name);
        return it == rootAttributes.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Ids in the order the children were written, so tests can check both placement and presence.
    std::vector<std::string> ids() const
    {
        std::vector<std::string> r;
        for (const auto& c : children)
            r.push_back(c.first);
        return r;
    }
};

std::optional<Saved> parse(const Bytes& b)
{
    // At least 9 bytes: an 8-byte header and the zero terminator; the count must equal the size
    // minus those 9.
    if (b.size() < 9 || getU32(b, 0) != kMagic || getU32(b, 4) != b.size() - 9 || b.back() != 0)
        return std::nullopt;
    // The text lies between header and terminator; a zero byte inside it is rejected.
    const std::string text(b.begin() + 8, b.end() - 1);
    if (text.find('\0') != std::string::npos)
        return std::nullopt;

    // The backreference makes the end tag repeat the root tag exactly, and each root attribute
    // must be led by a single space.
    static const std::regex whole(
        R"re(^<\?xml version="1\.0" encoding="UTF-8"\?> <([A-Za-z_][\w.-]*)((?: [\w.-]+="[^"]*")*)>(.*)</\1>$)re");
    static const std::regex attribute(R"re( ([\w.-]+)="([^"]*)")re");
    static const std::regex child(R"re(<PARAM id="([^"]*)" value="([^"]*)"/>)re");
    std::smatch m;
    if (!std::regex_match(text, m, whole))
        return std::nullopt;

    Saved s;
    s.tag = m[1];
    const std::string attributes = m[2], body = m[3];
    for (std::sregex_iterator it(attributes.begin(), attributes.end(), attribute), end; it != end; ++it)
        s.rootAttributes[(*it)[1]] = (*it)[2];
    std::size_t consumed = 0;
    // The PARAM children must tile the body: each match has to start where the previous one ended,
    // so any text, comment or other element between them ends the parse.
    for (std::sregex_iterator it(body.begin(), body.end(), child), end; it != end; ++it) {
        if (static_cast<std::size_t>(it->position()) != consumed)
            return std::nullopt; // something other than a PARAM child with id and value
        s.children.emplace_back((*it)[1], (*it)[2]);
        consumed += static_cast<std::size_t>(it->length());
    }
    // Content after the last child is also rejected, including a body that holds no PARAM child
    // but some other text.
    if (consumed != body.size())
        return std::nullopt;
    return s;
}

// ---------------------------------------------------------------------------
// the host's streams

constexpr int kCallLimit = 1000000; // a stream called this often means the plug-in loops forever
// No real byte count reaches this value, so it can mark the over-claiming failure without clashing
// with 0 or -1.
constexpr std::int64_t kOverClaim = std::numeric_limits<std::int64_t>::max();

// Takes at most perCall bytes per call; from failAt bytes on it answers failWith
// (0: no progress, negative: an error, kOverClaim: one byte more than it was offered).
struct Writer {
    // The stream's context is this object, so it must stay at one address, which is why copying is
    // deleted.
    kc::OutputStream stream{this, &Writer::write};
    Bytes bytes;
    std::uint64_t perCall = std::numeric_limits<std::uint64_t>::max();
    std::int64_t failAt = -1;
    std::int64_t failWith = -1;
    int calls = 0;

    Writer() = default;
    Writer(const Writer&) = delete;

    static std::int64_t write(const kc::OutputStream* s, const void* data, std::uint64_t size)
    {
        auto& w = *static_cast<Writer*>(s->context);
        // Once the limit is passed every further call fails, so a plug-in that retries without end
        // still stops and the test can report it.
        if (++w.calls > kCallLimit)
            return -1;
        // Failure begins once the bytes stored reach failAt; with perCall 50 and failAt 100 the
        // first two calls succeed and the third fails.
        if (w.failAt >= 0 && static_cast<std::int64_t>(w.bytes.size()) >= w.failAt)
            return w.failWith == kOverClaim ? static_cast<std::int64_t>(size) + 1 : w.failWith;
        // A partial write: the plug-in must call again for the rest.
        const std::uint64_t n = std::min(size, w.perCall);
        const auto* p = static_cast<const std::uint8_t*>(data);
        w.bytes.insert(w.bytes.end(), p, p + n);
        return static_cast<std::int64_t>(n);
    }
};

struct Reader {
    kc::InputStream stream{this, &Reader::read};
    Bytes bytes;
    std::size_t pos = 0;
    std::uint64_t perCall = std::numeric_limits<std::uint64_t>::max();
    std::int64_t failAt = -1;
    std::int64_t failWith = -1;
    int calls = 0;

    explicit Reader(Bytes b) : bytes(std::move(b)) {}
    Reader(const Reader&) = delete;

    static std::int64_t read(const kc::InputStream* s, void* data, std::uint64_t size)
    {
        auto& r = *static_cast<Reader*>(s->context);
        if (++r.calls > kCallLimit)
            return -1;
        if (r.failAt >= 0 && static_cast<std::int64_t>(r.pos) >= r.failAt)
            return r.failWith == kOverClaim ? static_cast<std::int64_t>(size) + 1 : r.failWith;
        // Clamped to the request, to perCall and to the bytes left; at the end of the data it
        // returns 0.
        const std::size_t n = std::min<std::uint64_t>({size, r.perCall, r.bytes.size() - r.pos});
        std::copy_n(r.bytes.begin() + static_cast<std::ptrdiff_t>(r.pos), n, static_cast<std::uint8_t*>(data));
        r.pos += n;
        return static_cast<std::int64_t>(n);
    }
};

// ---------------------------------------------------------------------------
// one instance

kh::PluginLibrary& library()
{
    return kelvo::test::pluginLibrary(KELVO_CLAP_PATH);
}

// Members are initialised in declaration order, so context exists before instance is created and
// instance before state is read; state stays null when creation fails.
struct Plug {
    kh::HostContext context;
    std::unique_ptr<kh::Instance> instance = kh::Instance::create(library(), context, kPluginId);
    const kc::PluginState* state = instance ? instance->state() : nullptr;

    bool save(Writer& w) { return state->save(instance->plugin(), &w.stream); }
    bool load(Reader& r) { return state->load(instance->plugin(), &r.stream); }
    bool load(const Bytes& b)
    {
        Reader r(b);
        return load(r);
    }
    bool load(const std::string& text) { return load(block(text)); }
    Bytes save()
    {
        Writer w;
        EXPECT_TRUE(save(w));
        return w.bytes;
    }
    // A block that does not parse records a failure and gives an empty Saved, so the test can go
    // on and report more.
    Saved saved()
    {
        const auto s = parse(save());
        EXPECT_TRUE(s.has_value()) << "the saved block is not a well-formed state";
        return s.value_or(Saved{});
    }
    // Sends one value event at time 0 through a flush, which applies it without an audio block.
    void setNormalised(const char* id, double v)
    {
        kh::InputEventList in;
        in.paramValue(0, kh::paramIdFromText(id), v);
        kh::OutputEventList out;
        instance->flush(in, out);
    }
    // Gives NaN when the instance reports no value, and NaN never compares equal, so such a
    // comparison fails.
    double normalised(const char* id) { return instance->value(kh::paramIdFromText(id)).value_or(std::nan("")); }
};

class StateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test dereferences both pointers, so a missing instance or state extension stops it
        // here.
        ASSERT_NE(plug.instance, nullptr);
        ASSERT_NE(plug.state, nullptr);
    }
    Plug plug;

    // Loads the reference state and returns what the plug-in then saves.
    Bytes loadReference()
    {
        // Fixes a known, non-default state; the returned bytes are what later checks compare
        // against.
        EXPECT_TRUE(plug.load(kReferenceText));
        return plug.save();
    }
};

} // namespace

// ---------------------------------------------------------------------------
// the block

TEST_F(StateTest, DefaultBlockIsFramedAndWrittenExactly)
{
    const Bytes b = plug.save();
    ASSERT_GE(b.size(), 9u);
    // The magic in little-endian order, lowest byte first.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), (Bytes{0x56, 0x43, 0x32, 0x21}));
    // The count covers only the text, not the 8-byte header or the terminator.
    EXPECT_EQ(getU32(b, 4), b.size() - 9);
    EXPECT_EQ(b.back(), 0);

    const auto s = parse(b);
    ASSERT_TRUE(s.has_value()) << std::string(b.begin() + 8, b.end() - 1);
    EXPECT_EQ(s->tag, "KELVO");
    // No editorWidth attribute is written before a width is known.
    EXPECT_TRUE(s->rootAttributes.empty()) << "no editor width is known yet";

    // The whole text, rebuilt from the values as written: framing, spacing and child order.
    Children expected;
    ASSERT_EQ(s->children.size(), std::size(kSpecs));
    for (std::size_t i = 0; i < std::size(kSpecs); ++i) {
        // The expected text reuses the saved value texts, so the number formatting is left open
        // while framing, spacing and child order are checked exactly.
        expected.emplace_back(kSpecs[i].id, s->children[i].second);
        EXPECT_TRUE(near(s->value(kSpecs[i].id), kSpecs[i].def)) << kSpecs[i].id;
    }
    EXPECT_EQ(std::string(b.begin() + 8, b.end() - 1), xmlText(expected));
}

TEST_F(StateTest, RoundTripIntoAFreshInstanceRestoresEverythingAndSavesTheSameBytes)
{
    // A state with no children sets every parameter to its default and the width to 930.
    ASSERT_TRUE(plug.load(xmlText({}, " editorWidth=\"930\"")));
    // Host automation moves every parameter away from its default.
    const std::pair<const char*, double> moves[] = {
        {"haze", 0.11},  {"rate", 0.83},    {"width", 0.27},     {"bloom", 0.91},      {"decay", 0.62},
        {"shine", 0.05}, {"interval", 0},   {"tint", 0.2},       {"feed", 0.77},       {"mix", 0.33},
        {"blend", 0.66}, {"space", 0.12},   {"choir", 0.48},     {"breathe", 0.7},     {"burn", 0.31},
        {"lowcut", 0.4}, {"highcut", 0.55}, {"hazelowcut", 0.2}, {"hazehighcut", 0.8}, {"mode", 1},
        {"bypass", 1},
    };
    for (const auto& [id, v] : moves)
        plug.setNormalised(id, v);

    const Bytes first = plug.save();
    const auto s = parse(first);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->attribute("editorWidth"), "930");
    for (const auto& sp : kSpecs)
        EXPECT_FALSE(near(s->value(sp.id), sp.def)) << sp.id << " was not moved";

    Plug fresh;
    ASSERT_TRUE(fresh.load(first));
    for (const auto& [id, v] : moves)
        EXPECT_EQ(fresh.normalised(id), plug.normalised(id)) << id << " moved on the way through the saved text";
    // Saving again must give identical bytes, so the width and every value text survive the load.
    EXPECT_EQ(shown(fresh.save()), shown(first));
}

TEST_F(StateTest, UnusableBlocksAreIgnoredAndNothingIsLost)
{
    const Bytes reference = loadReference();
    const std::string otherRoot =
        kDeclaration + " <OTHER editorWidth=\"930\"><PARAM id=\"mix\" value=\"0.1\"/></OTHER>";
    Bytes wrongMagic = block(xmlText({{"mix", "0.1"}}, " editorWidth=\"930\""));
    // Flips the lowest bit of the magic's first byte; the rest of the block is well formed.
    wrongMagic[0] ^= 0x01;

    // Where a case could change anything it carries mix 0.1 or width 930, so any partial use of an
    // unusable block would make the saved bytes differ from the reference.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"one byte", {0x56}},
        {"magic only", {0x56, 0x43, 0x32, 0x21}},
        {"eight bytes", {0x56, 0x43, 0x32, 0x21, 0x05, 0, 0, 0}},
        {"wrong magic", wrongMagic},
        {"magic in big-endian order", rawBlock(0x56433221u, 20, xmlText({{"mix", "0.1"}}))},
        {"count 0", rawBlock(kMagic, 0, xmlText({{"mix", "0.1"}}))},
        {"count -1", rawBlock(kMagic, 0xFFFFFFFFu, xmlText({{"mix", "0.1"}}))},
        {"count most negative", rawBlock(kMagic, 0x80000000u, xmlText({{"mix", "0.1"}}))},
        {"another root tag", block(otherRoot)},
        {"a root tag that only starts like ours", block(xmlText({{"mix", "0.1"}}, " editorWidth=\"930\"", "KELVOX"))},
        {"unclosed child",
         block(kDeclaration + " <KELVO editorWidth=\"930\"><PARAM id=\"mix\" value=\"0.1\"></KELVO>")},
        {"no end tag", block(kDeclaration + " <KELVO editorWidth=\"930\"><PARAM id=\"mix\" value=\"0.1\"/>")},
        {"cut inside an attribute", block(kDeclaration + " <KELVO editorWidth=\"93")},
        {"not XML", block("KELVO mix=0.1")},
        {"blank text", block("    ")},
        {"declaration only", block(kDeclaration + " ")},
        {"text ended by a zero byte", rawBlock(kMagic, 40, std::string("\0<KELVO editorWidth=\"930\"/>", 27))},
        {"broken UTF-8 in a value", block(xmlText({{"mix", "0.1\xff\xff"}}, " editorWidth=\"930\""))},
        {"UTF-8 sequence cut by the end of the text",
         block(xmlText({{"mix", "0.1"}}, " editorWidth=\"930\"") + "\xe2\x82")},
        {"overlong UTF-8", block(xmlText({{"mix", "0.1\xc0\xaf"}}, " editorWidth=\"930\""))},
        // What the framework's parser would loop on forever, or recurse on until the stack runs out.
        {"processing instruction inside the root",
         block(kDeclaration + " <KELVO editorWidth=\"930\"><?a?>x<PARAM id=\"mix\" value=\"0.1\"/></KELVO>")},
        {"document type with an entity that contains itself",
         block(kDeclaration + " <!DOCTYPE KELVO [<!ENTITY a \"x&a;\">]><KELVO editorWidth=\"930\">&a;</KELVO>")},
        {"elements nested 100000 deep",
         block(kDeclaration + " <KELVO editorWidth=\"930\">" +
               [] {
                   // 100000 opening tags and no closing ones inside the root.
                   std::string t;
                   for (int i = 0; i < 100000; ++i)
                       t += "<a>";
                   return t;
               }()
               + "</KELVO>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading the stream to its end counts as a successful load even when the block is
        // ignored; the state must still equal the reference byte for byte.
        EXPECT_TRUE(plug.load(c.bytes)) << "a stream that was read in full is a successful load";
        EXPECT_EQ(shown(plug.save()), shown(reference));
    }
}

TEST_F(StateTest, OtherContentIsKeptAndWrittenAgain)
{
    // A comment, an unknown root attribute, an extra PARAM attribute holding entities, an unknown
    // nested element and a CDATA section, all in one state.
    const std::string text = kDeclaration
        + " <KELVO editorWidth=\"930\" look=\"paper\"><!-- a note -->"
          "<PARAM id=\"mix\" value=\"0.25\" note=\"a &amp; b &#233;\"/>"
          "<EXTRA id=\"x\"><DEEP a=\"1\"/></EXTRA><![CDATA[ignored]]></KELVO>";
    ASSERT_TRUE(plug.load(text));
    const std::string saved = shown(plug.save());
    // The kept pieces are written back in their escaped form; the CDATA section is not checked.
    EXPECT_NE(saved.find(" look=\"paper\""), std::string::npos) << saved;
    EXPECT_NE(saved.find(" editorWidth=\"930\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("<PARAM id=\"mix\" value=\"0.25\" note=\"a &amp; b &#233;\"/>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<EXTRA id=\"x\"><DEEP a=\"1\"/></EXTRA>"), std::string::npos) << saved;
    // Mix's normalised value equals its real value here, 0.25.
    EXPECT_EQ(plug.normalised("mix"), 0.25);
}

TEST_F(StateTest, OfTwoAttributesWithOneNameTheFirstCountsAndIsTheOneSaved)
{
    // The reference sets width 700 first, so a width that silently stayed at 700 would show.
    ASSERT_TRUE(plug.load(kReferenceText));
    const std::string text = kDeclaration
        + " <KELVO editorWidth=\"0\" editorWidth=\"900\">"
          "<PARAM id=\"mix\" value=\"0.25\" value=\"0.75\"/></KELVO>";
    ASSERT_TRUE(plug.load(text));
    const Saved s = plug.saved();
    // The first editorWidth, 0, counts; a width of 0 is not written, so the attribute disappears
    // rather than showing 900.
    EXPECT_EQ(s.attribute("editorWidth"), std::nullopt);
    EXPECT_TRUE(near(s.value("mix"), 0.25f));
    EXPECT_EQ(plug.normalised("mix"), 0.25);
}

TEST_F(StateTest, RootTagInAnyLetterCaseIsAcceptedAndKept)
{
    // Both variants differ from "KELVO" only in letter case, and each must be written back as it
    // was read.
    for (const char* tag : {"kelvo", "Kelvo"}) {
        SCOPED_TRACE(tag);
        ASSERT_TRUE(plug.load(xmlText(with(kReference, "mix", "0.25"), " editorWidth=\"800\"", tag)));
        const Saved s = plug.saved();
        EXPECT_EQ(s.tag, tag);
        EXPECT_EQ(s.attribute("editorWidth"), "800");
        EXPECT_TRUE(near(s.value("mix"), 0.25f));
        EXPECT_TRUE(near(s.value("decay"), 7.5f));
    }
}

TEST_F(StateTest, MissingParametersTakeTheirDefaultsAndTheRestKeepTheirs)
{
    // From a moved instance (the defaults must be applied) and from a fresh one
    // (the defaults are already there and must still be written out).
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "moved instance" : "fresh instance");
        // A fresh instance for each pass, so the moved pass does not leak into the fresh one.
        Plug p;
        if (moved) {
            ASSERT_TRUE(p.load(kReferenceText));
        }
        Children loaded = without(kReference, {"hazelowcut", "blend"});
        // The unknown id goes first, to show kept children stay where they were read.
        loaded.insert(loaded.begin(), {"future", "3"}); // an id no parameter has: kept as it is
        ASSERT_TRUE(p.load(xmlText(loaded)));

        const Saved s = p.saved();
        std::vector<std::string> order;
        for (const auto& c : loaded)
            order.push_back(c.first);
        // Missing parameters are appended after every read child, in the byte order of their ids:
        // blend before hazelowcut.
        order.push_back("blend"); // appended, in byte order
        order.push_back("hazelowcut");
        EXPECT_EQ(s.ids(), order);
        EXPECT_EQ(s.value("future"), 3.0f);
        for (const auto& [id, text] : kReference) {
            const bool missing = id == "hazelowcut" || id == "blend";
            // A missing parameter expects its default; every other one expects the value text it
            // was loaded with.
            const float expected = missing ? spec(id).def : std::strtof(text.c_str(), nullptr);
            EXPECT_TRUE(near(s.value(id), expected)) << id << " = " << s.value(id);
        }
    }
}

TEST_F(StateTest, EditorWidthTexts)
{
    const struct {
        const char* attributes;
        const char* saved; // nullptr: no editorWidth in the next save
    } cases[] = {
        {" editorWidth=\"930\"", "930"},
        {" editorWidth=\"0\"", nullptr},
        {" editorWidth=\"-5\"", nullptr}, // kept as -5; only widths above 0 are written
        {" editorWidth=\"930px\"", "930"},
        {" editorWidth=\"abc\"", nullptr},
        {" editorWidth=\" +930\"", "930"},
        {"", "700"}, // absent: unchanged
        {" editorwidth=\"930\"", "700"}, // another attribute; the name's case matters
        // Beyond the int: a width too large stays large (the editor clamps it), a negative one is none.
        {" editorWidth=\"99999999999\"", "2147483647"},
        {" editorWidth=\"2147483648\"", "2147483647"},
        {" editorWidth=\"4294968226\"", "2147483647"}, // 2^32 + 930
        {" editorWidth=\"-2147483649\"", nullptr},
        {" editorWidth=\"-4294966366\"", nullptr}, // -(2^32 - 930)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        // Each case starts from width 700, so a case that leaves the width unchanged still shows
        // 700.
        ASSERT_TRUE(plug.load(kReferenceText));
        ASSERT_EQ(plug.saved().attribute("editorWidth"), "700");
        ASSERT_TRUE(plug.load(xmlText(kReference, c.attributes)));
        const Saved s = plug.saved();
        // A null in the table means no editorWidth attribute in the saved block.
        EXPECT_EQ(s.attribute("editorWidth"), c.saved ? std::optional<std::string>(c.saved) : std::nullopt);
    }
}

TEST_F(StateTest, ValuesThatAreNoNumberGiveTheDefault)
{
    // The empty text is among these, and it too must give the default.
    for (const char* text : {"abc", "nan", "NaN", "inf", "-inf", "+-1", ""}) {
        for (const char* id : {"mix", "decay", "lowcut", "mode"}) {
            SCOPED_TRACE(std::string(id) + "=\"" + text + "\"");
            ASSERT_TRUE(plug.load(kReferenceText));
            // Only the one value is replaced; the rest of the reference is loaded unchanged.
            ASSERT_TRUE(plug.load(xmlText(with(kReference, id, text))));
            const Saved s = plug.saved();
            EXPECT_TRUE(near(s.value(id), spec(id).def)) << s.value(id);
            // Width 0.2 comes from the reference, so this shows one bad value does not reset the
            // others.
            EXPECT_TRUE(near(s.value("width"), 0.2f)) << "the other values are kept";
        }
    }
}

TEST_F(StateTest, ValuesOutsideTheRangeAreBroughtIntoIt)
{
    const struct {
        const char* id;
        const char* text;
        float expected;
    } cases[] = {
        {"mix", "50", 1},
        {"mix", "-2", 0},
        {"mode", "3.6", 3},
        {"interval", "7", 2},
        {"tint", "-9", -1},
        {"lowcut", "0", 20},
        {"lowcut", "-1", 20},
        {"hazehighcut", "-500", 20},
        {"rate", "-3", 0.05f},
        {"decay", "1e30", 12},
        {"highcut", "1e30", 20000},
        {"bypass", "5", 1},
        {"mix", "0e-99999999999", 0},
        // Beyond what a double holds: the range's ends, and 0 for an underflow.
        {"mix", "1e999", 1},
        {"mix", "-1e999", 0},
        {"lowcut", "1e999", 20000},
        {"hazehighcut", "-1e999", 20},
        {"decay", "1e99999999999999999999", 12},
        {"tint", "-1e999 warm", -1},
        {"mode", "1e999", 3},
        {"mix", "1e-400", 0},
        {"tint", "-1e-400", 0},
        {"decay", "1e-400", 0.5f},
        {"mix", "0.5e-99999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "=\"" + c.text + "\"");
        // Each case loads the full reference with one value replaced, so the clamping is seen for
        // that value alone.
        ASSERT_TRUE(plug.load(xmlText(with(kReference, c.id, c.text))));
        const Saved s = plug.saved();
        EXPECT_TRUE(near(s.value(c.id), c.expected)) << s.value(c.id);
        const double v = plug.normalised(c.id);
        // Whatever the text, the host's normalised value must stay within 0..1.
        EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
    }
    // The host sees the choice by its text.
    ASSERT_TRUE(plug.load(xmlText(with(kReference, "mode", "3.6"))));
    const auto id = kh::paramIdFromText("mode");
    EXPECT_EQ(plug.instance->text(id, plug.normalised("mode")), "dusk");
}

// ---------------------------------------------------------------------------
// the host's streams

TEST_F(StateTest, StreamsThatMoveOneByteAtATime)
{
    const Bytes reference = loadReference();

    Writer w;
    // One byte per call forces the plug-in to loop over partial writes.
    w.perCall = 1;
    ASSERT_TRUE(plug.save(w));
    EXPECT_EQ(shown(w.bytes), shown(reference));
    // As many calls as bytes: each call moved one byte, with no zero-size or extra calls.
    EXPECT_EQ(static_cast<std::size_t>(w.calls), reference.size());

    Plug fresh;
    Reader r(reference);
    r.perCall = 1;
    ASSERT_TRUE(fresh.load(r));
    // The whole block must have been read, not just a leading part of it.
    EXPECT_EQ(r.pos, reference.size());
    EXPECT_EQ(shown(fresh.save()), shown(reference));
}

TEST_F(StateTest, FailingWritersFailTheSave)
{
    const Bytes reference = loadReference();
    const struct {
        const char* name;
        std::int64_t failAt, failWith;
    } cases[] = {
        {"no progress at once", 0, 0},
        {"no progress after 100 bytes", 100, 0},
        {"error at once", 0, -1},
        {"error after 100 bytes", 100, -1},
        {"claims more than it was given", 100, kOverClaim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        // With 50 bytes per call and failAt 100, two calls succeed before the failure, so a
        // failure after partial progress is covered.
        w.perCall = 50;
        w.failAt = c.failAt;
        w.failWith = c.failWith;
        EXPECT_FALSE(plug.save(w));
        // The plug-in must stop calling a failed stream instead of retrying until the limit.
        EXPECT_LT(w.calls, kCallLimit) << "the plug-in kept calling a stream that had failed";
        // A failed save must leave the state as it was, so the next save still matches the
        // reference.
        EXPECT_EQ(shown(plug.save()), shown(reference));
    }
}

TEST_F(StateTest, FailingOrEmptyReadersFailTheLoadAndChangeNothing)
{
    const Bytes reference = loadReference();
    // Differs from the reference in mix and width, so any part of it that was applied would show.
    const Bytes other = block(xmlText(with(kReference, "mix", "0.1"), " editorWidth=\"930\""));
    const struct {
        const char* name;
        Bytes bytes;
        std::int64_t failAt, failWith;
    } cases[] = {
        {"empty stream", {}, -1, -1},
        {"error at once", other, 0, -1},
        {"error after 100 bytes", other, 100, -1},
        {"claims more than it was asked for", other, 100, kOverClaim},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case has nothing to read, so its first read returns 0 and the load must fail
        // rather than succeed on no data.
        Reader r(c.bytes);
        r.perCall = 50;
        r.failAt = c.failAt;
        r.failWith = c.failWith;
        EXPECT_FALSE(plug.load(r));
        EXPECT_LT(r.calls, kCallLimit);
        // A failed load leaves the state untouched, even when part of the block had been read.
        EXPECT_EQ(shown(plug.save()), shown(reference));
    }
}
