// Writes the program icon's images of the given sizes as PNG files, for the
// desktop's icon theme: vantrel_icon_png <icon.ico> <size>=<file.png> ...
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QTextStream>

#include <map>
#include <set>

namespace {

int distinctColours(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::set<QRgb> colours;
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        colours.insert(line, line + argb.width());
    }
    return static_cast<int>(colours.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        err << "usage: vantrel_icon_png <icon.ico> <size>=<file.png> ..." << Qt::endl;
        return 2;
    }

    // An icon file may hold several images of one size (a monochrome one
    // beside a coloured one); the one with the most colours is kept.
    std::map<int, QImage> bySize;
    QImageReader reader(arguments.at(1));
    do {
        const QImage image = reader.read();
        if (image.isNull()) {
            break;
        }
        QImage &best = bySize[image.width()];
        if (best.isNull() || distinctColours(image) > distinctColours(best)) {
            best = image;
        }
    } while (reader.jumpToNextImage());
    if (bySize.empty()) {
        err << "vantrel_icon_png: " << arguments.at(1) << ": " << reader.errorString() << Qt::endl;
        return 1;
    }

    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QStringList request = arguments.at(i).split(QLatin1Char('='));
        bool ok = false;
        const int size = request.value(0).toInt(&ok);
        if (request.size() != 2 || !ok) {
            err << "vantrel_icon_png: bad request " << arguments.at(i) << Qt::endl;
            return 2;
        }
        const auto found = bySize.find(size);
        if (found == bySize.end() || found->second.height() != size) {
            err << "vantrel_icon_png: " << arguments.at(1) << " has no " << size << " x " << size << " image"
                << Qt::endl;
            return 1;
        }
        if (!found->second.convertToFormat(QImage::Format_ARGB32).save(request.at(1), "PNG")) {
            err << "vantrel_icon_png: cannot write " << request.at(1) << Qt::endl;
            return 1;
        }
    }
    return 0;
}
