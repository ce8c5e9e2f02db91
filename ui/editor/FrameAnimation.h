#pragma once

// The sound-following state behind the paper texture: meter ballistics that
// turn the engine's levels and the knob values into the texture's animation
// inputs, and the key of 26 inputs whose movement decides a rebuild. Plain
// values, stepped once per animation frame by the editor.

#include <array>
#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvo::ui {

class PaperTexture;
struct Palette;

// The knob parameters the paper reads, normalised 0..1, named after their IDs.
struct PaperKnobs {
    float haze = 0.0f;
    float rate = 0.0f;
    float width = 0.0f;
    float bloom = 0.0f;
    float decay = 0.0f;
    float shine = 0.0f;
    float tint = 0.0f;
    float feed = 0.0f;
    float mix = 0.0f;
    float blend = 0.0f;
    float space = 0.0f;
    float choir = 0.0f;
    float breathe = 0.0f;
    float burn = 0.0f;
    int interval = 0; // 0 fourth, 1 fifth, 2 octave
};

// Which parameter fills which member of PaperKnobs (interval is filled apart).
struct PaperKnobSource {
    const char* id;
    float PaperKnobs::*member;
};
extern const std::array<PaperKnobSource, 14> kPaperKnobs;

// What one frame gathers: the look, the meters (wet and input raw, the others
// clamped to 0..1) and the knobs' values and defaults.
struct TextureInputs {
    int look = 0;
    float wetLevel = 0.0f;
    float inputLevel = 0.0f;
    float gateLevel = 0.0f;
    float breatheLevel = 0.0f;
    float burnLevel = 0.0f;
    PaperKnobs values;
    PaperKnobs defaults;
};

// The parameters of a tree that the paper reads, found once by ID.
class PaperKnobReader {
public:
    explicit PaperKnobReader(juce::AudioProcessorValueTreeState& parameters);

    // Values and defaults of the knobs; interval values as a step 0..2, its default 2.
    void read(PaperKnobs& values, PaperKnobs& defaults) const;

private:
    std::array<juce::RangedAudioParameter*, 14> knobs{};
    juce::RangedAudioParameter* interval;
};

// Smoothed animation quantities of the paper; frame-rate independent.
struct PaperBallistics {
    bool firstFrame = true; // the next step takes its targets at once
    float flow = 0.0f; // flow phase, grows with rate, time and tail level
    float exposure = 0.0f; // stain strength
    float glowLevel = 0.0f; // burn activity and bloom gate
    float tailDb = -70.0f; // wet level falling by 60 dB per tail time
    float inputAvgDb = -70.0f; // input level averaged over about 0.6 s
    float transient = 0.0f; // rise of the input above its average, 0..0.7
    float sheen = 0.0f; // 0..0.6
    float shimmerPhase = 0.0f; // time coordinate of the sparkle
    float breatheSmooth = 0.0f;
    float burnSmooth = 0.0f;

    // One frame of dtMs milliseconds (limited to 0.25 s).
    void step(const TextureInputs& in, double dtMs);
};

// The 26 texture inputs of a frame, in the paper key's order.
using TextureKey = std::array<float, 26>;
TextureKey textureKey(const PaperBallistics& state, const TextureInputs& in);

// Some input moved by 1e-4 or more (or is not a number).
bool textureKeyMoved(const TextureKey& stored, const TextureKey& now) noexcept;

// Rebuilds the paper from a frame's state with the palette of its look.
void rebuildPaper(PaperTexture& paper, const Palette& palette, const PaperBallistics& state, const TextureInputs& in);

// Level in decibels of a linear peak: -70 at 1e-6 or below, peaks limited to 10000.
float levelDb(float level) noexcept;

} // namespace kelvo::ui
