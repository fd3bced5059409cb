/*
 * Blurs all rows and then all columns with a sliding window whose weighted sum is updated, not
 * recomputed, at each pixel. `applyStackBlur` clamps the radius and lends one ring buffer to every
 * `blurLine` call. The buffer keeps the original values that the in-place writes have already
 * replaced. Dividing by the total weight is a multiply and shift from a table built at compile
 * time.
 */
#include "ui/kit/images/StackBlur.h"

#include <array>
#include <vector>

namespace
{
constexpr int minRadius = 2;
constexpr int maxRadius = 254;

/** The published tables: for each radius the smallest shift for which 2^shift / (r + 1)^2
    exceeds 256, and the multiplier 2^shift / (r + 1)^2 rounded up (radius 2: 456 and 12,
    radius 254: 259 and 24). */
constexpr StackBlurDivisor makeDivisor (int radius)
{
    // The weights add up to this square: for radius 2, 1 + 2 + 3 + 2 + 1 = 9.
    const std::uint64_t weight = (std::uint64_t) (radius + 1) * (std::uint64_t) (radius + 1);
    int shift = 0;

    while (((std::uint64_t) 1 << shift) <= 256 * weight)
        ++shift;

    const std::uint64_t numerator = (std::uint64_t) 1 << shift;
    // Rounding up keeps flat areas unchanged: for radius 2, a line of 255 sums to 2295, and 2295 *
    // 456 >> 12 is 255, while 455 would give 254.
    return { (std::uint32_t) ((numerator + weight - 1) / weight), shift };
}

constexpr std::array<StackBlurDivisor, maxRadius + 1> makeTable()
{
    std::array<StackBlurDivisor, maxRadius + 1> table {};

    for (int r = 0; r <= maxRadius; ++r)
        table[(size_t) r] = makeDivisor (r);

    return table;
}

constexpr auto divisors = makeTable();

static_assert (divisors[2].multiplier == 456 && divisors[2].shift == 12);
static_assert (divisors[254].multiplier == 259 && divisors[254].shift == 24);

/** Blurs `count` pixels spaced `step` bytes apart, `channels` bytes each, in place. `stack`
    holds 2r + 1 pixels. */
void blurLine (std::uint8_t* first, int count, int step, int channels, int radius,
               std::vector<std::uint8_t>& stack)
{
    const int div = 2 * radius + 1;
    const auto [multiplier, shift] = divisors[(size_t) radius];
    const int last = count - 1;

    for (int ch = 0; ch < channels; ++ch)
    {
        // `sum` is the weighted total, `sumOut` the plain total of the centre and the pixels
        // before it, and `sumIn` that of the pixels after it.
        std::uint64_t sum = 0, sumIn = 0, sumOut = 0;
        auto pixel = [&] (int i) { return first[(size_t) i * (size_t) step + (size_t) ch]; };

        for (int i = 0; i <= radius; ++i)
        {
            const auto v = pixel (0);
            stack[(size_t) i] = v;
            sum += (std::uint64_t) v * (std::uint64_t) (i + 1);
            sumOut += v;
        }

        for (int i = 1; i <= radius; ++i)
        {
            // A line shorter than the radius repeats its last pixel here.
            const auto v = pixel (juce::jmin (i, last));
            stack[(size_t) (i + radius)] = v;
            sum += (std::uint64_t) v * (std::uint64_t) (radius + 1 - i);
            sumIn += v;
        }

        int stackPointer = radius;
        int readIndex = juce::jmin (radius, last);

        for (int i = 0; i < count; ++i)
        {
            // Reading stays ahead of this write until the last pixel, so no blurred value enters a
            // later result.
            first[(size_t) i * (size_t) step + (size_t) ch] = (std::uint8_t) ((sum * multiplier) >> shift);
            sum -= sumOut;

            // Finds the oldest slot in the ring: for radius 2 and pointer 2, 2 + 5 - 2 wraps from
            // 5 to 0.
            int start = stackPointer + div - radius;
            if (start >= div)
                start -= div;

            sumOut -= stack[(size_t) start];

            if (readIndex < last)
                ++readIndex;

            const auto incoming = pixel (readIndex);
            stack[(size_t) start] = incoming;
            sumIn += incoming;
            sum += sumIn;

            if (++stackPointer >= div)
                stackPointer = 0;

            const auto centre = stack[(size_t) stackPointer];
            sumOut += centre;
            sumIn -= centre;
        }
    }
}
} // namespace

StackBlurDivisor getStackBlurDivisor (int radius)
{
    return divisors[(size_t) juce::jlimit (0, maxRadius, radius)];
}

void applyStackBlur (juce::Image& image, int radius)
{
    if (image.isNull())
        return;

    radius = juce::jlimit (minRadius, maxRadius, radius);

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    const int channels = pixels.pixelStride;
    std::vector<std::uint8_t> stack ((size_t) (2 * radius + 1));

    for (int y = 0; y < pixels.height; ++y)
        blurLine (pixels.getLinePointer (y), pixels.width, pixels.pixelStride, channels, radius, stack);

    for (int x = 0; x < pixels.width; ++x)
        blurLine (pixels.getPixelPointer (x, 0), pixels.height, pixels.lineStride, channels, radius, stack);
}
