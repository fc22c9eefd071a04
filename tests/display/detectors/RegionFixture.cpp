/*
 * Turns a text script into paint calls on a real drawing surface and checks what a browser model
 * makes of the output. run() carries out the script line by line, drawing pixels made by source();
 * stream() takes the messages written so far, hands them to the model browser and returns them as
 * readable text; browserMatches() compares the two pictures. Since stream() is what feeds the
 * browser here, call it after run() and before browserMatches().
 */
#include "RegionFixture.h"

#include <QPainter>

#include <cmath>
#include <cstdlib>

namespace displaytest {

namespace {

// Leaves rect untouched unless there are exactly four integers, so "10,20,30,40" gives a 30 by 40
// rectangle at (10, 20). Spaces cannot follow the commas in a script, because run() splits words
// on spaces first.
bool readRect(const QString& text, QRect& rect)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return false;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return false;
    }
    rect = QRect(v[0], v[1], v[2], v[3]);
    return true;
}

// Reads the digits as hex and forces the alpha byte, so "FF8000" becomes 0xFFFF8000. The length
// test turns down short forms such as "FFF". The colour is written even when the result is false.
bool readColour(const QString& text, QColor& colour)
{
    bool ok = false;
    const unsigned value = text.toUInt(&ok, 16);
    colour = QColor::fromRgb(0xFF000000u | value);
    return ok && text.size() == 6;
}

QString argumentText(const QJsonValue& value)
{
    if (value.isString()) {
        const QString text = value.toString();
        // Payload strings are recognised by their first character and shortened, so expected text
        // in a test need not hold encoded pixels.
        return text.startsWith(QLatin1Char('^')) || text.startsWith(QLatin1Char('$')) ? QStringLiteral("img") : text;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers print without a fraction or exponent: 12.0 gives "12", while 0.5 stays
        // "0.5".
        return number == double(qint64(number)) ? QString::number(qint64(number)) : QString::number(number);
    }
    if (value.isArray()) {
        QStringList parts;
        for (const QJsonValue& item : value.toArray())
            parts << argumentText(item);
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    // A QJsonDocument holds only an array or object at its top, so the value is wrapped first;
    // true therefore prints as "[true]".
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

} // namespace

QImage RegionFixture::source(const QString& name, int width, int height)
{
    // A side of zero or less becomes 1, since QImage would otherwise be null; the branches below
    // use the image's own size for this reason.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    if (name.startsWith(QLatin1String("noise:")))
        return noise(image.width(), image.height(), name.mid(6).toUInt());
    if (name == QLatin1String("text")) {
        const QImage tile(QStringLiteral(PORTAVO_ANALYSIS_FIXTURES "/xterm_text.png"));
        QPainter painter(&image);
        for (int y = 0; y < image.height(); y += 64)
            for (int x = 0; x < image.width(); x += 64)
                painter.drawImage(x, y, tile.convertToFormat(QImage::Format_RGB32));
        return image;
    }
    if (name == QLatin1String("photo")) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(int(127 + 120 * std::sin(x / 9.0)), int(127 + 120 * std::cos(y / 7.0)),
                                          int(127 + 100 * std::sin((x + y) / 13.0))));
        return image;
    }
    QColor colour;
    readColour(name, colour);
    image.fill(colour);
    return image;
}

// The argument checks sit in the branch conditions, so a known word with a bad rectangle falls
// through to the final failure. That failure ends the script, but earlier lines have taken effect
// and the calling test goes on.
void RegionFixture::run(const QString& script)
{
    for (const QString& raw : script.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString& op = words.at(0);
        QRect rect;
        QColor colour;
        if (op.startsWith(QLatin1Char('@'))) {
            // The detector's time source reads this field through a pointer, so the new time holds
            // from the next call on.
            clock = op.mid(1).toULongLong();
        } else if (op == QLatin1String("parse")) {
            surface->frameDetector()->beforeParse();
        } else if (op == QLatin1String("image") && words.size() == 3 && readRect(words.at(1), rect)) {
            if (surface->before_paint_codec(rect))
                surface->draw_image(rect, source(words.at(2), rect.width(), rect.height()));
            // Runs even when before_paint_codec() returned false and the drawing was skipped.
            surface->after_paint_codec(rect);
        } else if (op == QLatin1String("fill") && words.size() == 3 && readRect(words.at(1), rect)
                   && readColour(words.at(2), colour)) {
            surface->patblt_solid_color(RASTEROP_COPYPEN, rect, colour);
        } else if (op == QLatin1String("cached") && words.size() == 3 && readRect(words.at(1), rect)) {
            // The order carries a raw pointer, so the fixture owns the bitmap. Growth of the
            // vector moves the owning pointers, not the bitmaps, and the first one gets index 0.
            cachedBitmaps.push_back(
                std::make_unique<RemoteImage>(source(words.at(2), rect.width(), rect.height()), 0));
            MEMBLT_ORDER order;
            order.nLeftRect = rect.x();
            order.nTopRect = rect.y();
            order.nWidth = rect.width();
            order.nHeight = rect.height();
            order.rasterOp = RASTEROP_COPYPEN;
            order.cacheId = 2;
            order.cacheIndex = uint32_t(cachedBitmaps.size() - 1);
            order.cachedImage = cachedBitmaps.back().get();
            surface->ui_memblt(order);
        } else if (op == QLatin1String("restore") && words.size() == 3 && readRect(words.at(1), rect)
                   && readColour(words.at(2), colour)) {
            // Clipped to the screen, so the before, fill and after calls all name the same visible
            // area.
            const QRect inside = rect.intersected(screen().rect());
            surface->before_paint(false, inside, inside, IMAGE_NONE, RDP_NON_IMAGE_USE_CACHE, QPoint());
            surface->fillRect(inside, colour, RASTEROP_COPYPEN);
            surface->after_paint(inside, inside, IMAGE_NONE, RDP_NON_IMAGE_USE_CACHE, QPoint());
        } else if (op == QLatin1String("copy") && words.size() == 3 && readRect(words.at(1), rect)) {
            const QStringList from = words.at(2).split(QLatin1Char(','));
            // A missing or unreadable coordinate counts as 0.
            surface->ui_scrblt(rect, QPoint(from.value(0).toInt(), from.value(1).toInt()), RASTEROP_COPYPEN);
        } else if (op == QLatin1String("begin") || op == QLatin1String("end")) {
            surface->set_in_frame(op == QLatin1String("begin"));
        } else if (op == QLatin1String("flush") && words.size() == 2) {
            surface->frameDetector()->flushAllFrames(words.at(1).toInt());
        } else if (op == QLatin1String("send")) {
            session->SendCurrentData("script");
        } else if (op == QLatin1String("collapse") && words.size() == 2) {
            surface->frameDetector()->setCollapseFrameMode(words.at(1) == QLatin1String("on"));
        } else if (op == QLatin1String("release")) {
            surface->frameDetector()->sendCollapsedFrames();
        } else {
            ADD_FAILURE() << "script line not understood: " << qPrintable(line);
            return;
        }
    }
}

QStringList RegionFixture::stream()
{
    QStringList lines;
    for (const sessiontest::SentFrame& frame : takeWritten()) {
        // Binary frames reach the browser in their written order too, but add no text.
        browser.receive(frame.binary, frame.bytes);
        if (frame.binary)
            continue;
        const QJsonArray list = QJsonDocument::fromJson(frame.bytes).array();
        // A message is a flat array of channel, name and arguments, repeated. Six entries give two
        // lines; with five, the incomplete second group is dropped.
        for (int i = 0; i + 2 < list.size(); i += 3) {
            QString line = list.at(i).toString() + QLatin1Char('/') + list.at(i + 1).toString();
            for (const QJsonValue& argument : list.at(i + 2).toArray())
                line += QLatin1Char(' ') + argumentText(argument);
            lines << line;
        }
        lines << QStringLiteral("|");
    }
    return lines;
}

::testing::AssertionResult RegionFixture::browserMatches(double mean, int largest)
{
    const QImage& a = browser.screen();
    const QImage& b = screen();
    // Browser errors are reported first, as they explain more than a pixel difference would.
    if (!browser.errors().isEmpty())
        return ::testing::AssertionFailure() << "model browser: " << qPrintable(browser.errors().join(QLatin1String("; ")));
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ";
    long long sum = 0;
    int worst = 0;
    QPoint at;
    // Compares blue, green and red and skips alpha. The strict comparison below keeps the first
    // pixel, in row order, that has the largest difference.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int shift : {0, 8, 16}) {
                const int delta =
                    std::abs(int((a.pixel(x, y) >> shift) & 0xFF) - int((b.pixel(x, y) >> shift) & 0xFF));
                sum += delta;
                if (delta > worst) {
                    worst = delta;
                    at = QPoint(x, y);
                }
            }
    // The mean is per channel: one channel off by 30 in a 10 by 10 picture gives 30 / 300 = 0.1,
    // with a largest difference of 30. Both limits must hold.
    const double average = double(sum) / (3.0 * a.width() * a.height());
    if (average > mean || worst > largest)
        return ::testing::AssertionFailure() << "mean " << average << ", largest " << worst << " at (" << at.x()
                                             << ", " << at.y() << ")";
    return ::testing::AssertionSuccess();
}

} // namespace displaytest
