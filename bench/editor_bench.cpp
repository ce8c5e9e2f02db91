// The editor's frame costs on the GUI thread, the way a host shows it: the
// editor from the processor inside a window on the X display (run under Xvfb,
// pinned to one core). Every case times a few hundred single frames and reports
// their median, 95th percentile and maximum in milliseconds:
//   composite  a paint whose ink is unchanged (paper, texture, grain, ink overlay, presentation);
//   ink        a paint after a 100 ms step, so the ink pass runs;
//   bypassInk  the same with the bypass wash on;
//   advance    an animation step that rebuilds the paper while the engine's meters move;
//   frame      advance with a tick and a rebuild, then the paint: the heaviest steady frame;
//   timeline   a 33 ms timer paced by the real clock from opening on, with look changes,
//              bypass and host resizes on the way; frames after the first, and the
//              first (opening and its paint) as first_ms.
// Steady cases count the frames in which the canvas images were reallocated.
// --frames=N sets the frames per case (default 300), --warm-frames=N the 100 ms
// steps before each steady case (default 40).

#include "plugin/KelvoProcessor.h"
#include "tests/editor/BareDisplay.h"
#include "ui/editor/KelvoEditor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int gFrames = 300;
int gWarmFrames = 40; // 100 ms steps before a steady case: every jitter pattern's noise made

using Clock = std::chrono::steady_clock;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// One frame's cost: the thread's CPU time and the wall-clock time.
class FrameTimer {
public:
    void start()
    {
        cpu0 = threadCpuMs();
        wall0 = Clock::now();
    }
    void stop()
    {
        cpu.push_back(threadCpuMs() - cpu0);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - wall0).count());
    }
    double last() const { return cpu.back(); }

    std::vector<double> cpu;
    std::vector<double> wall;

private:
    double cpu0 = 0.0;
    Clock::time_point wall0;
};

// Audio through the processor, so that the engine's meters move.
class Sound {
public:
    explicit Sound(KelvoProcessor& p) : processor(p), buffer(2, kBlock) { processor.prepareToPlay(48000.0, kBlock); }

    // One block of a decaying noise burst every 400 ms of audio, silence between.
    void block()
    {
        for (int i = 0; i < kBlock; ++i, ++sample) {
            const float envelope = (sample % 19200) < 2400 ? 0.5f : 0.0f;
            const float n = envelope * (random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample(0, i, n);
            buffer.setSample(1, i, n);
        }
        processor.processBlock(buffer, midi);
    }

private:
    static constexpr int kBlock = 1600; // 33 ms at 48 kHz
    KelvoProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::Random random{7};
    long sample = 0;
};

// A processor, its editor inside a host window, and a window-sized target to
// paint into as the window system does.
class Window {
public:
    explicit Window(int width) : processor(std::make_unique<KelvoProcessor>(&KelvoEditor::create))
    {
        processor->editorWidth = width;
        host.addToDesktop(0);
        host.setVisible(true);
        editor.reset(dynamic_cast<KelvoEditor*>(processor->createEditor()));
        host.addAndMakeVisible(*editor);
        host.setSize(editor->getWidth(), editor->getHeight());
        target = juce::Image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    }

    ~Window() { editor.reset(); }

    void paint()
    {
        juce::Graphics g(target);
        host.paintEntireComponent(g, true);
    }

    void resize(int width)
    {
        const int height = static_cast<int>(std::lround(width * 400.0 / 620.0));
        host.setSize(width, height);
        editor->setSize(width, height);
        target = juce::Image(juce::Image::ARGB, width, height, true);
    }

    void set(const char* id, float normalised)
    {
        auto* parameter = processor->parameters.getParameter(id);
        parameter->setValue(normalised);
        parameter->sendValueChangedMessageToListeners(normalised);
    }

    // Runs the animation through every jitter pattern, so the painter's noise
    // textures are all made before a steady case is timed.
    void warm()
    {
        for (int i = 0; i < gWarmFrames; ++i) {
            editor->advance(100.0);
            paint();
        }
    }

    const void* framePixels() const { return editor->scene().frame().getPixelData(); }

    std::unique_ptr<KelvoProcessor> processor;
    juce::Component host;
    std::unique_ptr<KelvoEditor> editor;
    juce::Image target;
};

void report(benchmark::State& state, FrameTimer timer, int reallocations)
{
    if (timer.cpu.empty())
        return;
    const auto stats = [&](std::vector<double>& ms, const std::string& prefix) {
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
        state.counters[prefix + "median_ms"] = at(0.5);
        state.counters[prefix + "p95_ms"] = at(0.95);
        state.counters[prefix + "max_ms"] = ms.back();
    };
    const auto over = std::count_if(timer.cpu.begin(), timer.cpu.end(), [](double v) { return v > 33.0; });
    state.counters["frames"] = static_cast<double>(timer.cpu.size());
    state.counters["over33"] = static_cast<double>(over);
    stats(timer.cpu, "");
    stats(timer.wall, "wall_");
    if (reallocations >= 0)
        state.counters["reallocs"] = reallocations;
}

enum class Case { composite, ink, bypassInk, advance, frame };

void steady(benchmark::State& state, Case c)
{
    Window window(static_cast<int>(state.range(0)));
    Sound sound(*window.processor);
    if (c == Case::bypassInk)
        window.set("bypass", 1.0f);
    window.warm();

    FrameTimer timer;
    int reallocations = 0;
    for (auto _ : state) {
        const bool moving = c == Case::advance || c == Case::frame;
        if (moving)
            sound.block();
        if (c == Case::ink || c == Case::bypassInk)
            window.editor->advance(100.0);
        const auto* pixels = window.framePixels();
        timer.start();
        switch (c) {
        case Case::composite:
        case Case::ink:
        case Case::bypassInk:
            window.paint();
            break;
        case Case::advance:
            window.editor->advance(33.0);
            break;
        case Case::frame:
            window.editor->advance(100.0);
            window.paint();
            break;
        }
        timer.stop();
        state.SetIterationTime(timer.last() / 1000.0);
        reallocations += window.framePixels() != pixels;
    }
    report(state, std::move(timer), c == Case::advance ? -1 : reallocations);
}

// What the host's GUI thread sees from opening on: a timer callback every 33 ms
// of real time, and a paint whenever the step asked for one.
void BM_Timeline(benchmark::State& state)
{
    const int frames = std::max(gFrames, 2);
    FrameTimer timer;
    double firstMs = 0.0;
    for (auto _ : state) {
        timer = {};
        const double open = threadCpuMs();
        auto window = std::make_unique<Window>(1240);
        window->paint(); // the first frame: everything cold
        firstMs = threadCpuMs() - open;
        Sound sound(*window->processor);
        const auto begin = Clock::now();
        for (int i = 1; i < frames; ++i) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(33 * i));
            sound.block();
            const int event = i % 100;
            if (event == 20)
                window->set("mode", (i / 100 % 3 + 1) / 3.0f); // a look change
            else if (event == 40)
                window->resize(930); // host resizes
            else if (event == 60)
                window->set("bypass", (i / 100) % 2 == 0 ? 1.0f : 0.0f);
            else if (event == 80)
                window->resize(1240);
            timer.start();
            const int before = window->editor->repaintRequests();
            window->editor->stepClock(
                std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count());
            if (window->editor->repaintRequests() != before || event == 40 || event == 80)
                window->paint();
            timer.stop();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    report(state, std::move(timer), -1);
    state.counters["first_ms"] = firstMs; // opening the editor and its first paint
}

void widths(benchmark::internal::Benchmark* b)
{
    for (int w : {620, 930, 1240, 1860})
        b->Arg(w);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0)
            gFrames = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--warm-frames=", 14) == 0)
            gWarmFrames = std::max(0, std::atoi(argv[i] + 14));
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());

    kelvo::ui::test::BareDisplay display;
    juce::ScopedJuceInitialiser_GUI juce;

    const std::pair<const char*, Case> cases[] = {{"BM_Composite", Case::composite},
                                                  {"BM_Ink", Case::ink},
                                                  {"BM_BypassInk", Case::bypassInk},
                                                  {"BM_AdvanceRebuild", Case::advance},
                                                  {"BM_FullFrame", Case::frame}};
    for (const auto& [name, c] : cases)
        benchmark::RegisterBenchmark(name, steady, c)
            ->Apply(widths)
            ->Iterations(gFrames)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Timeline", BM_Timeline)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
