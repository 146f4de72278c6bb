/*
 * Checks the live windows of the program against hand-written layouts, from the text of a dump
 * down to single pixels. dumpWindow walks a form's layout table and writes one line per row, and
 * expectedWindow parses the same wording from a resource file, so a test can compare the two as
 * strings or use the parsed controls to drive further checks. The remaining tests probe what text
 * can't show: stacking, focus order, clipping, painted colours and the fonts really picked. A test
 * builds its own TestWindows as a local, and the form and widget references it takes from there
 * are meant for use within that scope.
 */
#include "support/caption_fit.h"
#include "support/fake_platform.h"

#include "elements/widgets.h"
#include "platform/inet.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <vector>

using namespace vantrel;
using namespace vantrel::test;

// A window's title label.
using TitleOf = vantrel::Label (*)(WindowSet &);
// Lets a TitleOf travel through QTest::addColumn and QFETCH, which store test data as meta-types.
// A function pointer is passed rather than a label because the data rows are made before the test
// has built its windows.
Q_DECLARE_METATYPE(TitleOf)

namespace {

// An added picture needs a path in asset, a word in pictureName and a place in the loop of
// pictureToken; without the last, a window showing it is dumped as "picture=unknown".
enum class Picture { None, Banner, Header, BlueScreen, RedScreen };

// A twip is 1/1440 inch, so at 96 dots per inch one pixel is 15 twips: px(2805) is 187. The
// division drops any remainder.
constexpr int px(int twips)
{
    return twips / 15;
}

// The picture as the asset holds it; for an icon, its 32 x 32 image.
QImage asset(Picture picture)
{
    // Stays null only for None, which returns before the reader is made.
    const char *path = nullptr;
    switch (picture) {
    case Picture::None:
        return QImage();
    case Picture::Banner:
        path = ":/assets/banner.bmp";
        break;
    case Picture::Header:
        path = ":/assets/header.bmp";
        break;
    case Picture::BlueScreen:
        path = ":/assets/computer_blue.ico";
        break;
    case Picture::RedScreen:
        path = ":/assets/computer_red.ico";
        break;
    }
    QImageReader reader(QString::fromLatin1(path));
    // An icon file can hold several sizes, so the images are read in turn until one is 32 pixels
    // wide; the two bitmaps are taken as first read, whatever their width. The common ARGB32
    // format matters because pictureToken compares with QImage's ==, which also looks at the
    // format.
    do {
        const QImage image = reader.read();
        if (image.width() == 32 || picture == Picture::Banner || picture == Picture::Header) {
            return image.convertToFormat(QImage::Format_ARGB32);
        }
    } while (reader.jumpToNextImage());
    // Reached when an icon has no image 32 pixels wide; the caller then gets a null image, which
    // matches no shown picture.
    return QImage();
}

// Looks the form up by the name in its own layout table, not by its title. An unknown name aborts
// the whole run through qFatal, so callers need no null check. The reference comes out of the set,
// which has to outlive its use.
Form &formNamed(TestWindows &set, const QString &name)
{
    for (Form *form : set->forms()) {
        if (QLatin1String(form->layout().name) == name) {
            return *form;
        }
    }
    qFatal("no window %s", qPrintable(name));
}

// A control by its name in a layout expectation.
template<typename T = QWidget>
T *control(QWidget &window, const char *name)
{
    // The search goes through all levels below the window, so controls inside a picture box are
    // found too. The result is null when no child has both the name and the type T.
    return window.findChild<T *>(QString::fromLatin1(name));
}

// Null for a control whose object is not a widget, such as a timer.
QWidget *widgetOf(const Control &control)
{
    return qobject_cast<QWidget *>(&control.object());
}

// The names of the widgets that accept tab focus, in the order Tab would visit them. Hidden and
// disabled widgets are listed as well, since the focus policy alone is tested.
QStringList focusChain(QWidget &window)
{
    QStringList names;
    // Qt's focus chain is a ring, so the walk starts just after the window and ends on coming back
    // to it.
    for (QWidget *widget = window.nextInFocusChain(); widget != &window; widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus) {
            names << widget->objectName();
        }
    }
    return names;
}

// The alpha byte is masked off, so results compare with plain 0xRRGGBB numbers. A colour made by
// qRgb carries alpha 0xff and needs the same mask before it is compared.
QRgb pixel(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xffffffu;
}

// Puts a caption on one line in double quotes, so that a control stays one line of the dump and
// expectedWindow can split its file at line breaks. The text a"b becomes "a\"b".
QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes must be doubled first; done later, this step would also double those added in
    // front of quotes and in "\n".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Six hex digits with leading zeros and without alpha: 0x80 gives #000080.
QString colorName(QRgb rgb)
{
    return QString::asprintf("#%06x", rgb & 0xffffffu);
}

// These words are part of the dump's vocabulary, so changing one calls for the same change in the
// expected layout files.
QString pictureName(Picture picture)
{
    switch (picture) {
    case Picture::None:
        return QString();
    case Picture::Banner:
        return QStringLiteral("banner");
    case Picture::Header:
        return QStringLiteral("header");
    case Picture::BlueScreen:
        return QStringLiteral("blue-screen");
    case Picture::RedScreen:
        return QStringLiteral("red-screen");
    }
    return QString();
}

// " picture=<name>" for the asset the picture shows, nothing for none.
QString pictureToken(const QPixmap &shown)
{
    if (shown.isNull()) {
        return QString();
    }
    // Brought to the format asset returns, as images of different formats compare unequal even
    // with the same picture in them.
    const QImage image = shown.toImage().convertToFormat(QImage::Format_ARGB32);
    for (Picture picture : {Picture::Banner, Picture::Header, Picture::BlueScreen, Picture::RedScreen}) {
        if (image == asset(picture)) {
            return QStringLiteral(" picture=") + pictureName(picture);
        }
    }
    // A picture is there but equals no asset, which keeps a wrong image apart from a missing one
    // in the dump.
    return QStringLiteral(" picture=unknown");
}

// Nothing for the window's own font, else " font=<family>,<points>[,bold][,italic]...".
QString fontToken(const QFont &font, const QFont &windowFont)
{
    if (font == windowFont) {
        return QString();
    }
    QString token
        = QStringLiteral(" font=") + quoted(font.family()) + QLatin1Char(',') + QString::number(font.pointSizeF());
    // Normal weight adds nothing and bold adds a word; a weight between or beyond them is written
    // as a number, so that it can't pass for either.
    if (font.weight() == QFont::Bold) {
        token += QStringLiteral(",bold");
    } else if (font.weight() != QFont::Normal) {
        token += QStringLiteral(",weight=%1").arg(int(font.weight()));
    }
    for (const auto &[on, name] : {std::pair{font.italic(), "italic"}, std::pair{font.underline(), "underline"},
                                   std::pair{font.strikeOut(), "strikeout"}}) {
        if (on) {
            token += QLatin1Char(',') + QLatin1String(name);
        }
    }
    return token;
}

// Translates an object's class into the short kind word of the dump. The match goes through
// inherits, so a subclass of a listed class gets that class's word, and the first hit in the table
// wins. Other classes show up as "other:" with the class name, which makes an unexpected type
// visible in the diff instead of hiding it. isGraphical, isWindowed and the timer branch of
// dumpWindow depend on these exact words.
QString kindName(const QObject &object)
{
    static const std::pair<const char *, const char *> kinds[] = {
        {"vantrel::ButtonWidget", "Button"},
        {"vantrel::LabelWidget", "Label"},
        {"vantrel::PictureBoxWidget", "PictureBox"},
        {"vantrel::ImageWidget", "Image"},
        {"vantrel::LineWidget", "Line"},
        {"vantrel::ProgressBarWidget", "ProgressBar"},
        {"QTimer", "Timer"},
        {"vantrel::Inet", "Inet"},
    };
    for (const auto &[className, kind] : kinds) {
        if (object.inherits(className)) {
            return QString::fromLatin1(kind);
        }
    }
    return QStringLiteral("other:") + QString::fromLatin1(object.metaObject()->className());
}

// The live window as text, one line for the window and one for each row of
// its layout table, in the table's order. Positions are pixels in the client
// area of the control's parent: the window's, or a picture box's inside its
// 2-pixel border.
QStringList dumpWindow(Form &form)
{
    QWidget &top = form.widget();
    QStringList lines;

    QString window = QStringLiteral("window %1 %2 %3x%4")
                         .arg(top.objectName(), quoted(top.windowTitle()))
                         .arg(top.width())
                         .arg(top.height());
    // "fixed" and "sizable" are each written only when size limits and title bar flags agree. A
    // mixed state, such as a locked size with a maximize box, falls to the last branch, which
    // prints the raw limits and flags so that the diff shows what is off.
    const Qt::WindowFlags flags = top.windowFlags();
    if (top.minimumSize() == top.size() && top.maximumSize() == top.size() && (flags & Qt::CustomizeWindowHint)
        && (flags & Qt::WindowCloseButtonHint) && !(flags & Qt::WindowMinimizeButtonHint)
        && !(flags & Qt::WindowMaximizeButtonHint)) {
        window += QStringLiteral(" fixed");
    } else if (top.minimumSize().width() < top.width() && top.maximumSize().width() > top.width()
               && top.minimumSize().height() < top.height() && top.maximumSize().height() > top.height()
               && (!(flags & Qt::CustomizeWindowHint)
                   || (flags & Qt::WindowMinMaxButtonsHint) == Qt::WindowMinMaxButtonsHint)) {
        // Without a customised title bar the window keeps every standard box.
        window += QStringLiteral(" sizable");
    } else {
        window += QStringLiteral(" min=%1x%2 max=%3x%4 flags=%5")
                      .arg(top.minimumWidth())
                      .arg(top.minimumHeight())
                      .arg(top.maximumWidth())
                      .arg(top.maximumHeight())
                      .arg(QString::number(int(flags), 16));
    }
    window += top.windowIcon().isNull() ? QStringLiteral(" no-icon") : QStringLiteral(" icon");
    lines << window;

    const QFont windowFont = top.font();
    // Counted by number rather than by element because the row number is also what the Timer
    // handle below is built from.
    for (int rowNumber = 0; rowNumber < int(form.layout().controls.size()); ++rowNumber) {
        const ControlLayout &row = form.layout().controls[std::size_t(rowNumber)];
        // A negative index marks a single control; an element of a control array carries its index
        // in the object name, as in "Label1(8)".
        const QString name = row.index < 0 ? QString::fromLatin1(row.name)
                                           : QStringLiteral("%1(%2)").arg(QString::fromLatin1(row.name)).arg(row.index);
        // The tab place is copied from the layout table, whereas the " focus" word further down
        // comes from the live widget. That Tab really follows these places is the business of
        // tabOrderFollowsTabPlaces.
        const QString tab = row.tabIndex >= 0 ? QStringLiteral(" tab=%1").arg(row.tabIndex) : QString();
        QObject *object = top.findChild<QObject *>(name);
        if (!object) {
            // A row without a live object still yields a line, so the lines after it keep their
            // places and the diff points at this control alone.
            lines << name + QStringLiteral(" missing");
            continue;
        }
        const QString kind = kindName(*object);
        QString line = name + QLatin1Char(' ') + kind;
        if (kind == QLatin1String("Timer")) {
            // The cast is sound because kindName gives "Timer" only to objects that inherit
            // QTimer.
            auto *timer = static_cast<QTimer *>(object);
            line += tab + QStringLiteral(" interval=%1").arg(vantrel::Timer(form, rowNumber).Interval())
                    + (timer->isActive() ? QStringLiteral(" running") : QStringLiteral(" stopped"));
            lines << line;
            continue;
        }
        // Objects that are neither timers nor widgets have no geometry or looks to report, so the
        // line ends here.
        if (!object->isWidgetType()) {
            lines << line + tab;
            continue;
        }
        auto *widget = static_cast<QWidget *>(object);

        // The container is the nearest named ancestor below the window.
        QWidget *parent = widget->parentWidget();
        // Unnamed widgets in between are skipped, so a control held by an inner, nameless widget
        // of a picture box is still reported as being in the box.
        while (parent && parent != &top && parent->objectName().isEmpty()) {
            parent = parent->parentWidget();
        }
        QPoint clientOrigin;
        if (parent && parent != &top) {
            line += QStringLiteral(" in ") + parent->objectName();
            // mapTo measures from the box's outer corner, while layouts count from inside the
            // border. A control 12,7 from the outer corner is thus written as 10,5.
            clientOrigin = QPoint(2, 2);
        } else if (!parent) {
            // The chain of parent widgets ended without meeting the window. The position is then
            // taken against the window itself.
            line += QStringLiteral(" outside");
            parent = &top;
        }
        // A line is described by its two end points as the widget holds them, not by its bounding
        // box, so no mapping and no border offset are applied.
        if (auto *drawn = qobject_cast<LineWidget *>(widget)) {
            line += QStringLiteral(" %1,%2-%3,%4")
                        .arg(drawn->from().x())
                        .arg(drawn->from().y())
                        .arg(drawn->to().x())
                        .arg(drawn->to().y());
        } else {
            const QPoint at = widget->mapTo(parent, QPoint()) - clientOrigin;
            line += QStringLiteral(" %1,%2 %3x%4").arg(at.x()).arg(at.y()).arg(widget->width()).arg(widget->height());
        }
        line += tab;
        // isHidden tells whether the control itself was hidden. isVisible would not do, since it
        // is false for the children of a window that hasn't been shown, as here in most tests.
        if (widget->isHidden()) {
            line += QStringLiteral(" hidden");
        }
        if (!widget->isEnabled()) {
            line += QStringLiteral(" disabled");
        }
        if (widget->focusPolicy() & Qt::TabFocus) {
            line += QStringLiteral(" focus");
        }

        if (auto *drawn = qobject_cast<LineWidget *>(widget)) {
            line += QStringLiteral(" color=%1 width=%2").arg(colorName(drawn->color())).arg(drawn->lineWidth());
        } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
            // Either property lets the button answer the Enter key in a dialog, so both count as
            // default.
            if (button->isDefault() || button->autoDefault()) {
                line += QStringLiteral(" default");
            }
            line += fontToken(button->font(), windowFont) + QStringLiteral(" text=") + quoted(button->text());
        } else if (auto *label = qobject_cast<LabelWidget *>(widget)) {
            if (!label->wordWrap()) {
                line += QStringLiteral(" nowrap");
            }
            if (label->alignment() & Qt::AlignHCenter) {
                line += QStringLiteral(" centred");
            }
            // Transparency is held in two places, the label's own flag and Qt's
            // autoFillBackground, and the two should be opposites. When they are, one of the first
            // two branches names the result; when they disagree, the last branch spells out the
            // contradiction.
            if (label->isTransparent() && !label->autoFillBackground()) {
                line += QStringLiteral(" transparent");
            } else if (!label->isTransparent() && label->autoFillBackground()) {
                const QColor fill = label->palette().color(QPalette::Window);
                // Black is tested before the window colour, so a black label reads "back=black"
                // even on a black window. A colour that is neither is written as hex.
                line += fill == QColor(Qt::black) ? QStringLiteral(" back=black")
                        : fill == top.palette().color(QPalette::Window)
                            ? QStringLiteral(" back=face")
                            : QStringLiteral(" back=") + colorName(fill.rgb());
            } else {
                line += label->isTransparent() ? QStringLiteral(" transparent-filled")
                                               : QStringLiteral(" opaque-unfilled");
            }
            line += fontToken(label->font(), windowFont) + QStringLiteral(" text=") + quoted(label->text());
        } else if (auto *image = qobject_cast<ImageWidget *>(widget)) {
            line += pictureToken(image->picture());
        } else if (auto *box = qobject_cast<PictureBoxWidget *>(widget)) {
            line += pictureToken(box->picture());
        } else if (auto *bar = qobject_cast<ProgressBarWidget *>(widget)) {
            line += QStringLiteral(" range=%1-%2 value=%3").arg(bar->minimum()).arg(bar->maximum()).arg(bar->value());
            if (bar->orientation() != Qt::Horizontal) {
                line += QStringLiteral(" vertical");
            }
        }
        lines << line;
    }
    return lines;
}

// The layout each window is expected to have, as tests/layout/<window>.txt
// writes it out in the words of dumpWindow. Nothing there is read from the
// program's own tables, so a slip in either shows as a difference.
struct ExpectedControl
{
    // Written the way the object is named, index included, so it can be handed straight to
    // control().
    QString name;
    QString kind;
    QString container; // empty: the window
    // True when the line has no " font=" word, which is how fontToken writes a control drawn in
    // the window's font.
    bool windowFont = true;
    bool captioned = false; // a label or button with a caption
};

struct ExpectedWindow
{
    // Holds the window's own line first, so the control at position i in the list below was read
    // from line i + 1.
    QStringList lines;
    QList<ExpectedControl> controls; // in the layout's order
};

// Each name serves twice: it picks the expected layout file and finds the live form through
// formNamed. Adding a window here brings it into the layout, stacking, window font and caption
// tests at once.
const QStringList windowNames{"frmMenu", "frmUpdate", "frmUpdate2", "frmUpdate3"};

// Reads a layout file and keeps its lines whole for the comparison, then parses from each control
// line the few facts other tests need. A file that can't be opened aborts the run, so a test
// doesn't pass for want of expectations.
ExpectedWindow expectedWindow(const QString &window)
{
    ExpectedWindow expected;
    QFile file(QStringLiteral(":/layout/%1.txt").arg(window));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("no expected layout for %s", qPrintable(window));
    }
    // Empty parts are skipped so that the line break at the end of the file doesn't count as a
    // further line.
    expected.lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : std::as_const(expected.lines).mid(1)) {
        // Everything from the caption on is cut off before the line is split, or a word in a
        // caption could be taken for a token. From Label3 Label in Picture1 5,6 40x13 text="put in
        // here" the container comes out as Picture1. Without a caption indexOf gives -1, and
        // left(-1) returns the whole line.
        const int caption = line.indexOf(QLatin1String(" text=\""));
        const QStringList words = line.left(caption).split(QLatin1Char(' '));
        ExpectedControl control;
        control.name = words.value(0);
        control.kind = words.value(1);
        const int in = words.indexOf(QStringLiteral("in"));
        if (in > 0) {
            control.container = words.value(in + 1);
        }
        control.windowFont = !line.left(caption).contains(QLatin1String(" font="));
        // Both a line with no text and one with an empty text count as uncaptioned, which keeps
        // them out of everyCaptionFitsItsBox.
        control.captioned = caption >= 0 && line.mid(caption) != QLatin1String(" text=\"\"");
        expected.controls << control;
    }
    return expected;
}

// These kinds lie beneath the windowed ones within the same parent. Timer and Inet belong to
// neither group and so take no part in the stacking test.
bool isGraphical(const QString &kind)
{
    return kind == QLatin1String("Label") || kind == QLatin1String("Image") || kind == QLatin1String("Line");
}

// Together with isGraphical this covers the widget kinds kindName knows; a new widget kind has to
// be added to one of the two, or the stacking test won't expect it.
bool isWindowed(const QString &kind)
{
    return kind == QLatin1String("Button") || kind == QLatin1String("PictureBox")
           || kind == QLatin1String("ProgressBar");
}

// The lines of expected and actual, each marked: "  " in both, "- " only in
// expected, "+ " only in actual.
QString lineDiff(const QStringList &expected, const QStringList &actual)
{
    const qsizetype rows = expected.size();
    const qsizetype columns = actual.size();
    // common[i][j]: the longest common run of expected[i..] and actual[j..].
    std::vector<std::vector<int>> common(std::size_t(rows + 1), std::vector<int>(std::size_t(columns + 1)));
    // The table is filled from the end backwards, because an entry needs its neighbours below and
    // to the right. The extra row and column stay zero and stand for an exhausted list. Equal
    // lines extend a match by one; otherwise the better of dropping either line is kept. The
    // matched lines need not be adjacent.
    for (qsizetype i = rows - 1; i >= 0; --i) {
        for (qsizetype j = columns - 1; j >= 0; --j) {
            common[std::size_t(i)][std::size_t(j)] = expected[i] == actual[j]
                                                         ? common[std::size_t(i + 1)][std::size_t(j + 1)] + 1
                                                         : std::max(common[std::size_t(i + 1)][std::size_t(j)],
                                                                    common[std::size_t(i)][std::size_t(j + 1)]);
        }
    }
    QStringList marked;
    qsizetype i = 0;
    qsizetype j = 0;
    // Walks forward through the table, taking common lines first and otherwise dropping the side
    // that keeps the longer match. On a tie the expected line goes first, so a changed line shows
    // as "- " followed by "+ ". For A B C against A X C the result is A, - B, + X, C.
    while (i < rows || j < columns) {
        if (i < rows && j < columns && expected[i] == actual[j]) {
            marked << QStringLiteral("  ") + expected[i++];
            ++j;
        } else if (i < rows
                   && (j == columns
                       || common[std::size_t(i + 1)][std::size_t(j)] >= common[std::size_t(i)][std::size_t(j + 1)])) {
            marked << QStringLiteral("- ") + expected[i++];
        } else {
            // Also taken when expected has run out; the loop condition then guarantees that j is
            // still within actual.
            marked << QStringLiteral("+ ") + actual[j++];
        }
    }
    return marked.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. The two are tied by name alone, so they must be renamed together. Columns
// are fetched by name and type as well, and a QFETCH has to match its addColumn in both.
class tst_Layout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void windowsMatchTheirLayout_data();
    void windowsMatchTheirLayout();
    void stackingFollowsTheLayoutOrder_data();
    void stackingFollowsTheLayoutOrder();
    void endButtonCoversNextButton();
    void chaserStripRunsLeftToRightOverTheIcons();
    void tabOrderFollowsTabPlaces_data();
    void tabOrderFollowsTabPlaces();
    void engravedRuleAboveTheButtonRow_data();
    void engravedRuleAboveTheButtonRow();
    void bannerIsClippedInsideItsBorder();
    void transparentLabelIgnoresBackColor_data();
    void transparentLabelIgnoresBackColor();
    void opaqueSegmentShowsBackColorOverItsWholeBox();
    void fontsResolveToRealFamilies_data();
    void fontsResolveToRealFamilies();
    void windowFontIsTheEightPointDialogFont_data();
    void windowFontIsTheEightPointDialogFont();
    void everyCaptionFitsItsBox_data();
    void everyCaptionFitsItsBox();
};

// Qt Test calls this after each test function and data row, also when a check has failed and
// returned early. The test's local TestWindows is out of scope by then.
void tst_Layout::cleanup()
{
    verifyNoWindowLeft();
}

// Also called by the stacking and window font tests for their rows, so a column added here reaches
// them too.
void tst_Layout::windowsMatchTheirLayout_data()
{
    QTest::addColumn<QString>("window");
    for (const QString &window : windowNames) {
        QTest::newRow(qPrintable(window)) << window;
    }
}

// The live window, dumped control by control, reads exactly as its expected
// layout, a difference printing as a diff of the two, and holds no other
// named control.
void tst_Layout::windowsMatchTheirLayout()
{
    QFETCH(QString, window);
    const ExpectedWindow expected = expectedWindow(window);
    TestWindows set;
    Form &form = formNamed(set, window);
    QWidget &top = form.widget();
    const QStringList live = dumpWindow(form);
    // Compared by hand rather than with QCOMPARE, which would report just the first differing
    // entry instead of the diff.
    if (live != expected.lines) {
        QFAIL(qPrintable(QStringLiteral("the live window (+) differs from tests/layout/%1.txt (-):\n%2")
                             .arg(window, lineDiff(expected.lines, live))));
    }

    // The dump follows the program's table; no control beyond it is in the window.
    QStringList names;
    const auto children = top.findChildren<QObject *>();
    for (QObject *child : children) {
        // Names starting with "qt_" are left out because Qt uses that prefix for its own internal
        // child widgets.
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_"))) {
            names << child->objectName();
        }
    }
    QStringList expectedNames;
    for (const ExpectedControl &control : expected.controls) {
        expectedNames << control.name;
    }
    // findChildren follows the object tree and the file follows the layout table, so both lists
    // are sorted first. Duplicates survive sorting, so a second control under an existing name
    // makes the lists differ.
    names.sort();
    expectedNames.sort();
    QCOMPARE(names, expectedNames);
}

void tst_Layout::stackingFollowsTheLayoutOrder_data()
{
    windowsMatchTheirLayout_data();
}

// Among the children of one parent, graphical controls come first (below) in
// layout order, then windowed controls in layout order.
void tst_Layout::stackingFollowsTheLayoutOrder()
{
    QFETCH(QString, window);
    const ExpectedWindow expected = expectedWindow(window);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();

    QList<QWidget *> parents{&top};
    for (const ExpectedControl &control : expected.controls) {
        const QByteArray container = control.container.toLatin1();
        if (!container.isEmpty() && !parents.contains(::control(top, container.constData()))) {
            // The leading :: is needed because the loop variable named control hides the function.
            // The same goes for the other calls written this way.
            QWidget *box = ::control(top, container.constData());
            QVERIFY(box);
            // Contained controls sit in the box's client area.
            const auto labels = box->findChildren<LabelWidget *>();
            QVERIFY(!labels.isEmpty());
            // The direct parent is taken from a label inside the box, since the contained controls
            // may sit in an inner widget rather than in the box itself. This is why a container
            // without a label fails the test above.
            parents << labels.first()->parentWidget();
        }
    }
    for (QWidget *parent : parents) {
        QStringList order;
        for (bool graphical : {true, false}) {
            for (const ExpectedControl &control : expected.controls) {
                QWidget *widget = ::control(top, control.name.toLatin1().constData());
                if (widget && widget->parentWidget() == parent
                    && (graphical ? isGraphical(control.kind) : isWindowed(control.kind))) {
                    order << control.name;
                }
            }
        }
        QStringList actual;
        // Qt stacks sibling widgets in the order of the parent's child list, the last one on top,
        // so comparing this list compares the stacking. Unnamed children are passed over.
        for (QObject *child : parent->children()) {
            if (child->isWidgetType() && !child->objectName().isEmpty()) {
                actual << child->objectName();
            }
        }
        QCOMPARE(actual, order);
    }
}

void tst_Layout::endButtonCoversNextButton()
{
    TestWindows set;
    FrmUpdate2 &page = set->frmUpdate2;
    QWidget &top = page.widget();
    // A point at 280 + 40, 264 + 12, that is 320,276, which both buttons cover. childAt passes
    // over hidden widgets, so it returns the next button while the end button is hidden and the
    // end button once that is shown, although the next button is enabled.
    const QPoint place(px(4200) + 40, px(3960) + 12);
    QCOMPARE(top.childAt(place), widgetOf(page.NextButton));
    page.CloseUpdate.setVisible(true);
    page.NextButton.setEnabled(true);
    QCOMPARE(top.childAt(place), widgetOf(page.CloseUpdate));
    page.CloseUpdate.setVisible(false);
    QCOMPARE(top.childAt(place), widgetOf(page.NextButton));
}

// The eight segments, left to right, 3 pixels apart on one row; the end bars
// lie over the computer icons, on screen as well as in the widget order.
void tst_Layout::chaserStripRunsLeftToRightOverTheIcons()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    QWidget &top = page.widget();
    QRect previous;
    // The array index doesn't follow the position: element 8 is the leftmost.
    for (int index : {8, 1, 2, 3, 4, 5, 6, 7}) {
        QWidget *segment = widgetOf(page.Label1(index));
        QVERIFY(segment);
        QCOMPARE(segment->y(), 187);
        QCOMPARE(segment->height(), 2);
        if (!previous.isNull()) {
            // QRect::right() is the last column inside the rectangle, hence the + 1. A segment at
            // x 216 and 29 wide ends before 245, and with a gap of 3 the next one starts at 248.
            QCOMPARE(segment->x() - (previous.right() + 1), 3);
        }
        previous = segment->geometry();
    }

    const QPoint overBlue(px(1560) + 20, 187);
    const QPoint overRed(px(5160) + 5, 188);
    // Both points, 124,187 and 349,188, are first shown to lie within an icon. Without that,
    // finding the segment there would say nothing about which of the two is on top.
    QCOMPARE(widgetOf(page.Image2)->geometry().contains(overBlue), true);
    QCOMPARE(widgetOf(page.Image5)->geometry().contains(overRed), true);
    QCOMPARE(top.childAt(overBlue), widgetOf(page.Label1(8)));
    QCOMPARE(top.childAt(overRed), widgetOf(page.Label1(7)));
    // childAt knows only the widget order; the grabbed image shows that the bars are also painted
    // over the icons.
    const QImage shot = top.grab().toImage();
    QCOMPARE(pixel(shot, overBlue.x(), overBlue.y()), qRgb(0, 0, 0) & 0xffffffu);
    QCOMPARE(pixel(shot, overRed.x(), overRed.y()), qRgb(0, 0, 0) & 0xffffffu);
}

// The orders are written out by hand rather than taken from the layout table's tab places. They
// include controls that can't take the focus at first, because focusChain lists those too.
void tst_Layout::tabOrderFollowsTabPlaces_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("frmMenu") << "frmMenu" << QStringList{"Command1"};
    QTest::newRow("frmUpdate") << "frmUpdate" << QStringList{"Picture1", "Next", "Cancel"};
    QTest::newRow("frmUpdate2") << "frmUpdate2"
                                << QStringList{"Picture1", "NextButton", "Cancel", "Back", "Picture2", "CloseUpdate"};
    QTest::newRow("frmUpdate3") << "frmUpdate3" << QStringList{"Picture2", "cmdupdate", "Cancel", "cmdFin", "Picture1"};
}

void tst_Layout::tabOrderFollowsTabPlaces()
{
    QFETCH(QString, window);
    QFETCH(QStringList, order);
    TestWindows set;
    Form &form = formNamed(set, window);
    QCOMPARE(focusChain(form.widget()), order);

    // On opening, the focus goes to the first control in that order that can
    // take it: the banner on the wizard pages, the status box on step 3.
    form.setVisible(true);
    // The focus is set while the window is being activated, which happens through events, so the
    // test waits for activation and then polls for the focus widget.
    QVERIFY(QTest::qWaitForWindowActive(&form.widget()));
    QTRY_COMPARE(form.widget().focusWidget(), control(form.widget(), order.first().toLatin1().constData()));
    form.discard();
}

void tst_Layout::engravedRuleAboveTheButtonRow_data()
{
    QTest::addColumn<QString>("window");
    QTest::newRow("frmUpdate") << "frmUpdate";
    QTest::newRow("frmUpdate2") << "frmUpdate2";
    QTest::newRow("frmUpdate3") << "frmUpdate3";
}

// A grey line at y 256 and one pixel lower a white line two pixels thick,
// from x 104 up to, not including, x 370.
void tst_Layout::engravedRuleAboveTheButtonRow()
{
    QFETCH(QString, window);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();
    const QImage shot = top.grab().toImage();
    // Taken from the live palette, since the window colour can differ between platforms and
    // styles; the rule's own colours are fixed.
    const QRgb face = top.palette().color(QPalette::Window).rgb() & 0xffffffu;
    const QRgb grey = 0x808080u;
    const QRgb white = 0xffffffu;
    // The first two columns, one near the middle and the last two. The rows 255 and 259 just
    // outside must still show the window, which proves the thickness as well as the place.
    for (int x : {104, 105, 237, 368, 369}) {
        QCOMPARE(pixel(shot, x, 255), face);
        QCOMPARE(pixel(shot, x, 256), grey);
        QCOMPARE(pixel(shot, x, 257), white);
        QCOMPARE(pixel(shot, x, 258), white);
        QCOMPARE(pixel(shot, x, 259), face);
    }
    // One column beyond either end, to prove that the rule is neither longer nor shifted.
    for (int y : {256, 257, 258}) {
        QCOMPARE(pixel(shot, 103, y), face);
        QCOMPARE(pixel(shot, 370, y), face);
    }
}

// Picture1 is 97 x 297 from outside with a sunken 2-pixel border; the
// 98-pixel-wide banner starts at the inside's corner and loses what passes
// the inside's right edge.
void tst_Layout::bannerIsClippedInsideItsBorder()
{
    TestWindows set;
    QWidget *box = widgetOf(set->frmUpdate.Picture1);
    const QImage shot = box->grab().toImage();
    QCOMPARE(shot.size(), QSize(97, 297));
    const QRgb white = 0xffffffu;
    // Outer and inner top-left edges: shadow grey and black.
    QCOMPARE(pixel(shot, 0, 150), 0x808080u);
    QCOMPARE(pixel(shot, 50, 0), 0x808080u);
    QCOMPARE(pixel(shot, 1, 150), 0x000000u);
    QCOMPARE(pixel(shot, 50, 1), 0x000000u);
    // Outer bottom-right edges: highlight; inner ones: a light grey that the
    // white banner would have covered had it not been clipped.
    QCOMPARE(pixel(shot, 96, 150), white);
    QCOMPARE(pixel(shot, 50, 296), white);
    QVERIFY(pixel(shot, 95, 150) != white);
    QVERIFY(pixel(shot, 50, 295) != white);
    // The light grey itself is not pinned to a value; it is enough that it isn't white and is the
    // same on both edges.
    QCOMPARE(pixel(shot, 95, 150), pixel(shot, 50, 295));
    // The banner's white field fills the inside, corner to corner.
    for (const QPoint corner : {QPoint(2, 2), QPoint(94, 2), QPoint(2, 294), QPoint(94, 294)}) {
        QCOMPARE(pixel(shot, corner.x(), corner.y()), white);
    }
    // Its text lies in the banner's columns 19 to 71 and rows 42 to 249,
    // shifted by the border.
    QRect ink;
    // Scans the inside, columns 2 to 94 and rows 2 to 294, and grows one rectangle around whatever
    // isn't white. That is 93 columns, so 5 of the banner's 98 are cut off on the right.
    for (int y = 2; y < 295; ++y) {
        for (int x = 2; x < 95; ++x) {
            if (pixel(shot, x, y) != white) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    // An all-white inside would leave the rectangle empty, so this makes sure that the banner's
    // text was drawn.
    QVERIFY(!ink.isEmpty());
    // With the border added, the text must stay within x 21 to 73 and y 44 to 251. Containment is
    // asked for, not equality.
    QVERIFY2(
        QRect(2 + 19, 2 + 42, 71 - 19 + 1, 249 - 42 + 1).contains(ink),
        qPrintable(QStringLiteral("ink at %1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
}

void tst_Layout::transparentLabelIgnoresBackColor_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<TitleOf>("title");
    // A lambda without captures converts to the plain function pointer that TitleOf is, and runs
    // later against the set the test has built.
    QTest::newRow("step 1 title") << "frmUpdate" << TitleOf([](WindowSet &set) { return set.frmUpdate.Label1; });
    QTest::newRow("step 3 title, which the chaser darkens")
        << "frmUpdate3" << TitleOf([](WindowSet &set) { return set.frmUpdate3.Label1(0); });
}

void tst_Layout::transparentLabelIgnoresBackColor()
{
    QFETCH(QString, window);
    QFETCH(TitleOf, title);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();
    // The title's box in pixels: 225 x 41 at 112,48. Grabbing just this part keeps the rest of the
    // window out of the comparison.
    const QRect box(px(1680), px(720), px(3375), px(615));
    const QImage before = top.grab(box).toImage();

    title(*set.windows).setBackColor(qRgb(255, 0, 0));
    const QImage after = top.grab(box).toImage();
    QCOMPARE(after, before);
    // A second check that doesn't lean on the earlier image: no pixel may be pure red, the colour
    // just set.
    int red = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            red += pixel(after, x, y) == 0xff0000u;
        }
    }
    QCOMPARE(red, 0);
    // What shows through at the far right, past the caption, is the window.
    QCOMPARE(pixel(after, after.width() - 2, after.height() - 2),
             top.palette().color(QPalette::Window).rgb() & 0xffffffu);
}

void tst_Layout::opaqueSegmentShowsBackColorOverItsWholeBox()
{
    TestWindows set;
    FrmUpdate3 &page = set->frmUpdate3;
    QWidget &top = page.widget();
    // The third segment: 29 x 2 pixels at 216,187.
    const QRect segment(px(3240), px(2805), px(435), px(30));
    page.Label1(3).setBackColor(qRgb(255, 0, 0));
    const QImage shot = top.grab().toImage();
    // The loops go one pixel beyond the segment on each side, x 215 to 245 and y 186 to 189. A
    // pixel must be red exactly when it is inside, so both a gap and a spill fail.
    for (int y = segment.top() - 1; y <= segment.bottom() + 1; ++y) {
        for (int x = segment.left() - 1; x <= segment.right() + 1; ++x) {
            QCOMPARE(pixel(shot, x, y) == 0xff0000u, segment.contains(x, y));
        }
    }
    // Its neighbours keep their black.
    QCOMPARE(pixel(shot, px(2760), px(2805)), 0x000000u);
    // The last column and lower row of the segment to the right, at 276,188; the line before takes
    // the first pixel of the one to the left, at 184,187.
    QCOMPARE(pixel(shot, px(3720) + px(435) - 1, px(2805) + 1), 0x000000u);
}

// A row names a label and the families that will do for it, any one of which passes, because the
// installed fonts differ between systems.
void tst_Layout::fontsResolveToRealFamilies_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("families");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    const QStringList comic{"Comic Sans MS", "Comic Neue", "Comic Sans"};
    const QStringList arial{"Arial", "Liberation Sans", "Arimo"};
    QTest::newRow("title") << "frmUpdate"
                           << "Label1" << comic << true << false;
    QTest::newRow("heading") << "frmUpdate"
                             << "Welcometext" << arial << true << true;
    QTest::newRow("body") << "frmUpdate"
                          << "Label2" << arial << false << false;
    QTest::newRow("step 3 title") << "frmUpdate3"
                                  << "Label1(0)" << comic << true << false;
}

void tst_Layout::fontsResolveToRealFamilies()
{
    QFETCH(QString, window);
    QFETCH(QString, label);
    QFETCH(QStringList, families);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    const QStringList installed = QFontDatabase::families();
    bool any = false;
    for (const QString &family : families) {
        any = any || installed.contains(family, Qt::CaseInsensitive);
    }
    // With none of the families installed the result would say nothing about the program, so this
    // data row is skipped; the others still run.
    if (!any) {
        QSKIP(qPrintable(QStringLiteral("none of %1 is installed (Debian: fonts-liberation, fonts-comic-neue)")
                             .arg(families.join(QStringLiteral(", ")))));
    }
    TestWindows set;
    QWidget *widget = control(formNamed(set, window).widget(), label.toLatin1().constData());
    QVERIFY(widget);
    // QFont holds what was asked for, QFontInfo what the system matched. The size comparison at
    // the end confirms that the match didn't change the requested size.
    const QFontInfo info(widget->font());
    QVERIFY2(families.contains(info.family(), Qt::CaseInsensitive), qPrintable(info.family()));
    QCOMPARE(info.bold(), bold);
    QCOMPARE(info.italic(), italic);
    QCOMPARE(info.pointSizeF(), widget->font().pointSizeF());
}

void tst_Layout::windowFontIsTheEightPointDialogFont_data()
{
    windowsMatchTheirLayout_data();
}

void tst_Layout::windowFontIsTheEightPointDialogFont()
{
    QFETCH(QString, window);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();
    // What the font machinery really picked, not what was asked for.
    // 8 points, in the whole pixels a screen draws: 11 at 96 dots per inch.
    const QFontInfo info(top.font());
    // Rounded to whole pixels from the screen's own resolution: 8 x 96 / 72 is 10.67 and gives 11,
    // while 120 dots per inch gives 13.
    QCOMPARE(info.pixelSize(), qRound(8.0 * top.logicalDpiY() / 72.0));
    QVERIFY(!info.bold() && !info.italic());
#ifndef Q_OS_WIN
    const QStringList arialMetrics{"Liberation Sans", "Arimo", "Arial"};
    QVERIFY2(arialMetrics.contains(info.family(), Qt::CaseInsensitive), qPrintable(info.family()));
#endif
    // Buttons and the window-font labels draw in it too.
    for (const ExpectedControl &expected : expectedWindow(window).controls) {
        // Labels with a font of their own are left out; fontsResolveToRealFamilies looks at
        // examples of those.
        if (expected.kind == QLatin1String("Button")
            || (expected.kind == QLatin1String("Label") && expected.windowFont)) {
            const QFontInfo used(control(top, expected.name.toLatin1().constData())->font());
            QVERIFY2(used.family() == info.family() && used.pixelSize() == info.pixelSize(), qPrintable(expected.name));
        }
    }
}

// Makes one row per captioned control, tagged like "frmMenu/Command1", so a caption that doesn't
// fit is reported by name and the remaining ones are still tested.
void tst_Layout::everyCaptionFitsItsBox_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    for (const QString &window : windowNames) {
        // The loop holds a reference to a member of the returned temporary, which keeps the whole
        // ExpectedWindow alive until the loop ends.
        for (const ExpectedControl &control : expectedWindow(window).controls) {
            if (control.captioned) {
                QTest::addRow("%s/%s", qPrintable(window), qPrintable(control.name)) << window << control.name;
            }
        }
    }
}

void tst_Layout::everyCaptionFitsItsBox()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();
    QWidget *widget = ::control(top, control.toLatin1().constData());
    QVERIFY(widget);
    // An empty string means the caption fits; otherwise the text becomes the failure message.
    const QString overflow = captionOverflow(*widget, top);
    QVERIFY2(overflow.isEmpty(), qPrintable(overflow));
}

// Supplies main with an application object and runs the class. The .moc include has to come after
// the class, because a Q_OBJECT class declared in a source file gets its generated code that way.
QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
