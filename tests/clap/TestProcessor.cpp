// A small processor behind the adapter, built into kelvo-test.clap, whose
// output shows what the adapter did:
// - "view" pass: the output is the input the processor was given.
// - "view" probe: left = the raw "gain" value seen by the call, right = the
//   number of processBlock calls since prepare or reset (so every piece the
//   adapter cut a host block into shows as its own run of one number).
// It reports itself asleep after a block whose input was all zeros while "gain" was 0.
// Turning "flag" on makes the processor, on its next timer tick on the message
// thread, change "gain" to 0.25 inside a gesture and register a pipe with
// JUCE's event loop; turning it off unregisters the pipe.
// Its editor is resizable within the same rules as kelvo's and carries one
// control that drags "gain" (TestEditorLayout.h); the editor's width is kept in
// the processor and saved with the state as "editorWidth".

#include <atomic>
#include <cmath>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <kelvo/clap_adapter/PluginDefinition.h>

#include "tests/clap/TestEditorLayout.h"

namespace {

using Layout = kelvo::clap::test::EditorLayout;

// A parameter that misbehaves: its value and default are not numbers.
class WildParameter final : public juce::AudioProcessorParameterWithID {
public:
    WildParameter() : AudioProcessorParameterWithID(juce::ParameterID{"wild", 1}, "wild") {}
    float getValue() const override { return value; }
    void setValue(float v) override { value = v; }
    float getDefaultValue() const override { return std::nanf(""); }
    juce::String getText(float, int) const override { return "wild"; }
    float getValueForText(const juce::String&) const override { return std::nanf(""); }

private:
    float value = std::nanf("");
};

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"gain", 1}, "gain", juce::NormalisableRange<float>(0.0f, 1.0f), 0.5f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction([](float v, int) { return juce::String(juce::roundToInt(v * 100.0f)) + "%"; })
            .withValueFromStringFunction([](const juce::String& t) { return t.getFloatValue() * 0.01f; })));
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"view", 1}, "view",
                                                            juce::StringArray{"pass", "probe"}, 0));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"flag", 1}, "flag", false));
    return layout;
}

class TestProcessor final : public juce::AudioProcessor, private juce::Timer {
public:
    TestProcessor()
        : AudioProcessor(BusesProperties()
                             .withInput("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
          state(*this, nullptr, "TEST", makeLayout())
    {
        gain = state.getRawParameterValue("gain");
        view = state.getRawParameterValue("view");
        flag = state.getRawParameterValue("flag");
        addParameter(new WildParameter()); // outside the tree, which takes ranged parameters only
        if (::pipe(pipeFds) != 0)
            pipeFds[0] = pipeFds[1] = -1;
        startTimer(5);
    }

    ~TestProcessor() override
    {
        stopTimer();
        if (pipeRegistered)
            juce::LinuxEventLoop::unregisterFdCallback(pipeFds[0]);
        for (int fd : pipeFds)
            if (fd >= 0)
                ::close(fd);
    }

    bool isAsleep() const { return asleep; }

    const juce::String getName() const override { return "kelvo-test"; }
    void prepareToPlay(double, int) override { calls = 0; }
    void releaseResources() override {}
    void reset() override { calls = 0; }

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++calls;
        bool quiet = true;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            quiet = quiet && buffer.findMinMax(c, 0, buffer.getNumSamples()) == juce::Range<float>();
        asleep = quiet && gain->load() == 0.0f;
        if (view->load() < 0.5f || buffer.getNumChannels() < 2)
            return;
        const int n = buffer.getNumSamples();
        juce::FloatVectorOperations::fill(buffer.getWritePointer(0), gain->load(), n);
        juce::FloatVectorOperations::fill(buffer.getWritePointer(1), static_cast<float>(calls), n);
    }

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override
    {
        const auto in = layouts.getMainInputChannelSet();
        return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
            && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }

    double getTailLengthSeconds() const override { return 30.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& dest) override
    {
        if (auto xml = state.copyState().createXml()) {
            if (editorWidth > 0)
                xml->setAttribute("editorWidth", editorWidth);
            copyXmlToBinary(*xml, dest);
        }
    }

    void setStateInformation(const void* data, int size) override
    {
        auto xml = getXmlFromBinary(data, size);
        if (xml == nullptr || !xml->hasTagName(state.state.getType()))
            return;
        editorWidth = xml->getIntAttribute("editorWidth", editorWidth);
        xml->removeAttribute("editorWidth");
        state.replaceState(juce::ValueTree::fromXml(*xml));
        updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
    }

    juce::RangedAudioParameter& gainParameter() { return *state.getParameter("gain"); }

    int editorWidth = 0; // message thread only

private:
    void timerCallback() override
    {
        const bool on = flag->load() >= 0.5f;
        if (on && !acted) {
            acted = true;
            auto* g = state.getParameter("gain");
            g->beginChangeGesture();
            g->setValueNotifyingHost(0.25f);
            g->endChangeGesture();
            if (pipeFds[0] >= 0) {
                juce::LinuxEventLoop::registerFdCallback(pipeFds[0], [](int) {});
                pipeRegistered = true;
            }
        } else if (!on && acted) {
            acted = false;
            if (pipeRegistered)
                juce::LinuxEventLoop::unregisterFdCallback(pipeFds[0]);
            pipeRegistered = false;
        }
    }

    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* view = nullptr;
    std::atomic<float>* flag = nullptr;
    int calls = 0;
    bool asleep = false; // audio thread only
    bool acted = false;
    bool pipeRegistered = false;
    int pipeFds[2] = {-1, -1};
};

// Sets "gain" from the pointer: absolute on a press and drag, one gesture from
// press to release; the wheel nudges it in a gesture of its own. Like a plain
// JUCE control it does not end a drag when it is destroyed: an editor closed
// mid-drag is the adapter's to handle.
class GainStrip final : public juce::Component {
public:
    explicit GainStrip(juce::RangedAudioParameter& p) : param(p) {}

    // message thread, from the editor's timer: host changes show up here
    void refresh()
    {
        if (param.getValue() != shown)
            repaint();
    }

    void paint(juce::Graphics& g) override
    {
        shown = param.getValue();
        g.fillAll(juce::Colour(0xff2b3a55));
        g.setColour(juce::Colour(0xfff2a541));
        g.fillRect(getLocalBounds().toFloat().withWidth(getWidth() * shown));
    }

    void mouseDown(const juce::MouseEvent& e) override
    {
        param.beginChangeGesture();
        dragging = true;
        setFrom(e);
    }
    void mouseDrag(const juce::MouseEvent& e) override { setFrom(e); }
    void mouseUp(const juce::MouseEvent&) override { endDrag(); }

    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        if (e.mods.isAnyMouseButtonDown())
            return;
        const float delta = (wheel.isReversed ? -wheel.deltaY : wheel.deltaY) * Layout::kWheelStep;
        param.beginChangeGesture();
        param.setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, param.getValue() + delta));
        param.endChangeGesture();
    }

private:
    void setFrom(const juce::MouseEvent& e)
    {
        const float v = getWidth() > 0 ? static_cast<float>(e.position.x) / static_cast<float>(getWidth()) : 0.0f;
        param.setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, v));
    }
    void endDrag()
    {
        if (dragging)
            param.endChangeGesture();
        dragging = false;
    }

    juce::RangedAudioParameter& param;
    float shown = -1.0f;
    bool dragging = false;
};

class TestEditor final : public juce::AudioProcessorEditor, private juce::Timer {
public:
    explicit TestEditor(TestProcessor& p) : AudioProcessorEditor(p), processor(p), strip(p.gainParameter())
    {
        addAndMakeVisible(strip);
        const int w = juce::jlimit(Layout::kMinWidth, Layout::kMaxWidth, processor.editorWidth);
        setResizable(true, true);
        setResizeLimits(Layout::kMinWidth, Layout::kMinHeight, Layout::kMaxWidth, Layout::kMaxHeight);
        getConstrainer()->setFixedAspectRatio(Layout::kAspect);
        setSize(w, juce::roundToInt(w / Layout::kAspect));
        startTimer(33);
    }
    ~TestEditor() override { stopTimer(); }

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xffe8e2d0)); }

    void resized() override
    {
        const double w = getWidth(), h = getHeight();
        strip.setBounds(juce::roundToInt(w * Layout::kStripLeft), juce::roundToInt(h * Layout::kStripTop),
                        juce::roundToInt(w * (Layout::kStripRight - Layout::kStripLeft)),
                        juce::roundToInt(h * (Layout::kStripBottom - Layout::kStripTop)));
        processor.editorWidth = getWidth();
    }

private:
    void timerCallback() override { strip.refresh(); }

    TestProcessor& processor;
    GainStrip strip;
};

juce::AudioProcessorEditor* TestProcessor::createEditor()
{
    return new TestEditor(*this);
}

const char* const kFeatures[] = {"audio-effect", "stereo", nullptr};

} // namespace

const kelvo::clap::PluginDefinition& kelvo::clap::pluginDefinition()
{
    static const PluginDefinition definition{
        {kVersion, "org.kelvo.test-plugin", "kelvo test", "brenhal", "https://example.invalid/kelvo",
         "https://example.invalid/kelvo", "https://example.invalid/kelvo", "0.0.1", "adapter test plug-in", kFeatures},
        [] { return std::unique_ptr<juce::AudioProcessor>(new TestProcessor()); },
        [](const juce::AudioProcessor& p) { return static_cast<const TestProcessor&>(p).isAsleep(); }};
    return definition;
}
