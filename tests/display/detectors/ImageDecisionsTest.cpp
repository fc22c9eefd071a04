// The image decisions the frame detectors share: the qualities of images,
// text and client-cached bitmaps and the lossless rule, read from a real
// browser session, with the real classification and LZ4 estimate.

#include "DetectorFixture.h"
#include "ShellFakes.h"

#include <lz4.h>

#include <random>

using namespace displaytest;

namespace {

// The size liblz4 gives the image's rows packed one after another.
int bareLz4Size(const QImage& image)
{
    // Only the first width * 4 bytes of each row are packed, so the image must have four bytes a
    // pixel, as Format_RGB32 does.
    QByteArray packed;
    for (int y = 0; y < image.height(); ++y)
        packed.append(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4);
    // LZ4_compressBound is the worst case for this input, so the compression cannot run out of
    // room and return 0 in place of a size.
    QByteArray out(LZ4_compressBound(packed.size()), '\0');
    return LZ4_compress_default(packed.constData(), out.data(), packed.size(), out.size());
}

// An image whose first `noisy` bytes are noise and the rest zero: each
// further noisy byte adds about one byte to its LZ4 size, so some count hits
// any size between the all-zero and the all-noise one. Null when none does.
QImage imageOfLz4Size(int width, int height, int target)
{
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed makes the noise the same on every run, so the search below tries the same
    // images and ends at the same one.
    std::mt19937 random(29);
    QByteArray noiseBytes(width * height * 4, '\0');
    for (char& byte : noiseBytes)
        byte = char(random());
    // The end is inclusive so that the all-noise image is tried too. Each step compresses the
    // whole image again: 33 x 32 pixels are 4224 bytes, up to 4225 tries, so this suits small
    // images only.
    for (int noisy = 0; noisy <= noiseBytes.size(); ++noisy) {
        image.fill(0);
        QByteArray bytes = noiseBytes.left(noisy);
        bytes.append(QByteArray(noiseBytes.size() - noisy, '\0'));
        for (int y = 0; y < height; ++y)
            memcpy(image.scanLine(y), bytes.constData() + qsizetype(y) * width * 4, size_t(width) * 4);
        if (bareLz4Size(image) == target)
            return image;
    }
    return QImage();
}

// A file that cannot be loaded gives a null image and no failure here, so the caller has to check.
// The conversion gives the four bytes a pixel that bareLz4Size counts on.
QImage fixture(const char* name)
{
    return QImage(QStringLiteral(PORTAVO_ANALYSIS_FIXTURES "/") + QLatin1String(name))
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

class ImageDecisions : public DetectorFixture {
protected:
    void SetUp() override
    {
        DetectorFixture::SetUp();
        start();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use
        // detector() after this check has failed.
        ASSERT_NE(immediate(), nullptr);
    }
    // Looked up on each call, so a test gets the detector that the surface holds at that moment.
    FrameDetector& detector() { return *surface->currentDetector(); }
    // Initialised when the fixture object is built, before SetUp runs, so it takes the display
    // that the base class holds by then. Tests change the display's flags later, and its
    // classification follows them.
    CompressionSegmentation segmentation{display, nullptr};
};

TEST_F(ImageDecisions, TextIsNeverSentBelowQuality90)
{
    // From 95 up text takes the browser's quality, from 60 to 94 it gets 95, and below 60 it gets
    // 90. The pairs 95 and 94, and 60 and 59, sit on the two edges.
    const struct {
        int browser;
        int text;
    } cases[] = {{100, 100}, {99, 99}, {95, 95}, {94, 95}, {60, 95}, {59, 90}, {20, 90}, {1, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.browser);
        setBrowser(c.browser, false);
        EXPECT_EQ(detector().imageQuality(), c.browser);
        EXPECT_EQ(detector().textQuality(), c.text);
    }
}

TEST_F(ImageDecisions, WithoutTheSessionsImagesAreLosslessAndTextAt90)
{
    // The RDP session is there, its browser session is not; then neither.
    auto orphanSession = std::make_shared<FakeDisplaySession>();
    // The session stays in a named variable because detectors hold it weakly; a temporary would
    // expire at once and turn this case into the one below.
    FrameDetectorImmediate noBrowser(surface.get(), orphanSession, {});
    FrameDetectorImmediate noSession(surface.get(), std::weak_ptr<IDisplaySession>(), {});
    for (FrameDetector* d : {static_cast<FrameDetector*>(&noBrowser), static_cast<FrameDetector*>(&noSession)}) {
        {
            LogCapture log;
            EXPECT_EQ(d->imageQuality(), 100);
            EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired: qpaintFrameDetection")));
            EXPECT_TRUE(log.contains(QStringLiteral("imageQuality")));
        }
        {
            LogCapture log;
            EXPECT_EQ(d->textQuality(), 90);
            EXPECT_FALSE(log.contains(QStringLiteral("lock not acquired"))) << "text quality logs nothing";
        }
        // 64 x 48 of noise is too large for the small-area rule, so the 100 here comes from the
        // image quality, not from the lossless rule.
        EXPECT_EQ(d->computeCompressionQualityForClientCachedImage(noise(64, 48, 1)), 100);
    }
}

TEST_F(ImageDecisions, SmallAreasAreLosslessLargerOnesByTheirLz4Size)
{
    // 33 x 32 is 1056 pixels, just over the 1024 that pass by area alone, so the LZ4 size decides.
    // The two images lie one byte apart, on either side of the limit.
    const QImage at925 = imageOfLz4Size(33, 32, 925);
    const QImage at926 = imageOfLz4Size(33, 32, 926);
    ASSERT_FALSE(at925.isNull());
    ASSERT_FALSE(at926.isNull());
    const QImage busy = noise(80, 80, 3);
    // One colour compresses to very little, so where a flat area is refused below, its shape is
    // the reason and not its size.
    const QImage flat = [] {
        QImage image(80, 80, QImage::Format_RGB32);
        image.fill(qRgb(200, 200, 200));
        return image;
    }();
    // The flat strips of 65 x 16 and 16 x 65 have 1040 pixels, over the 1024 that would pass
    // whatever the shape. The last case starts at 60,60 in an 80 x 80 image, so only 20 x 20 of it
    // is estimated.
    const struct {
        const char* name;
        const QImage& image;
        QRect rect;
        bool lossless;
    } cases[] = {
        {"32x32 of noise: 1024 pixels", busy, QRect(0, 0, 32, 32), true},
        {"16x64 of noise: 1024 pixels", busy, QRect(10, 10, 16, 64), true},
        {"33x32 at 925 bytes", at925, at925.rect(), true},
        {"33x32 at 926 bytes", at926, at926.rect(), false},
        {"64x64 flat", flat, QRect(0, 0, 64, 64), true},
        {"65x16 flat: wider than a tile", flat, QRect(0, 0, 65, 16), false},
        {"16x65 flat: taller than a tile", flat, QRect(0, 0, 16, 65), false},
        {"33x32 outside the image: no estimate", at925, QRect(100, 100, 33, 32), false},
        {"33x32 half outside: the estimate of the part inside", flat, QRect(60, 60, 33, 32), true},
    };
    setBrowser(80, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detector().shouldBeSentLossless(segmentation, c.image, c.rect), c.lossless);
    }
    // A browser that takes no LZ4 images gets nothing without loss.
    setBrowser(80, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(detector().shouldBeSentLossless(segmentation, c.image, c.rect));
    }
}

TEST_F(ImageDecisions, LosslessWithoutTheBrowserSessionFollowsTheSizesWithoutTheSessionNever)
{
    auto orphanSession = std::make_shared<FakeDisplaySession>();
    FrameDetectorImmediate noBrowser(surface.get(), orphanSession, {});
    const QImage busy = noise(80, 80, 3);
    // A missing browser session does not count as a browser that refuses LZ4 images: the area rule
    // still passes 1024 pixels, while 64 x 64 of noise fails by its size.
    EXPECT_TRUE(noBrowser.shouldBeSentLossless(segmentation, busy, QRect(0, 0, 32, 32)));
    EXPECT_FALSE(noBrowser.shouldBeSentLossless(segmentation, busy, QRect(0, 0, 64, 64)));

    FrameDetectorImmediate noSession(surface.get(), std::weak_ptr<IDisplaySession>(), {});
    // The capture starts after the calls on the other detector, so the lines found must come from
    // the one without a session.
    LogCapture log;
    EXPECT_FALSE(noSession.shouldBeSentLossless(segmentation, busy, QRect(0, 0, 32, 32)));
    EXPECT_TRUE(log.contains(QStringLiteral("lock not acquired: qpaintFrameDetection")));
    EXPECT_TRUE(log.contains(QStringLiteral("shouldBeSentLossless")));
}

TEST_F(ImageDecisions, ClientCachedBitmapsByQualityLosslessRuleAndClass)
{
    // A 64 x 48 piece of a dark terminal's listing, far above the lossless
    // LZ4 limit: classifier version 4 calls it text, version 5 image (its
    // grey range is narrow). The preconditions are checked, not assumed.
    const QImage listing = fixture("xterm_dark_ls.png").copy(0, 0, 64, 48);
    // With 3072 pixels and more than 925 bytes the listing fails the lossless rule, so its class
    // decides its quality. A listing that failed to load would stop here as well.
    ASSERT_GT(bareLz4Size(listing), 925);
    display->flags.compressionAlgorithm = 4;
    ASSERT_EQ(segmentation.classifyRegion(listing, listing.rect(), false), RegionText);
    display->flags.compressionAlgorithm = 5;
    ASSERT_EQ(segmentation.classifyRegion(listing, listing.rect(), false), RegionImage);
    const QImage photo = noise(64, 48, 7);
    const QImage smallPhoto = noise(32, 32, 8);
    const QImage widePhoto = noise(100, 20, 9);
    // The piece inside one tile is classed as image, so the 95 expected for the whole bitmap
    // cannot come from a text class.
    ASSERT_EQ(segmentation.classifyRegion(widePhoto, QRect(0, 0, 64, 20), false), RegionImage);

    // A browser quality above 94 settles the answer first, which is why the small bitmap gets 97
    // and not 100. Next comes the lossless rule, which needs both the switch and LZ4 images, then
    // the width, then the class. The listing as text takes the text quality: 95 for a browser at
    // 80, 90 for one at 40.
    const struct {
        const char* name;
        int browser;
        bool lz4Images;
        bool losslessTiles;
        int version;
        const QImage& image;
        int quality;
    } cases[] = {
        {"browser lossless", 100, true, true, 5, photo, 100},
        {"browser above 94 keeps its quality", 97, true, true, 5, smallPhoto, 97},
        {"small bitmap lossless", 80, true, true, 5, smallPhoto, 100},
        {"small bitmap, switch off: its class", 80, true, false, 5, smallPhoto, 80},
        {"small bitmap, no LZ4 images: its class", 80, false, true, 5, smallPhoto, 80},
        {"listing as text", 80, true, true, 4, listing, 95},
        {"listing as text at a low quality", 40, true, true, 4, listing, 90},
        {"listing as image", 80, true, true, 5, listing, 80},
        {"listing as image at a low quality", 40, true, true, 5, listing, 40},
        {"wider than a tile: text quality whatever its class", 80, true, true, 5, widePhoto, 95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings outlive a case, so each case sets all four of them before it asks.
        setBrowser(c.browser, c.lz4Images);
        display->flags.losslessChangedTiles = c.losslessTiles;
        display->flags.compressionAlgorithm = c.version;
        EXPECT_EQ(detector().computeCompressionQualityForClientCachedImage(c.image), c.quality);
    }
}
