// The scene's pixel size, fitting images to it, the scene's backing and the
// composite of paper, grain and ink.

#include "ui/render/Scene.h"
#include "tests/render/RenderTestSupport.h"
#include "ui/render/Styles.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelvo::ui {
namespace {

using namespace test;

// Each colour byte within the grain's reach (0.08 of full scale) of the expected one.
void expectNear(Bgra actual, Bgra expected, int tolerance, const char* where)
{
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(int(actual[i]) - int(expected[i])), tolerance) << where << " byte " << i;
}

TEST(Scene, PixelSizeRoundsEachSideToNearestWithTiesToEven)
{
    struct Case {
        float scale;
        int width;
        int height;
    };
    for (const Case c : {Case{1.0f, 620, 400}, Case{1.25f, 775, 500}, Case{2.0f, 1240, 800},
                         Case{2.125f, 1318, 850}, // 1317.5 goes up to the even 1318
                         Case{2.375f, 1472, 950}, // 1472.5 goes down to the even 1472
                         Case{0.0f, 0, 0}}) {
        const auto size = scenePixelSize(c.scale);
        EXPECT_EQ(size.width, c.width) << c.scale;
        EXPECT_EQ(size.height, c.height) << c.scale;
    }
}

TEST(Scene, FitImageRemakesOnlyWhatDoesNotFit)
{
    const PixelSize size{40, 30};

    // The right size and format: kept, pixels and all.
    auto kept = argbImage(40, 30, juce::Colours::red);
    const auto* before = juce::Image::BitmapData(kept, juce::Image::BitmapData::readOnly).data;
    EXPECT_FALSE(fitImage(kept, size));
    EXPECT_EQ(juce::Image::BitmapData(kept, juce::Image::BitmapData::readOnly).data, before);
    EXPECT_EQ(pixel(kept, 5, 5), (Bgra{0, 0, 255, 255}));

    // Null, another size or another format: a new transparent ARGB image.
    juce::Image null;
    auto wider = argbImage(41, 30, juce::Colours::red);
    juce::Image rgb(juce::Image::RGB, 40, 30, true);
    for (juce::Image* image : {&null, &wider, &rgb}) {
        EXPECT_TRUE(fitImage(*image, size));
        EXPECT_EQ(image->getFormat(), juce::Image::ARGB);
        EXPECT_EQ(image->getWidth(), 40);
        EXPECT_EQ(image->getHeight(), 30);
        for (const auto byte : pixels(*image))
            ASSERT_EQ(byte, 0);
    }

    // An empty size leaves no image; true only when there was one.
    auto some = argbImage(4, 4);
    EXPECT_TRUE(fitImage(some, {0, 30}));
    EXPECT_FALSE(some.isValid());
    EXPECT_FALSE(fitImage(some, {40, 0}));
}

TEST(Scene, ComposeFrameFitsTheFrameToTheInk)
{
    PainterCache cache;
    const auto pal = palette(Look::off);
    for (const PixelSize size : {PixelSize{620, 400}, PixelSize{775, 500}}) {
        const auto ink = argbImage(size.width, size.height);
        juce::Image fresh;
        auto wrong = argbImage(10, 10);
        for (juce::Image* frame : {&fresh, &wrong}) {
            composeFrame(*frame, ink, juce::Image(), static_cast<float>(size.width) / kSceneWidth, BoilState{}, pal,
                         cache);
            EXPECT_EQ(frame->getWidth(), size.width);
            EXPECT_EQ(frame->getHeight(), size.height);
        }
    }
}

// The scene's backing shows the look's backing colour a little beyond the shapes.
TEST(Scene, SceneBackingIsTheLooksBackingAroundTheShapes)
{
    PainterCache cache;
    for (const Look look : {Look::off, Look::day, Look::night, Look::dusk}) {
        const auto pal = palette(look);
        auto ink = argbImage(kSceneWidth, kSceneHeight);
        {
            auto painter = makeImagePainter(ink, 1.0f, BoilState{}, cache);
            beginSceneBacking(*painter, pal);
            painter->path(rect(200, 150, 100, 100), fillOnly(pal.ink));
            painter->endBacked();
        }
        const juce::Colour b = pal.backing;
        EXPECT_EQ(pixel(ink, 198, 200), (Bgra{b.getBlue(), b.getGreen(), b.getRed(), 255})) << static_cast<int>(look);
        EXPECT_EQ(pixel(ink, 150, 200), (Bgra{0, 0, 0, 0})) << static_cast<int>(look); // beyond the spread
    }
}

TEST(Scene, ComposeFrameLaysInkOverPaperAndGrain)
{
    const auto pal = palette(Look::off);
    BoilState boil;
    boil.seed = 3;
    // Paper: red on the left texel, green on the right; each texel covers 3 by 3 design units.
    auto paper = argbImage(2, 1);
    test::setPixel(paper, 0, 0, {0, 0, 255, 255});
    test::setPixel(paper, 1, 0, {0, 255, 0, 255});
    constexpr int kGrainReach = 21; // 0.08 of 255, rounded up

    for (const float scale : {1.0f, 2.0f}) {
        PainterCache cache;
        const auto size = scenePixelSize(scale);
        // Ink: one opaque blue pixel at (1, 1) of the device pixels, whatever the scale.
        auto ink = argbImage(size.width, size.height);
        test::setPixel(ink, 1, 1, {255, 0, 0, 255});
        juce::Image frame;
        composeFrame(frame, ink, paper, scale, boil, pal, cache);

        ASSERT_EQ(frame.getWidth(), size.width);
        ASSERT_EQ(frame.getHeight(), size.height);
        EXPECT_EQ(pixel(frame, 1, 1), (Bgra{255, 0, 0, 255})) << scale;
        const int texel = static_cast<int>(kPaperTexel * scale);
        expectNear(pixel(frame, 0, 0), {0, 0, 255, 255}, kGrainReach, "left texel");
        expectNear(pixel(frame, texel + 1, 0), {0, 255, 0, 255}, kGrainReach, "right texel");
        const juce::Colour p = pal.paper;
        expectNear(pixel(frame, size.width - 1, size.height - 1), {p.getBlue(), p.getGreen(), p.getRed(), 255},
                   kGrainReach, "beyond the paper");
    }
}

} // namespace
} // namespace kelvo::ui
