#pragma once

// Where the canvas places its twelve knobs, in canvas units of the 620 x 400
// scene: the bounds before the tilt, the tilt about its pivot, and the caption
// settings. Plain data without the framework, so that whatever works the editor
// from outside, such as a host's pointer in the gui tests, aims at the knobs the
// canvas really has.

#include <string_view>

namespace kelvo::ui {

struct KnobPlace {
    const char* paramId;
    int x, y, width, height;
    float tiltDegrees;
    float pivotX, pivotY;
    float artSize;
    int labelMode;
    float nameHeight, valueHeight, lift;
};

// In the order the knobs are placed.
inline constexpr KnobPlace kKnobPlaces[] = {
    {"haze", 112, 124, 120, 165, -3.0f, 172.0f, 206.25f, 144.0f, 0, 24.0f, 15.0f, 22.0f},
    {"bloom", 388, 124, 120, 165, 2.0f, 448.0f, 206.25f, 144.0f, 0, 24.0f, 15.0f, 22.0f},
    {"rate", 70, 74, 73, 66, -8.0f, 106.791f, 107.093f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"space", 477, 74, 73, 66, 8.0f, 513.209f, 107.093f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"width", 35, 148, 73, 66, 3.0f, 71.845f, 181.153f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"decay", 512, 148, 73, 66, -3.0f, 548.155f, 181.153f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"choir", 35, 229, 73, 66, -3.0f, 71.845f, 261.847f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"shine", 512, 229, 73, 66, 3.0f, 548.155f, 261.847f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"breathe", 70, 303, 73, 66, 8.0f, 106.791f, 335.907f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"burn", 477, 303, 73, 66, -8.0f, 513.209f, 335.907f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {"tint", 228, 234, 84, 74, -3.0f, 270.0f, 271.0f, 56.0f, 1, 17.0f, 12.0f, 0.0f},
    {"mix", 308, 234, 84, 74, 2.0f, 350.0f, 271.0f, 56.0f, 1, 17.0f, 12.0f, 0.0f},
};

// The place of the knob of that parameter; null for a parameter without a knob.
constexpr const KnobPlace* knobPlace(std::string_view paramId)
{
    for (const auto& place : kKnobPlaces)
        if (paramId == place.paramId)
            return &place;
    return nullptr;
}

} // namespace kelvo::ui
