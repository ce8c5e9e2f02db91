// The framework's process-wide state (font lists, singletons) is set up once
// for the whole test run and torn down cleanly at its end; no display needed.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace {

class JuceEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

} // namespace
