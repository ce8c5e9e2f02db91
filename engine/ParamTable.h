#pragma once
// Every host parameter described once, in host order: its id, name, kind, range,
// how the host's normalised 0..1 spreads over the range, which texts show it and
// the field of the engine's record it fills. The processor builds its parameter
// layout and its per-block record from this table, the engine validates records
// with it and the tools read record fields by the names given here.

#include "engine/Params.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace kelvo {

enum class ParamKind : std::uint8_t {
    continuous, // a float field
    choice, // an unsigned field holding the index of one of the choices
    toggle, // a bool field
};

// How the host's normalised 0..1 maps onto the range of a continuous parameter.
enum class ParamScale : std::uint8_t { linear, logarithmic };

// The rules that show a value as text and read a typed text back; the processor
// holds them. Choices and toggles keep the framework's own.
enum class ParamTexts : std::uint8_t { percent, rate, decay, tint, frequency, framework };

struct ParamChoices {
    const char* const* names = nullptr; // in index order
    std::uint32_t count = 0;
};

struct ParamSpec {
    const char* id; // key of saved states; hosts store automation under its hash, so it never changes
    const char* name; // the name hosts show
    const char* field; // the record field it fills, as the tools name it
    ParamKind kind;
    ParamScale scale;
    ParamTexts texts;
    // Continuous: the value range and default. Choice: 0 to the last index and the
    // default index, which an unknown index also falls back to. Toggle: 0 to 1.
    ParamRange range;
    float Params::*real = nullptr; // continuous
    std::uint32_t Params::*index = nullptr; // choice
    bool Params::*flag = nullptr; // toggle
    ParamChoices choices{};
};

namespace paramrow {

constexpr ParamSpec continuous(const char* id, const char* name, const char* field, float Params::*real,
                               ParamScale scale, ParamTexts texts, const ParamRange& range)
{
    return {id, name, field, ParamKind::continuous, scale, texts, range, real};
}

// An amount of 0..1 shown in percent, named like its field.
constexpr ParamSpec amount(const char* id, float Params::*real, const ParamRange& range)
{
    return continuous(id, id, id, real, ParamScale::linear, ParamTexts::percent, range);
}

// A cut frequency in hertz.
constexpr ParamSpec cutoff(const char* id, const char* name, const char* field, float Params::*real,
                           const ParamRange& range)
{
    return continuous(id, name, field, real, ParamScale::logarithmic, ParamTexts::frequency, range);
}

template <std::size_t N>
constexpr ParamSpec choice(const char* id, std::uint32_t Params::*index, const char* const (&names)[N],
                           std::uint32_t defaultIndex)
{
    const ParamRange range{0.0f, static_cast<float>(N - 1), static_cast<float>(defaultIndex)};
    return {id,    id,      id,    ParamKind::choice, ParamScale::linear, ParamTexts::framework,
            range, nullptr, index, nullptr,           {names, N}};
}

constexpr ParamSpec toggle(const char* id, bool Params::*flag, bool def)
{
    return {id,
            id,
            id,
            ParamKind::toggle,
            ParamScale::linear,
            ParamTexts::framework,
            {0.0f, 1.0f, def ? 1.0f : 0.0f},
            nullptr,
            nullptr,
            flag};
}

// The meanings of Interval and Mode in index order.
inline constexpr const char* kIntervalNames[] = {"+5", "+7", "+12"};
inline constexpr const char* kModeNames[] = {"off", "day", "night", "dusk"};

} // namespace paramrow

inline constexpr std::size_t kParamCount = 21;

inline constexpr std::array<ParamSpec, kParamCount> kParamTable = {{
    paramrow::amount("haze", &Params::haze, ranges::haze),
    paramrow::continuous("rate", "rate", "rateHz", &Params::rateHz, ParamScale::logarithmic, ParamTexts::rate,
                         ranges::rateHz),
    paramrow::amount("width", &Params::width, ranges::width),
    paramrow::amount("bloom", &Params::bloom, ranges::bloom),
    paramrow::continuous("decay", "decay", "decay", &Params::decay, ParamScale::logarithmic, ParamTexts::decay,
                         {0.5f, 12.0f, 4.0f}),
    paramrow::amount("shine", &Params::shine, ranges::shine),
    paramrow::choice("interval", &Params::interval, paramrow::kIntervalNames,
                     static_cast<std::uint32_t>(Interval::octave)),
    paramrow::continuous("tint", "tint", "tint", &Params::tint, ParamScale::linear, ParamTexts::tint, ranges::tint),
    paramrow::amount("feed", &Params::feed, ranges::feed),
    paramrow::amount("mix", &Params::mix, ranges::mix),
    paramrow::amount("blend", &Params::blend, ranges::blend),
    paramrow::amount("space", &Params::space, ranges::space),
    paramrow::amount("choir", &Params::choir, ranges::choir),
    paramrow::amount("breathe", &Params::breathe, ranges::breathe),
    paramrow::amount("burn", &Params::burn, ranges::burn),
    paramrow::cutoff("lowcut", "verb low cut", "lowCutHz", &Params::lowCutHz, ranges::lowCutHz),
    paramrow::cutoff("highcut", "verb high cut", "highCutHz", &Params::highCutHz, ranges::highCutHz),
    paramrow::cutoff("hazelowcut", "haze low cut", "hazeLowCutHz", &Params::hazeLowCutHz, ranges::hazeLowCutHz),
    paramrow::cutoff("hazehighcut", "haze high cut", "hazeHighCutHz", &Params::hazeHighCutHz, ranges::hazeHighCutHz),
    paramrow::choice("mode", &Params::mode, paramrow::kModeNames, static_cast<std::uint32_t>(Mode::off)),
    paramrow::toggle("bypass", &Params::bypass, false),
}};

namespace paramrow {

template <typename F, std::size_t... Row>
constexpr void forEach(F& f, std::index_sequence<Row...>)
{
    (f(std::integral_constant<std::size_t, Row>{}), ...);
}

} // namespace paramrow

// Calls f once per row, in table order, with the row's index as a compile-time
// constant (std::integral_constant), so that per-block code over the table can
// pick its spec with constexpr and compiles as if written out field by field.
template <typename F>
constexpr void forEachParam(F&& f)
{
    paramrow::forEach(f, std::make_index_sequence<kParamCount>{});
}

namespace paramrow {

// The record's own defaults are the table's.
constexpr bool defaultsAgree()
{
    const Params defaults;
    for (const ParamSpec& spec : kParamTable) {
        const float def = spec.kind == ParamKind::continuous ? defaults.*spec.real
            : spec.kind == ParamKind::choice                 ? static_cast<float>(defaults.*spec.index)
                                                             : (defaults.*spec.flag ? 1.0f : 0.0f);
        if (def != spec.range.def)
            return false;
    }
    return true;
}
static_assert(defaultsAgree(), "a kelvo::Params default differs from its parameter's");

} // namespace paramrow
} // namespace kelvo
