/*
 * Checks the icon PNGs, the text table of their crop boxes and the image provider that cuts and
 * tints them. The table tests parse the bounds file, measure the artwork's alpha and compare the
 * two, so a redrawn icon and its row must change together. The provider tests request images by id
 * and check the pixels or the refusal. No parsed data is kept between tests; each reads what it
 * needs again.
 */
#include "app/host/AppearanceController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QRegularExpression>

#include <array>
#include <map>

namespace {

using Box = std::array<int, 4>;

std::map<QString, Box> cropTable()
{
    QFile file(QStringLiteral(VEMTRA_ICON_BOUNDS));
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a map. A failed open leaves the table empty, which the callers' size or count checks
    // report.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Matches both "name": [l, t, r, b] and ["name"] = [l, t, r, b]. The numbers need exactly a
    // comma and one space between them and no minus sign; a row written otherwise is left out of
    // the table.
    static const QRegularExpression row(
        QStringLiteral(R"(["]([a-z0-9-]+)["]\]?\s*[:=]\s*\[(\d+), (\d+), (\d+), (\d+)\])"));
    std::map<QString, Box> table;
    for (auto it = row.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        table[m.captured(1)] = {m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt()};
    }
    return table;
}

// The name is appended directly, so the directory macro must end with a separator. A failed load
// gives a null image.
QImage asset(const QString& name)
{
    return QImage(QStringLiteral(VEMTRA_UI_ASSET_DIR) + name + QStringLiteral(".png"));
}

// Tight box [left, top, right, bottom) of the pixels whose alpha is above the floor.
Box alphaBox(const QImage& image, int alphaFloor)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // The inverted start values let the first pixel found set all four edges. One pixel at (3, 5)
    // gives {3, 5, 4, 6}; with no pixel above the floor the result stays {width, height, 0, 0}.
    int left = argb.width(), top = argb.height(), right = 0, bottom = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) > alphaFloor) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
        }
    }
    return {left, top, right, bottom};
}

bool isTreeChevron(const QString& name) { return name.startsWith(QStringLiteral("tree-chevron-")); }
bool isLogo(const QString& name) { return name.startsWith(QStringLiteral("vemtra-logo")); }

TEST(IconAssets, EveryAssetIsDrawnAsRgbaOnItsCanvas)
{
    const QStringList files = QDir(QStringLiteral(VEMTRA_UI_ASSET_DIR)).entryList({QStringLiteral("*.png")});
    ASSERT_EQ(files.size(), 76);
    for (const QString& file : files) {
        const QString name = file.chopped(4);
        const QImage image = asset(name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_TRUE(image.hasAlphaChannel()) << name.toStdString();
        const int canvas = isTreeChevron(name) ? 1254 : 256;
        EXPECT_EQ(image.size(), QSize(canvas, canvas)) << name.toStdString();
    }
}

TEST(IconAssets, CropTableFollowsTheGeneratorsRule)
{
    const auto table = cropTable();
    ASSERT_EQ(table.size(), 75u);
    EXPECT_EQ(table.count(QStringLiteral("vemtra-appicon")), 0u);
    for (const auto& [name, box] : table) {
        const QImage image = asset(name);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        if (isLogo(name)) {
            // The logo rows lie about one pixel inside the artwork.
            const Box art = alphaBox(image, 0);
            // For vemtra-logo, whose row is {14, 48, 242, 205}, the measured box has to be {13,
            // 47, 243, 206}.
            EXPECT_EQ(art[0] + 1, box[0]) << name.toStdString();
            EXPECT_EQ(art[1] + 1, box[1]) << name.toStdString();
            EXPECT_EQ(art[2] - 1, box[2]) << name.toStdString();
            EXPECT_EQ(art[3] - 1, box[3]) << name.toStdString();
        } else if (isTreeChevron(name)) {
            // Alpha 1 to 8 counts as halo and is left out, then two pixels are added on each side:
            // the tree-chevron-right row {538, 468, 721, 785} needs a glyph box of {540, 470, 719,
            // 783}.
            const Box glyph = alphaBox(image, 8);
            EXPECT_EQ((Box{glyph[0] - 2, glyph[1] - 2, glyph[2] + 2, glyph[3] + 2}), box) << name.toStdString();
            EXPECT_NE(alphaBox(image, 0), glyph) << "the faint halo is part of the canvas";
        } else {
            EXPECT_EQ(alphaBox(image, 0), box) << name.toStdString();
        }
    }
}

TEST(IconAssets, AssetListNamesEveryDrawnAsset)
{
    QFile file(QStringLiteral(VEMTRA_ICON_BOUNDS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("var assets = ["));
    ASSERT_GE(start, 0);
    const QString list = text.mid(start, text.indexOf(QLatin1Char(']'), start) - start);
    // The re delimiter is needed because the pattern contains a parenthesis followed by a quote,
    // which would end a plain raw string early.
    static const QRegularExpression quoted(QStringLiteral(R"re("([a-z0-9-]+)")re"));
    QStringList listed;
    for (auto it = quoted.globalMatch(list); it.hasNext();)
        listed << it.next().captured(1);
    QStringList drawn = QDir(QStringLiteral(VEMTRA_UI_ASSET_DIR)).entryList({QStringLiteral("*.png")});
    for (QString& name : drawn)
        name.chop(4);
    // Sorting takes order out of the comparison, while a missing, extra or repeated name still
    // makes the lists differ.
    listed.sort();
    drawn.sort();
    EXPECT_EQ(listed, drawn);
}

TEST(IconAssets, QuotedRowsComeOutExactly)
{
    const auto table = cropTable();
    // Fixed numbers catch a change that moves artwork and row together, which the comparison with
    // measured alpha would accept.
    const std::map<QString, Box> quoted = {
        {QStringLiteral("nav-home"), {31, 47, 225, 211}},     {QStringLiteral("nav-cleanup"), {80, 48, 176, 211}},
        {QStringLiteral("minus"), {86, 123, 170, 132}},       {QStringLiteral("more"), {75, 117, 181, 140}},
        {QStringLiteral("success"), {78, 79, 178, 179}},      {QStringLiteral("close"), {43, 59, 197, 197}},
        {QStringLiteral("chevron-down"), {89, 111, 167, 153}}, {QStringLiteral("help"), {8, 10, 249, 242}},
        {QStringLiteral("vemtra-logo"), {14, 48, 242, 205}},  {QStringLiteral("vemtra-logo-dark"), {14, 44, 244, 207}},
        {QStringLiteral("tree-chevron-right"), {538, 468, 721, 785}},
        {QStringLiteral("tree-chevron-down"), {461, 541, 808, 740}},
    };
    for (const auto& [name, box] : quoted) {
        ASSERT_EQ(table.count(name), 1u) << name.toStdString();
        EXPECT_EQ(table.at(name), box) << name.toStdString();
    }
}

TEST(ThemeIconProvider, CropsToTheBoxAndTintsKeepingAlpha)
{
    ovk::ThemeIconProvider provider(QStringLiteral(VEMTRA_UI_ASSET_DIR));
    QSize size;
    // The box in the id holds edges, not a size: 197 - 43 = 154 wide and 197 - 59 = 138 high.
    const QImage image = provider.requestImage(QStringLiteral("close/c4d8f2/43,59,197,197"), &size, QSize(16, 16));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(size, QSize(154, 138)) << "the requested size is ignored";
    EXPECT_EQ(image.size(), QSize(154, 138));

    const QImage source = asset(QStringLiteral("close")).copy(43, 59, 154, 138).convertToFormat(QImage::Format_ARGB32);
    const QImage tinted = image.convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < tinted.height(); ++y) {
        for (int x = 0; x < tinted.width(); ++x) {
            const QRgb px = tinted.pixel(x, y);
            ASSERT_EQ(qAlpha(px), qAlpha(source.pixel(x, y)));
            // Colour is compared at full alpha only, because translucent pixels can lose precision
            // in a premultiplied format.
            if (qAlpha(px) == 255) {
                ++opaque;
                ASSERT_EQ(px & 0xFFFFFF, 0xC4D8F2u);
            }
        }
    }
    // Keeps the colour check from passing on an image with hardly any opaque pixels.
    EXPECT_GT(opaque, 1000);
}

TEST(ThemeIconProvider, RefusesIdsOutsideTheGrammar)
{
    ovk::ThemeIconProvider provider(QStringLiteral(VEMTRA_UI_ASSET_DIR));
    // The numbers sit at the limits: 257 is one past the 256 pixel canvas and 2147483648 one above
    // the largest 32-bit int. The missing asset has a box that would fit, so its name must cause
    // the refusal.
    const char* refused[] = {
        "",                                  // empty
        "close",                             // one part
        "close/c4d8f2",                      // two parts
        "close/c4d8f2/43,59,197,197/extra",  // four parts
        "Close/c4d8f2/43,59,197,197",        // upper case in the name
        "../ui/close/c4d8f2/0,0,10,10",      // a path, not a name
        "close/nocolor/43,59,197,197",       // bad colour
        "no-such-icon/c4d8f2/0,0,10,10",     // no asset
        "close/c4d8f2/43,59,197",            // three numbers
        "close/c4d8f2/10,10,10,20",          // empty box
        "close/c4d8f2/20,20,10,30",          // right before left
        "close/c4d8f2/-1,0,10,10",           // outside, left
        "close/c4d8f2/0,0,257,10",           // outside, right
        "close/c4d8f2/0,0,10,2147483648",    // beyond int
    };
    for (const char* id : refused) {
        QSize size(-1, -1);
        EXPECT_TRUE(provider.requestImage(QString::fromLatin1(id), &size, QSize()).isNull()) << id;
    }
}

} // namespace
