// Draws Vantrel's pictures and writes them as Windows bitmaps and icons.
//
//     vantrel_make_assets <output-folder>
//
// The files it writes are committed under assets/ and compiled into the program;
// this tool only regenerates them. The encoders below build every header by hand
// so that the bit depths, palettes and masks are exactly the ones the wizard
// windows were laid out for, whatever a library writer would choose by itself.

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRect>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTransform>

#include <array>
#include <optional>
#include <tuple>
#include <utility>

namespace {

// The 16 colours every Windows display could show, in palette order.
constexpr std::array<QRgb, 16> standardPalette = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

constexpr std::array<QRgb, 2> monoPalette = {qRgb(0, 0, 0), qRgb(255, 255, 255)};

const QColor black(0, 0, 0);
const QColor darkGrey(128, 128, 128);
const QColor lightGrey(192, 192, 192);
const QColor white(255, 255, 255);
const QColor green(0, 255, 0);
const QColor cyan(0, 255, 255);

// Text is smoothed with these greys and nothing else, so that the bitmaps keep
// to five colours and look the same on a display with a 256-colour palette.
constexpr std::array<int, 5> inkLevels = {0, 64, 128, 192, 255};

void putU16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xff));
    out.append(char(value >> 8));
}

void putU32(QByteArray &out, quint32 value)
{
    putU16(out, quint16(value & 0xffff));
    putU16(out, quint16(value >> 16));
}

void putU8(QByteArray &out, quint8 value)
{
    out.append(char(value));
}

int paddedRowBytes(int width, int bitsPerPixel)
{
    return ((width * bitsPerPixel + 31) / 32) * 4;
}

void putInfoHeader(QByteArray &out, int width, int height, int bitsPerPixel, quint32 imageSize, quint32 pixelsPerMetre)
{
    putU32(out, 40);
    putU32(out, quint32(width));
    putU32(out, quint32(height));
    putU16(out, 1);
    putU16(out, quint16(bitsPerPixel));
    putU32(out, 0); // BI_RGB
    putU32(out, imageSize);
    putU32(out, pixelsPerMetre);
    putU32(out, pixelsPerMetre);
    putU32(out, 0);
    putU32(out, 0);
}

// A 24-bit BI_RGB bitmap at 96 dpi, rows bottom-up.
QByteArray encodeBmp(const QImage &image)
{
    constexpr quint32 fileHeaderSize = 14;
    constexpr quint32 infoHeaderSize = 40;
    constexpr quint32 pixelsPerMetre = 3780; // 96 dots per inch
    const int rowBytes = paddedRowBytes(image.width(), 24);
    const quint32 imageSize = quint32(rowBytes * image.height());

    QByteArray out;
    out.append("BM", 2);
    putU32(out, fileHeaderSize + infoHeaderSize + imageSize);
    putU16(out, 0);
    putU16(out, 0);
    putU32(out, fileHeaderSize + infoHeaderSize);
    putInfoHeader(out, image.width(), image.height(), 24, imageSize, pixelsPerMetre);
    for (int y = image.height() - 1; y >= 0; --y) {
        const qsizetype rowStart = out.size();
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            putU8(out, quint8(qBlue(pixel)));
            putU8(out, quint8(qGreen(pixel)));
            putU8(out, quint8(qRed(pixel)));
        }
        while (out.size() - rowStart < rowBytes) {
            putU8(out, 0);
        }
    }
    return out;
}

struct IconImage
{
    QImage picture; // ARGB32; alpha 0 marks the transparent pixels
    int bitsPerPixel = 4;
};

template<std::size_t N>
std::optional<int> paletteIndex(const std::array<QRgb, N> &palette, QRgb colour)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (palette[i] == (colour | 0xff000000u)) {
            return int(i);
        }
    }
    return std::nullopt;
}

// One icon image in the DIB layout that icon files use: the info header with
// doubled height, the palette, the colour bits and then the 1-bit AND mask.
// Transparent pixels carry colour 0 and a set mask bit, so that the screen
// shows through unchanged.
QByteArray encodeIconImage(const IconImage &icon, QString *error)
{
    const QImage &picture = icon.picture;
    const int width = picture.width();
    const int height = picture.height();
    const int colourRowBytes = paddedRowBytes(width, icon.bitsPerPixel);
    const int maskRowBytes = paddedRowBytes(width, 1);
    const int pixelsPerByte = 8 / icon.bitsPerPixel;

    QByteArray colourBits(colourRowBytes * height, '\0');
    QByteArray maskBits(maskRowBytes * height, '\0');
    for (int y = 0; y < height; ++y) {
        const int row = height - 1 - y;
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = picture.pixel(x, y);
            int index = 0;
            if (qAlpha(pixel) == 0) {
                maskBits[row * maskRowBytes + x / 8] = char(maskBits[row * maskRowBytes + x / 8] | (0x80 >> (x % 8)));
            } else {
                const std::optional<int> found
                    = icon.bitsPerPixel == 1 ? paletteIndex(monoPalette, pixel) : paletteIndex(standardPalette, pixel);
                if (!found) {
                    *error = QStringLiteral("colour %1 at %2,%3 of a %4x%4 image is not in its palette")
                                 .arg(QColor(pixel).name())
                                 .arg(x)
                                 .arg(y)
                                 .arg(width);
                    return {};
                }
                index = *found;
            }
            const int shift = (pixelsPerByte - 1 - x % pixelsPerByte) * icon.bitsPerPixel;
            char &byte = colourBits[row * colourRowBytes + x / pixelsPerByte];
            byte = char(byte | (index << shift));
        }
    }

    QByteArray out;
    putInfoHeader(out, width, height * 2, icon.bitsPerPixel, quint32(colourBits.size() + maskBits.size()), 0);
    const auto putPalette = [&out](const auto &palette) {
        for (QRgb colour : palette) {
            putU8(out, quint8(qBlue(colour)));
            putU8(out, quint8(qGreen(colour)));
            putU8(out, quint8(qRed(colour)));
            putU8(out, 0);
        }
    };
    if (icon.bitsPerPixel == 1) {
        putPalette(monoPalette);
    } else {
        putPalette(standardPalette);
    }
    out.append(colourBits);
    out.append(maskBits);
    return out;
}

QByteArray encodeIco(const QList<IconImage> &images, QString *error)
{
    constexpr quint32 directorySize = 6;
    constexpr quint32 entrySize = 16;

    QList<QByteArray> encoded;
    for (const IconImage &image : images) {
        encoded.append(encodeIconImage(image, error));
        if (encoded.last().isEmpty()) {
            return {};
        }
    }

    QByteArray out;
    putU16(out, 0);
    putU16(out, 1); // icon, not cursor
    putU16(out, quint16(images.size()));
    quint32 offset = directorySize + entrySize * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const IconImage &image = images[i];
        putU8(out, quint8(image.picture.width()));
        putU8(out, quint8(image.picture.height()));
        putU8(out, quint8(1 << image.bitsPerPixel));
        putU8(out, 0);
        putU16(out, 1);
        putU16(out, quint16(image.bitsPerPixel));
        putU32(out, quint32(encoded[i].size()));
        putU32(out, offset);
        offset += quint32(encoded[i].size());
    }
    for (const QByteArray &data : encoded) {
        out.append(data);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Placeholder text for the banner and the header.

struct TextArt
{
    QSize size;
    QStringList lines;
    bool bold = false;
    QRect inkBox;         // the pixels the ink must span exactly, in the finished picture
    bool rotated = false; // a quarter turn anticlockwise, reading bottom to top
};

QFont artFont(bool bold, QString *family)
{
    // Liberation Sans has Arial's metrics, which the boxes were measured with;
    // DejaVu Sans stands in on a machine without it.
    for (const QString &candidate : {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")}) {
        QFont font(candidate);
        font.setPixelSize(100);
        font.setBold(bold);
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setStyleStrategy(QFont::NoFontMerging);
        if (QFontInfo(font).family() == candidate) {
            *family = candidate;
            return font;
        }
    }
    *family = QFontInfo(QFont()).family();
    return QFont();
}

QRect inkBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qRed(image.pixel(x, y)) != 255) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// Lays the lines out as outlines, then stretches the outline's bounding box onto
// the ink box (kept a fraction of a pixel inside it so that its edge pixels get
// enough coverage to stay inked) and fills it antialiased. The greys are then
// reduced to the five ink levels.
QImage drawTextArt(const TextArt &art, qreal inset, QString *error)
{
    QString family;
    const QFont font = artFont(art.bold, &family);
    const QFontMetricsF metrics(font);

    QPainterPath outline;
    for (qsizetype i = 0; i < art.lines.size(); ++i) {
        // Tighter than the font's own line spacing: the lines stand in for a
        // logo, so they are set as a block.
        outline.addText(0, qreal(i) * metrics.height() * 0.92, font, art.lines[i]);
    }
    const QRectF from = outline.boundingRect();

    // The box in the unrotated layout, where text runs left to right.
    QRectF to = QRectF(art.inkBox);
    if (art.rotated) {
        to = QRectF(art.size.height() - art.inkBox.bottom() - 1, art.inkBox.left(), art.inkBox.height(),
                    art.inkBox.width());
    }
    to.adjust(inset, inset, -inset, -inset);

    QTransform fit;
    fit.translate(to.left(), to.top());
    fit.scale(to.width() / from.width(), to.height() / from.height());
    fit.translate(-from.left(), -from.top());
    QTransform place = fit;
    if (art.rotated) {
        // (x, y) -> (y, H - x): the top of the text ends up at the left edge.
        place = fit * QTransform(0, -1, 1, 0, 0, art.size.height());
    }

    QImage canvas(art.size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(white);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(black);
        painter.setTransform(place);
        painter.drawPath(outline);
    }

    QImage picture(art.size, QImage::Format_RGB32);
    for (int y = 0; y < art.size.height(); ++y) {
        for (int x = 0; x < art.size.width(); ++x) {
            const int value = qGray(canvas.pixel(x, y));
            int nearest = inkLevels[0];
            for (int level : inkLevels) {
                if (qAbs(level - value) < qAbs(nearest - value)) {
                    nearest = level;
                }
            }
            picture.setPixel(x, y, qRgb(nearest, nearest, nearest));
        }
    }

    const QRect bounds = inkBounds(picture);
    if (bounds != art.inkBox) {
        *error = QStringLiteral("ink of \"%1\" in %2 spans columns %3-%4, rows %5-%6")
                     .arg(art.lines.first(), family)
                     .arg(bounds.left())
                     .arg(bounds.right())
                     .arg(bounds.top())
                     .arg(bounds.bottom());
        return {};
    }
    return picture;
}

// The outline is stretched onto the box, so only the coverage of the edge
// pixels depends on the inset; try a few until every edge of the box is inked.
QImage drawTextArtFitted(const TextArt &art, QString *error)
{
    for (qreal inset : {0.3, 0.2, 0.1, 0.4, 0.0}) {
        QImage picture = drawTextArt(art, inset, error);
        if (!picture.isNull()) {
            error->clear();
            return picture;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// Icons, drawn pixel for pixel with aliased primitives in palette colours.

QImage blankIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

void fillPolygon(QPainter &painter, const QColor &colour, const QPolygon &polygon)
{
    painter.setPen(colour);
    painter.setBrush(colour);
    painter.drawPolygon(polygon);
}

void fillBox(QPainter &painter, const QColor &colour, int left, int top, int right, int bottom)
{
    painter.fillRect(QRect(QPoint(left, top), QPoint(right, bottom)), colour);
}

void line(QPainter &painter, const QColor &colour, int x1, int y1, int x2, int y2)
{
    painter.setPen(colour);
    painter.drawLine(x1, y1, x2, y2);
}

// A monitor on a flat system unit with a keyboard in front, turned a little so
// that the right-hand sides show.
QImage computer32(const QColor &screen)
{
    QImage image = blankIcon(32);
    QPainter painter(&image);

    // Keyboard, lying in front of the system unit.
    fillPolygon(painter, black, QPolygon({{2, 31}, {5, 27}, {30, 27}, {27, 31}}));
    fillPolygon(painter, lightGrey, QPolygon({{4, 30}, {6, 28}, {28, 28}, {26, 30}}));
    for (int x = 7; x <= 25; x += 2) {
        painter.setPen(darkGrey);
        painter.drawPoint(x, 28);
        painter.drawPoint(x - 1, 29);
    }
    line(painter, darkGrey, 9, 30, 21, 30);

    // System unit: top, front and side.
    fillPolygon(painter, black, QPolygon({{1, 20}, {4, 18}, {30, 18}, {30, 23}, {27, 26}, {1, 26}}));
    fillPolygon(painter, white, QPolygon({{3, 20}, {5, 19}, {29, 19}, {27, 20}}));
    fillBox(painter, lightGrey, 2, 21, 26, 25);
    fillPolygon(painter, darkGrey, QPolygon({{27, 21}, {29, 19}, {29, 23}, {27, 25}}));
    fillBox(painter, green, 4, 23, 5, 23);
    line(painter, black, 15, 23, 23, 23);
    line(painter, white, 15, 24, 23, 24);

    // Monitor: case, screen, side and the neck it stands on.
    fillBox(painter, black, 12, 17, 17, 19);
    fillPolygon(painter, black, QPolygon({{5, 2}, {8, 0}, {27, 0}, {27, 14}, {24, 17}, {5, 17}}));
    fillPolygon(painter, white, QPolygon({{7, 2}, {9, 1}, {26, 1}, {24, 2}}));
    fillBox(painter, lightGrey, 6, 3, 23, 16);
    fillPolygon(painter, darkGrey, QPolygon({{24, 3}, {26, 1}, {26, 14}, {24, 16}}));
    fillBox(painter, darkGrey, 8, 4, 21, 14);
    fillBox(painter, white, 9, 14, 21, 14);
    line(painter, white, 21, 5, 21, 14);
    fillBox(painter, screen, 9, 5, 20, 13);
    fillBox(painter, darkGrey, 13, 18, 16, 18);
    return image;
}

QImage computer16(const QColor &screen, const QColor &screenShade)
{
    QImage image = blankIcon(16);
    QPainter painter(&image);

    fillPolygon(painter, black, QPolygon({{1, 15}, {2, 13}, {15, 13}, {14, 15}}));
    line(painter, lightGrey, 3, 14, 13, 14);

    fillPolygon(painter, black, QPolygon({{0, 9}, {2, 8}, {15, 8}, {15, 10}, {13, 12}, {0, 12}}));
    fillBox(painter, lightGrey, 1, 10, 12, 11);
    line(painter, white, 2, 9, 13, 9);
    fillBox(painter, darkGrey, 13, 10, 14, 10);
    painter.setPen(darkGrey);
    painter.drawPoint(14, 9);
    painter.drawPoint(13, 11);
    painter.setPen(green);
    painter.drawPoint(2, 11);

    fillPolygon(painter, black, QPolygon({{2, 1}, {3, 0}, {13, 0}, {13, 6}, {12, 7}, {2, 7}}));
    line(painter, white, 3, 1, 11, 1);
    fillBox(painter, lightGrey, 3, 2, 11, 6);
    line(painter, darkGrey, 12, 1, 12, 6);
    fillBox(painter, screenShade, 4, 2, 10, 5);
    fillBox(painter, screen, 4, 2, 9, 4);
    painter.setPen(screenShade);
    painter.drawPoint(9, 4);
    fillBox(painter, black, 6, 8, 9, 8);
    return image;
}

// A window seen from its left, so that its right edge is the shorter one: the
// corners of the frame, where the title bar ends on each side, and how far the
// shadow falls.
struct WindowShape
{
    QPoint topLeft;
    QPoint topRight;
    QPoint bottomRight;
    QPoint bottomLeft;
    int titleLeft;  // last row of the title bar at the left edge
    int titleRight; // and at the right edge
    QPoint shadowOffset;
};

// Fills the frame in title-bar colour and the client area below it, then draws
// the outline last so that it covers wherever filling and line drawing round
// an edge pixel differently.
void drawWindow(QPainter &painter, const WindowShape &shape, const QColor &title, const QColor &client,
                const QColor &shadow)
{
    const QPolygon frame({shape.topLeft, shape.topRight, shape.bottomRight, shape.bottomLeft});
    if (shadow.isValid()) {
        fillPolygon(painter, shadow, frame.translated(shape.shadowOffset));
    }
    fillPolygon(painter, title, frame);
    const QPoint titleEndLeft(shape.topLeft.x(), shape.titleLeft);
    const QPoint titleEndRight(shape.topRight.x(), shape.titleRight);
    fillPolygon(painter, client, QPolygon({titleEndLeft, titleEndRight, shape.bottomRight, shape.bottomLeft}));
    painter.setPen(black);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(frame);
    painter.drawLine(titleEndLeft, titleEndRight);
}

const WindowShape window32{{2, 3}, {27, 7}, {27, 24}, {2, 28}, 9, 11, {2, 2}};

QImage programIcon32()
{
    QImage image = blankIcon(32);
    QPainter painter(&image);
    drawWindow(painter, window32, cyan, white, darkGrey);
    // The close box at the right end of the title bar.
    fillBox(painter, white, 23, 8, 25, 9);
    painter.setPen(black);
    painter.drawPoint(24, 8);
    return image;
}

// Two colours only: the title bar is black and the shadow a checkerboard,
// which reads as grey.
QImage programIcon32Mono()
{
    QImage shadow = blankIcon(32);
    {
        QPainter painter(&shadow);
        const QPolygon frame({window32.topLeft, window32.topRight, window32.bottomRight, window32.bottomLeft});
        fillPolygon(painter, black, frame.translated(window32.shadowOffset));
    }
    QImage image = blankIcon(32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (qAlpha(shadow.pixel(x, y)) != 0 && (x + y) % 2 == 0) {
                image.setPixel(x, y, qRgb(0, 0, 0));
            }
        }
    }
    QPainter painter(&image);
    drawWindow(painter, window32, black, white, QColor());
    fillBox(painter, white, 23, 8, 25, 9);
    painter.setPen(black);
    painter.drawPoint(24, 8);
    return image;
}

QImage programIcon16()
{
    QImage image = blankIcon(16);
    QPainter painter(&image);
    drawWindow(painter, WindowShape{{1, 1}, {13, 3}, {13, 12}, {1, 14}, 4, 5, {1, 1}}, cyan, white, darkGrey);
    return image;
}

bool writeFile(const QString &path, const QByteArray &bytes, QTextStream &err)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        err << "vantrel_make_assets: cannot write " << path << ": " << file.errorString() << Qt::endl;
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Fonts need a GUI application, but nothing is shown. The platform is fixed
    // because each one may pick and shape fonts its own way, and the files must
    // come out the same byte for byte on every run.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);

    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        err << "usage: vantrel_make_assets <output-folder>" << Qt::endl;
        return 2;
    }
    const QDir folder(arguments.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        err << "vantrel_make_assets: cannot create " << folder.path() << Qt::endl;
        return 1;
    }

    const TextArt banner{
        QSize(98, 293),
        {QStringLiteral("A Image or somthing here a"), QStringLiteral("good idea would be the"),
         QStringLiteral("product logo")},
        false,
        QRect(QPoint(19, 42), QPoint(71, 249)),
        true,
    };
    const TextArt header{
        QSize(244, 43), {QStringLiteral("Company Logo here")}, true, QRect(QPoint(42, 14), QPoint(195, 28)), false,
    };

    QString error;
    QList<std::pair<QString, QByteArray>> files;
    for (const auto &[name, art] :
         {std::pair{QStringLiteral("banner.bmp"), banner}, std::pair{QStringLiteral("header.bmp"), header}}) {
        const QImage picture = drawTextArtFitted(art, &error);
        if (picture.isNull()) {
            err << "vantrel_make_assets: " << name << ": " << error << Qt::endl;
            return 1;
        }
        files.append({name, encodeBmp(picture)});
    }

    const std::array<std::tuple<QString, QList<IconImage>>, 3> icons = {{
        {QStringLiteral("computer_red.ico"),
         {{computer16(QColor(255, 0, 0), QColor(128, 0, 0)), 4}, {computer32(QColor(255, 0, 0)), 4}}},
        {QStringLiteral("computer_blue.ico"),
         {{computer16(QColor(0, 0, 255), QColor(0, 0, 128)), 4}, {computer32(QColor(0, 0, 255)), 4}}},
        {QStringLiteral("vantrel.ico"), {{programIcon32Mono(), 1}, {programIcon32(), 4}, {programIcon16(), 4}}},
    }};
    for (const auto &[name, images] : icons) {
        const QByteArray bytes = encodeIco(images, &error);
        if (bytes.isEmpty()) {
            err << "vantrel_make_assets: " << name << ": " << error << Qt::endl;
            return 1;
        }
        files.append({name, bytes});
    }

    for (const auto &[name, bytes] : files) {
        if (!writeFile(folder.filePath(name), bytes, err)) {
            return 1;
        }
    }
    return 0;
}
