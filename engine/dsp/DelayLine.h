#pragma once
// Power-of-two float delay buffer with integer and Catmull-Rom reads.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo {

struct DelayLine {
    std::vector<float> buffer;
    std::uint32_t mask = 0;
    std::uint32_t writeIdx = 0;

    // Allocates; call from prepare only.
    void allocate(std::size_t minSize)
    {
        std::size_t size = 1;
        while (size < minSize)
            size <<= 1;
        buffer.assign(size, 0.0f);
        mask = static_cast<std::uint32_t>(size - 1);
        writeIdx = 0;
    }

    void clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }

    std::size_t size() const { return buffer.size(); }

    // Writing comes before reading within a sample.
    void push(float x)
    {
        writeIdx = (writeIdx + 1u) & mask;
        buffer[writeIdx] = x;
    }

    // tap(0) is the sample just pushed.
    float tap(std::uint32_t d) const { return buffer[(writeIdx - d) & mask]; }

    // Four-point Catmull-Rom read; the caller keeps delay within 1 .. mask - 3.
    float tapCubic(float delay) const
    {
        const int i = static_cast<int>(delay);
        const float t = delay - static_cast<float>(i);
        const std::uint32_t n = writeIdx - static_cast<std::uint32_t>(i);
        const float yNext = buffer[(n + 1u) & mask];
        const float y0 = buffer[n & mask];
        const float yPrev = buffer[(n - 1u) & mask];
        const float yPrev2 = buffer[(n - 2u) & mask];
        return yNext * (((-0.5f * t + 1.0f) * t - 0.5f) * t) + y0 * (t * t * (1.5f * t - 2.5f) + 1.0f)
            + yPrev * (((-1.5f * t + 2.0f) * t + 0.5f) * t) + yPrev2 * ((0.5f * t - 0.5f) * t * t);
    }
};

} // namespace kelvo
