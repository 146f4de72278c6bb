// The committed pictures: their file formats read byte by byte, the content the
// wizard windows were laid out around, and loading them the way the program does.

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QtTest>

#include <array>

namespace {

// The tests read the files from the source tree by default; picturesLoadThroughQt_data pairs this
// root with the resource root ":/assets".
const QString assetDir = QStringLiteral(VANTREL_SOURCE_DIR "/assets");

// The position in this array is the colour index that a 4-bit pixel stores, so the order is part
// of the check: index 7 is the light grey (192) and index 8 the darker one (128). The icon format
// test compares each palette entry of a 4-bit image with the entry at the same position here.
constexpr std::array<QRgb, 16> standardPalette = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

// Positions in standardPalette: 1 is (128, 0, 0), 4 is (0, 0, 128), 9 is (255, 0, 0) and 12 is (0,
// 0, 255). The enum is unscoped so that its values compare directly with the int from
// IconDib::index. Reordering the palette means changing these numbers too.
enum PaletteIndex {
    darkRed = 1,
    darkBlue = 4,
    red = 9,
    blue = 12,
};

// A file that cannot be opened gives a warning and an empty array. The two format tests then stop
// at their size check, before any of the readers below index into the bytes.
QByteArray readAsset(const QString &name)
{
    QFile file(assetDir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot open %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
        return {};
    }
    return file.readAll();
}

// The cast to quint8 comes first because char may be signed: byte 0xF4 would otherwise widen to
// 0xFFFFFFF4 instead of 244. The caller keeps the offset inside the data.
quint32 u8(const QByteArray &data, qsizetype at)
{
    return quint8(data.at(at));
}

// Low byte first, as both file formats store their numbers. The bytes 25 01 give 0x25 | 0x01 << 8
// = 293; the shift binds tighter than the or.
quint32 u16(const QByteArray &data, qsizetype at)
{
    return u8(data, at) | u8(data, at + 1) << 8;
}

// Low half first again: C4 0E 00 00 gives 0x0EC4 = 3780.
quint32 u32(const QByteArray &data, qsizetype at)
{
    return u16(data, at) | u16(data, at + 2) << 16;
}

// Widths and heights are signed in a DIB header, where a negative height means rows stored
// top-down. Reading them signed makes such a file fail against the positive height expected.
qint32 s32(const QByteArray &data, qsizetype at)
{
    return qint32(u32(data, at));
}

// Rows are padded to a multiple of four bytes. A row of 98 pixels at 24 bits has 2352 bits, or 294
// bytes, and (2352 + 31) / 32 = 74 words make 296. A mask row of 16 pixels needs two bytes and
// still takes four.
int rowBytes(int width, int bitsPerPixel)
{
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

// One image of an icon file, read straight from its DIB: colour indices and
// AND-mask bits, rows stored bottom-up.
struct IconDib
{
    // Starts at the 40-byte info header; an icon's image has no bitmap file header before it. The
    // palette, the colour rows and the mask rows follow in that order, and the offsets below add
    // up their sizes.
    QByteArray bytes;
    int size = 0;
    // Bits per pixel. index() divides 8 by it, so it must be 1, 2, 4 or 8; the icons tested here
    // have 1 or 4.
    int bits = 0;

    // Four bytes for each of the 2^bits colours: 8 bytes at 1 bit, 64 at 4 bits.
    int paletteBytes() const { return 4 << bits; }
    int colourBytes() const { return rowBytes(size, bits) * size; }
    int maskBytes() const { return rowBytes(size, 1) * size; }

    // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 4 and x = 5 share
    // byte 2: x = 4 is shifted down by 4, x = 5 by 0, and the mask 15 keeps one index. y counts
    // from the top, so y = 0 reads the last stored row.
    int index(int x, int y) const
    {
        const int row = size - 1 - y;
        const quint32 byte = u8(bytes, 40 + paletteBytes() + row * rowBytes(size, bits) + x * bits / 8);
        const int pixelsPerByte = 8 / bits;
        const int shift = (pixelsPerByte - 1 - x % pixelsPerByte) * bits;
        return int(byte >> shift) & ((1 << bits) - 1);
    }

    // The mask has one bit a pixel whatever the colour depth, and a set bit means transparent. For
    // x = 10 that is byte 1 of the row, tested with 0x80 >> 2 = 0x20.
    bool transparent(int x, int y) const
    {
        const int row = size - 1 - y;
        const quint32 byte = u8(bytes, 40 + paletteBytes() + colourBytes() + row * rowBytes(size, 1) + x / 8);
        return (byte & (0x80u >> (x % 8))) != 0;
    }
};

// Follows the directory without checking it, so the file must hold at least its 6-byte header and
// the entries it counts. The format test calls this after it has compared the directory and the
// image headers. The images keep the directory's order, which computerIconsDifferOnlyInTheScreen
// relies on.
QList<IconDib> iconImages(const QByteArray &file)
{
    QList<IconDib> images;
    for (quint32 i = 0; i < u16(file, 4); ++i) {
        // Entries are 16 bytes long and follow the 6-byte header, so entry 1 starts at 22. Within
        // an entry, the depth is at 6, the image's length at 8 and its offset at 12.
        const qsizetype entry = 6 + 16 * qsizetype(i);
        IconDib image;
        image.size = int(u8(file, entry));
        image.bits = int(u16(file, entry + 6));
        image.bytes = file.mid(u32(file, entry + 12), u32(file, entry + 8));
        images.append(image);
    }
    return images;
}

// What a data row expects of one directory entry. One size is enough because the pictures are
// square; the test compares it with both the width and the height.
struct IconEntry
{
    int size;
    int bits;
};

} // namespace

// Lets the type travel through a QVariant, as QTest::addColumn and QFETCH need. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(IconEntry)
Q_DECLARE_METATYPE(QList<IconEntry>)

class TestAssets : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name: the one ending in _data fills the rows, and its namesake
    // runs once for each row. Renaming one means renaming the other.
    void bitmapsAreUncompressed24BitAt96Dpi_data();
    void bitmapsAreUncompressed24BitAt96Dpi();
    void bitmapInkStaysInItsBoxInFiveColours_data();
    void bitmapInkStaysInItsBoxInFiveColours();
    void iconDirectoryAndImagesMatchTheirFormat_data();
    void iconDirectoryAndImagesMatchTheirFormat();
    void computerIconsDifferOnlyInTheScreen_data();
    void computerIconsDifferOnlyInTheScreen();
    void picturesLoadThroughQt_data();
    void picturesLoadThroughQt();
    void iconsGiveA32PixelPixmap_data();
    void iconsGiveA32PixelPixmap();
};

void TestAssets::bitmapsAreUncompressed24BitAt96Dpi_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // The two widths cover both cases of row padding: 98 pixels need two padding bytes a row, 244
    // pixels fill 732 bytes exactly. The files must therefore be 54 + 296 * 293 = 86782 and 54 +
    // 732 * 43 = 31530 bytes long.
    QTest::newRow("banner") << QStringLiteral("banner.bmp") << 98 << 293;
    QTest::newRow("header") << QStringLiteral("header.bmp") << 244 << 43;
}

void TestAssets::bitmapsAreUncompressed24BitAt96Dpi()
{
    QFETCH(QString, name);
    QFETCH(int, width);
    QFETCH(int, height);

    const QByteArray file = readAsset(name);
    // A 14-byte file header and a 40-byte info header. The fields read below all lie within these
    // 54 bytes, so a missing or cut file stops here.
    QVERIFY(file.size() >= 54);
    const quint32 imageSize = quint32(rowBytes(width, 24) * height);

    QCOMPARE(file.left(2), QByteArray("BM"));
    QCOMPARE(u32(file, 2), quint32(file.size()));
    QCOMPARE(u32(file, 2), 54 + imageSize);
    QCOMPARE(u32(file, 10), 54u); // pixels right after the headers, no palette
    QCOMPARE(u32(file, 14), 40u); // BITMAPINFOHEADER
    QCOMPARE(s32(file, 18), width);
    QCOMPARE(s32(file, 22), height); // positive: rows bottom-up
    QCOMPARE(u16(file, 26), 1u);
    QCOMPARE(u16(file, 28), 24u);
    QCOMPARE(u32(file, 30), 0u); // BI_RGB
    QCOMPARE(u32(file, 34), imageSize);
    // The field counts pixels per metre: 96 / 0.0254 is about 3779.5, rounded up.
    QCOMPARE(u32(file, 38), 3780u); // 96 dots per inch
    QCOMPARE(u32(file, 42), 3780u);
    QCOMPARE(u32(file, 46), 0u);
}

void TestAssets::bitmapInkStaysInItsBoxInFiveColours_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("inkBox");

    // The banner loses its five rightmost columns inside Picture1's border, so
    // its ink must end well before them.
    QTest::newRow("banner") << QStringLiteral("banner.bmp") << QRect(QPoint(19, 42), QPoint(71, 249));
    // A QRect built from two corners includes both of them, so this box is 154 pixels wide and 15
    // high.
    QTest::newRow("header") << QStringLiteral("header.bmp") << QRect(QPoint(42, 14), QPoint(195, 28));
}

// Goes over the decoded pixels once, collecting the distinct colours and the smallest box around
// everything that is not white. The box must match exactly, so ink that shrinks or moves fails as
// well as ink that spills out.
void TestAssets::bitmapInkStaysInItsBoxInFiveColours()
{
    QFETCH(QString, name);
    QFETCH(QRect, inkBox);

    // Qt's own reader, so that the row order is checked against another decoder.
    const QImage image(assetDir + QLatin1Char('/') + name);
    QVERIFY(!image.isNull());

    QSet<QRgb> colours;
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // qRgb gives an alpha of 255. Setting the same alpha here makes the comparison and the
            // set depend on the colour alone.
            const QRgb pixel = image.pixel(x, y) | 0xff000000u;
            colours.insert(pixel);
            if (pixel != qRgb(255, 255, 255)) {
                // Uniting with the null rectangle gives the other one, so the first ink pixel
                // starts the box without a special case.
                ink |= QRect(x, y, 1, 1);
            }
        }
    }

    QCOMPARE(ink, inkBox);
    // With black and white required and equal channels demanded of all five, the other three must
    // be greys between them.
    QCOMPARE(colours.size(), 5);
    QVERIFY(colours.contains(qRgb(0, 0, 0)));
    QVERIFY(colours.contains(qRgb(255, 255, 255)));
    for (QRgb colour : std::as_const(colours)) {
        QVERIFY2(qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour), qPrintable(QColor(colour).name()));
    }
}

void TestAssets::iconDirectoryAndImagesMatchTheirFormat_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<IconEntry>>("entries");

    // The order counts, since entry i of the file is compared with entry i here.
    // computerIconsDifferOnlyInTheScreen also takes image 0 to be the 16-pixel one and image 1 the
    // 32-pixel one.
    const QList<IconEntry> computer{{16, 4}, {32, 4}};
    QTest::newRow("red computer") << QStringLiteral("computer_red.ico") << computer;
    QTest::newRow("blue computer") << QStringLiteral("computer_blue.ico") << computer;
    QTest::newRow("program") << QStringLiteral("vantrel.ico") << QList<IconEntry>{{32, 1}, {32, 4}, {16, 4}};
}

void TestAssets::iconDirectoryAndImagesMatchTheirFormat()
{
    QFETCH(QString, name);
    QFETCH(QList<IconEntry>, entries);

    const QByteArray file = readAsset(name);
    QVERIFY(file.size() >= 6);
    QCOMPARE(u16(file, 0), 0u);
    QCOMPARE(u16(file, 2), 1u); // icon, not cursor
    QCOMPARE(u16(file, 4), quint32(entries.size()));

    // Where the next image has to start: 38 after a directory of two entries, 54 after one of
    // three. Each image moves it on by its own length, so a gap or an overlap fails at the next
    // entry, and bytes after the last image fail at the comparison with the file's size.
    quint32 nextOffset = 6 + 16 * quint32(entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const IconEntry expected = entries[i];
        const qsizetype entry = 6 + 16 * i;
        QCOMPARE(u8(file, entry), quint32(expected.size));
        QCOMPARE(u8(file, entry + 1), quint32(expected.size));
        // The entry's colour count: 2 at 1 bit, 16 at 4 bits.
        QCOMPARE(u8(file, entry + 2), quint32(1 << expected.bits));
        QCOMPARE(u8(file, entry + 3), 0u);
        QCOMPARE(u16(file, entry + 4), 1u);
        QCOMPARE(u16(file, entry + 6), quint32(expected.bits));

        // The images follow the directory one after another, each a DIB with
        // doubled height: the colour bits and then an AND mask of one bit.
        const quint32 bytesInRes = u32(file, entry + 8);
        const quint32 offset = u32(file, entry + 12);
        QCOMPARE(offset, nextOffset);
        nextOffset += bytesInRes;
        // Checked before the image is cut out, because mid would quietly return fewer bytes at the
        // end of the file.
        QVERIFY(nextOffset <= quint32(file.size()));

        const QByteArray dib = file.mid(offset, bytesInRes);
        const int paletteBytes = 4 << expected.bits;
        const int colourBytes = rowBytes(expected.size, expected.bits) * expected.size;
        const int maskBytes = rowBytes(expected.size, 1) * expected.size;
        QCOMPARE(u32(dib, 0), 40u);
        QCOMPARE(s32(dib, 4), expected.size);
        QCOMPARE(s32(dib, 8), 2 * expected.size);
        QCOMPARE(u16(dib, 12), 1u);
        QCOMPARE(u16(dib, 14), quint32(expected.bits));
        QCOMPARE(u32(dib, 16), 0u);
        // At 4 bits, 32 pixels give 40 + 64 + 512 + 128 = 744 bytes and 16 pixels give 40 + 64 +
        // 128 + 64 = 296. The 1-bit image of 32 pixels has 40 + 8 + 128 + 128 = 304.
        QCOMPARE(bytesInRes, quint32(40 + paletteBytes + colourBytes + maskBytes));

        for (int colour = 0; colour < (1 << expected.bits); ++colour) {
            const qsizetype at = 40 + 4 * colour;
            // A palette entry is stored as blue, green, red and a zero byte, the reverse of qRgb's
            // arguments.
            const QRgb found = qRgb(int(u8(dib, at + 2)), int(u8(dib, at + 1)), int(u8(dib, at)));
            const QRgb wanted
                = expected.bits == 1 ? (colour == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255)) : standardPalette[colour];
            // Compared as names, so that a failure shows a colour such as #800000 rather than a
            // bare number.
            QCOMPARE(QColor(found).name(), QColor(wanted).name());
            QCOMPARE(u8(dib, at + 3), 0u);
        }
    }
    QCOMPARE(nextOffset, quint32(file.size()));

    // The mask really cuts the picture out, and masked pixels carry colour 0:
    // anything else would invert the screen behind the icon on Windows.
    for (const IconDib &image : iconImages(file)) {
        int transparent = 0;
        for (int y = 0; y < image.size; ++y) {
            for (int x = 0; x < image.size; ++x) {
                if (image.transparent(x, y)) {
                    ++transparent;
                    QCOMPARE(image.index(x, y), 0);
                }
            }
        }
        // At least one pixel must be cut out and more than half must remain: fewer than 128
        // transparent pixels of 256, or fewer than 512 of 1024.
        QVERIFY2(
            transparent > 0 && transparent < image.size * image.size / 2,
            qPrintable(QStringLiteral("%1 of %2 pixels transparent").arg(transparent).arg(image.size * image.size)));
    }
}

void TestAssets::computerIconsDifferOnlyInTheScreen_data()
{
    QTest::addColumn<int>("image");
    QTest::addColumn<bool>("shaded");

    // Both icons hold the 16-pixel image first. That one must have dark shade pixels in its
    // screen, and the 32-pixel one must have none.
    QTest::newRow("16x16") << 0 << true;
    QTest::newRow("32x32") << 1 << false;
}

// Compares the two icons pixel by pixel. The masks must agree, red must have become blue, dark red
// dark blue, and any other index must be the same in both files.
void TestAssets::computerIconsDifferOnlyInTheScreen()
{
    QFETCH(int, image);
    QFETCH(bool, shaded);

    const QList<IconDib> redImages = iconImages(readAsset(QStringLiteral("computer_red.ico")));
    const QList<IconDib> blueImages = iconImages(readAsset(QStringLiteral("computer_blue.ico")));
    QVERIFY(image < redImages.size() && image < blueImages.size());
    const IconDib &redIcon = redImages[image];
    const IconDib &blueIcon = blueImages[image];
    QCOMPARE(redIcon.size, blueIcon.size);

    int screenPixels = 0;
    int shadePixels = 0;
    for (int y = 0; y < redIcon.size; ++y) {
        for (int x = 0; x < redIcon.size; ++x) {
            // Passed as the message of the checks below, so that a failure names its pixel.
            const QByteArray where = QByteArray::number(x) + ',' + QByteArray::number(y);
            QVERIFY2(redIcon.transparent(x, y) == blueIcon.transparent(x, y), where);
            const int redIndex = redIcon.index(x, y);
            const int blueIndex = blueIcon.index(x, y);
            if (redIndex == red) {
                QVERIFY2(blueIndex == blue, where);
                ++screenPixels;
            } else if (redIndex == darkRed) {
                QVERIFY2(blueIndex == darkBlue, where);
                ++shadePixels;
            } else {
                // Catches a stray change outside the screen, including a blue pixel in the blue
                // icon where the red icon has neither red nor dark red.
                QVERIFY2(blueIndex == redIndex, where);
            }
        }
    }
    // The screen is a sizeable part of the picture, not a stray pixel.
    QVERIFY(screenPixels + shadePixels >= redIcon.size * redIcon.size / 16);
    QCOMPARE(shadePixels > 0, shaded);
}

void TestAssets::picturesLoadThroughQt_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QList<QSize>>("sizes");

    const QList<QSize> computer{{16, 16}, {32, 32}};
    const QList<QSize> program{{32, 32}, {32, 32}, {16, 16}};
    // The same rows run against the committed files and against the copies compiled into the
    // program's resources, so a picture left out of the resources fails even though its file is
    // fine.
    for (const QString &root : {assetDir, QStringLiteral(":/assets")}) {
        const QByteArray where = root.startsWith(QLatin1Char(':')) ? "resource" : "file";
        QTest::newRow(where + " banner") << root + "/banner.bmp" << QByteArray("bmp") << QList<QSize>{{98, 293}};
        QTest::newRow(where + " header") << root + "/header.bmp" << QByteArray("bmp") << QList<QSize>{{244, 43}};
        QTest::newRow(where + " red computer") << root + "/computer_red.ico" << QByteArray("ico") << computer;
        QTest::newRow(where + " blue computer") << root + "/computer_blue.ico" << QByteArray("ico") << computer;
        QTest::newRow(where + " program icon") << root + "/vantrel.ico" << QByteArray("ico") << program;
    }
}

void TestAssets::picturesLoadThroughQt()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, format);
    QFETCH(QList<QSize>, sizes);

    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.format(), format);
    // A count of 0, from a format that does not count its pictures, is taken as one picture.
    QCOMPARE(qMax(reader.imageCount(), 1), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // The reader already stands at the first image, so no jump is made for it. The bitmaps,
        // with one size in their rows, are never asked to jump.
        QVERIFY(i == 0 || reader.jumpToImage(int(i)));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), sizes[i]);
    }
}

void TestAssets::iconsGiveA32PixelPixmap_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("red computer") << QStringLiteral(":/assets/computer_red.ico");
    QTest::newRow("blue computer") << QStringLiteral(":/assets/computer_blue.ico");
    QTest::newRow("program") << QStringLiteral(":/assets/vantrel.ico");
}

void TestAssets::iconsGiveA32PixelPixmap()
{
    QFETCH(QString, path);

    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    QVERIFY(icon.availableSizes().contains(QSize(32, 32)));

    // QIcon may return a pixmap smaller than the one asked for, so the size is checked before the
    // loops read 32 by 32 pixels.
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.hasAlphaChannel());
    // A colour image, not the black-and-white one that the program icon also holds.
    bool coloured = false;
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Partly or fully transparent pixels are left out: their colour says nothing about
            // which image was chosen.
            if (qAlpha(pixel) == 255) {
                ++opaque;
                coloured = coloured || qRed(pixel) != qGreen(pixel) || qGreen(pixel) != qBlue(pixel);
            }
        }
    }
    // More than 512 of the 1024 pixels, in line with the format test's limit on the mask.
    QVERIFY(opaque > 32 * 32 / 2);
    QVERIFY(coloured);
}

// QPixmap and QIcon need a GUI application object, which QTEST_GUILESS_MAIN would not create.
QTEST_MAIN(TestAssets)
#include "tst_assets.moc"
