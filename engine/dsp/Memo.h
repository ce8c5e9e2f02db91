#pragma once
// The last result of a pure function of a few values, worked out again only when one of
// them changes. Control ticks recompute the same laws from the same inputs most of the
// time; a memo returns the very bits the function would (keys compare bit for bit, so
// -0, +0 and not-a-number keys are told apart as the function may tell them apart).

#include <cstring>

namespace kelvo {

template <int N>
class Memo {
public:
    template <typename F>
    double get(const double (&args)[N], F compute)
    {
        if (!valid || std::memcmp(args, key, sizeof key) != 0) {
            std::memcpy(key, args, sizeof key);
            value = compute();
            valid = true;
        }
        return value;
    }

    void clear() { valid = false; }

private:
    double key[N] = {};
    double value = 0.0;
    bool valid = false;
};

} // namespace kelvo
