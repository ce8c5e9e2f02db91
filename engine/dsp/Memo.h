#pragma once
// The last result of a pure function of a few values, worked out again only when one of
// them changes. Control ticks recompute the same laws from the same inputs most of the
// time; a memo returns the very bits the function would (keys compare bit for bit, so
// -0, +0 and not-a-number keys are told apart as the function may tell them apart).

#include <cstdint>
#include <cstring>

namespace kelvo {

template <int N>
class Memo {
public:
    template <typename F>
    double get(const double (&args)[N], F compute)
    {
        // Word by word in registers, where a byte comparison would call the library.
        std::uint64_t bits[N];
        std::memcpy(bits, args, sizeof bits);
        bool same = valid;
        for (int i = 0; i < N; ++i)
            same = same && bits[i] == key[i];
        if (!same) {
            std::memcpy(key, bits, sizeof key);
            value = compute();
            valid = true;
        }
        return value;
    }

    void clear() { valid = false; }

private:
    std::uint64_t key[N] = {};
    double value = 0.0;
    bool valid = false;
};

} // namespace kelvo
