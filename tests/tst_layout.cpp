#include "support/fake_platform.h"

#include "app/widgets.h"
#include "platform/inet.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>

#include <optional>
#include <vector>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The expected layout, written out control by control in stacking order
// (back to front), with positions in twips. Nothing here is read from the
// program's own tables, so a slip in either shows as a difference.

enum class Kind { Button, Label, Timer, Image, PictureBox, Line, ProgressBar, Inet };
enum class Face { Window, Title, Heading, Body };
enum class Back { ButtonFace, Black, Transparent };
enum class Picture { None, Banner, Header, BlueScreen, RedScreen };

struct Expected
{
    const char *name; // object name: "Label1(3)" for an array element
    Kind kind;
    int left = 0; // a line's first end point
    int top = 0;
    int width = 0; // a line's second end point
    int height = 0;
    const char *caption = "";
    int tab = -1;
    bool visible = true;
    bool enabled = true;
    Face face = Face::Window;
    Back back = Back::ButtonFace;
    bool centred = false;
    Picture picture = Picture::None;
    const char *container = nullptr;
    int interval = 0;
    QRgb lineColor = 0;
    int lineWidth = 0;
};

struct Window
{
    const char *name;
    const char *caption;
    int clientWidth; // twips
    int clientHeight;
    bool wizard;
    std::vector<Expected> controls;
};

Expected button(const char *name, int left, const char *caption, int tab, bool enabled = true, bool visible = true)
{
    return {.name = name,
            .kind = Kind::Button,
            .left = left,
            .top = 3960,
            .width = 1215,
            .height = 375,
            .caption = caption,
            .tab = tab,
            .visible = visible,
            .enabled = enabled};
}

Expected banner(int tab)
{
    return {.name = "Picture1",
            .kind = Kind::PictureBox,
            .width = 1455,
            .height = 4455,
            .tab = tab,
            .picture = Picture::Banner};
}

Expected header()
{
    return {.name = "Image1",
            .kind = Kind::Image,
            .left = 1680,
            .top = 120,
            .width = 3660,
            .height = 645,
            .picture = Picture::Header};
}

Expected title(const char *name, int tab)
{
    return {.name = name,
            .kind = Kind::Label,
            .left = 1680,
            .top = 720,
            .width = 3375,
            .height = 615,
            .caption = "Vantrel",
            .tab = tab,
            .face = Face::Title,
            .back = Back::Transparent};
}

Expected text(const char *name, int left, int top, int width, int height, const char *caption, int tab, Face face)
{
    return {.name = name,
            .kind = Kind::Label,
            .left = left,
            .top = top,
            .width = width,
            .height = height,
            .caption = caption,
            .tab = tab,
            .face = face,
            .back = Back::Transparent};
}

Expected upperRule()
{
    return {.name = "Line1(1)",
            .kind = Kind::Line,
            .left = 1560,
            .top = 3840,
            .width = 5550,
            .height = 3840,
            .lineColor = qRgb(128, 128, 128),
            .lineWidth = 1};
}

Expected lowerRule()
{
    return {.name = "Line1(0)",
            .kind = Kind::Line,
            .left = 1560,
            .top = 3855,
            .width = 5550,
            .height = 3855,
            .lineColor = qRgb(255, 255, 255),
            .lineWidth = 2};
}

Expected timer(const char *name, int interval)
{
    return {.name = name, .kind = Kind::Timer, .enabled = false, .interval = interval};
}

Expected statusBox(int top, int tab)
{
    return {.name = "Picture2",
            .kind = Kind::PictureBox,
            .left = 1560,
            .top = top,
            .width = 3975,
            .height = 255,
            .tab = tab};
}

Expected statusLabel(const char *name, int tab)
{
    return {.name = name,
            .kind = Kind::Label,
            .width = 3975,
            .height = 255,
            .caption = "Connected",
            .tab = tab,
            .back = Back::Transparent,
            .centred = true,
            .container = "Picture2"};
}

Expected progressBar(int top, int tab)
{
    return {.name = "UpdateStatus",
            .kind = Kind::ProgressBar,
            .left = 1560,
            .top = top,
            .width = 3975,
            .height = 255,
            .tab = tab};
}

Expected icon(const char *name, int left, int top, Picture picture, bool visible = true)
{
    return {.name = name,
            .kind = Kind::Image,
            .left = left,
            .top = top,
            .width = 480,
            .height = 480,
            .visible = visible,
            .picture = picture};
}

Expected segment(const char *name, int left, int width, int tab)
{
    return {.name = name,
            .kind = Kind::Label,
            .left = left,
            .top = 2805,
            .width = width,
            .height = 30,
            .tab = tab,
            .back = Back::Black};
}

const std::vector<Window> &windowTables()
{
    static const std::vector<Window> tables = {
        {"frmMenu",
         "Main screen",
         5340,
         4005,
         false,
         {
             {.name = "Command1",
              .kind = Kind::Button,
              .left = 1800,
              .top = 2160,
              .width = 1815,
              .height = 1575,
              .caption = "Update",
              .tab = 0},
             {.name = "Label2",
              .kind = Kind::Label,
              .left = 720,
              .top = 1080,
              .width = 3855,
              .height = 855,
              .caption = "You are very welcome to use this for your programs :o) Just gimme a mail or add me to ure "
                         "icq or msn              ICQ: 123456789      MSN:  developer@example.com",
              .tab = 2},
             {.name = "Label1",
              .kind = Kind::Label,
              .left = 600,
              .top = 480,
              .width = 3975,
              .height = 495,
              .caption = "Make this the main form of your program you can call it frmMenu or just renam the code in "
                         "the update",
              .tab = 1},
         }},
        {"frmUpdate",
         "Vantrel - Step 1",
         5625,
         4455,
         true,
         {
             button("Cancel", 2880, "&Cancel", 4),
             button("Next", 4200, "&Next", 3),
             banner(0),
             title("Label1", 5),
             header(),
             upperRule(),
             text("Label2", 1680, 2160, 3615, 975,
                  "Put some information of the process here to let the user get an understanding of what to do tell "
                  "him/her what to do next i.e click the Next button",
                  2, Face::Body),
             text("Welcometext", 1680, 1560, 975, 255, "Welcome!", 1, Face::Heading),
             lowerRule(),
         }},
        {"frmUpdate2",
         "Vantrel - Step 2",
         5625,
         4455,
         true,
         {
             timer("CheckConnect", 1),
             statusBox(2520, 8),
             statusLabel("Connectionstatus", 9),
             timer("UpdateTimer", 1),
             button("Back", 2880, "&Back", 7, false),
             progressBar(2880, 6),
             button("Cancel", 1560, "&Cancel", 2),
             button("NextButton", 4200, "&Next", 1, false),
             banner(0),
             button("CloseUpdate", 4200, "&End", 11, true, false),
             header(),
             text("Welcometext", 1680, 1320, 1455, 255, "Please Wait...", 5, Face::Heading),
             text("Label2", 1680, 1680, 3615, 735,
                  "Please wait while we connect to this company who made thos program to check for an update...", 4,
                  Face::Body),
             title("Label1", 3),
             upperRule(),
             lowerRule(),
             {.name = "UpdateYes",
              .kind = Kind::Label,
              .left = 1560,
              .top = 3360,
              .width = 3975,
              .height = 255,
              .caption = "There is a update avalible, please click next...",
              .tab = 10,
              .visible = false,
              .face = Face::Body,
              .back = Back::Transparent},
         }},
        {"frmUpdate3",
         "Vantrel - Step 3",
         5625,
         4455,
         true,
         {
             timer("Timer2", 1),
             timer("Timer1", 100),
             button("cmdFin", 4200, "&Finish", 5, false),
             button("Cancel", 1560, "&Cancel", 4),
             button("cmdupdate", 2880, "&Update", 2, false),
             statusBox(3120, 0),
             statusLabel("Label3", 1),
             progressBar(3480, 3),
             banner(6),
             {.name = "Inet1", .kind = Kind::Inet},
             icon("Image5", 5160, 2520, Picture::RedScreen),
             icon("Image2", 1560, 2520, Picture::BlueScreen),
             title("Label1(0)", 17),
             icon("Image4", 2280, 1440, Picture::BlueScreen, false),
             segment("Label1(8)", 1680, 435, 16),
             segment("Label1(1)", 2160, 555, 15),
             segment("Label1(2)", 2760, 435, 14),
             segment("Label1(3)", 3240, 435, 13),
             segment("Label1(4)", 3720, 435, 12),
             segment("Label1(5)", 4200, 435, 11),
             segment("Label1(6)", 4680, 315, 10),
             segment("Label1(7)", 5040, 435, 9),
             icon("Image3", 3120, 1440, Picture::RedScreen, false),
             upperRule(),
             header(),
             text("Welcometext", 1680, 1320, 1935, 255, "Please Continue...", 7, Face::Heading),
             lowerRule(),
             text("Label2", 1680, 1680, 3615, 975,
                  "Please click the \"Update\" button to update If at any time you want to cancel this update please "
                  "click the cancel button.",
                  8, Face::Body),
         }},
    };
    return tables;
}

const Window &windowTable(const QString &name)
{
    for (const Window &window : windowTables()) {
        if (QLatin1String(window.name) == name) {
            return window;
        }
    }
    qFatal("no expected table for %s", qPrintable(name));
}

constexpr int px(int twips)
{
    return twips / 15;
}

bool isGraphical(Kind kind)
{
    return kind == Kind::Label || kind == Kind::Image || kind == Kind::Line;
}

bool isWindowed(Kind kind)
{
    return kind == Kind::Button || kind == Kind::PictureBox || kind == Kind::ProgressBar;
}

bool takesFocus(Kind kind)
{
    return kind == Kind::Button || kind == Kind::PictureBox;
}

const char *className(Kind kind)
{
    switch (kind) {
    case Kind::Button:
        return "vantrel::ButtonWidget";
    case Kind::Label:
        return "vantrel::LabelWidget";
    case Kind::Timer:
        return "QTimer";
    case Kind::Image:
        return "vantrel::ImageWidget";
    case Kind::PictureBox:
        return "vantrel::PictureBoxWidget";
    case Kind::Line:
        return "vantrel::LineWidget";
    case Kind::ProgressBar:
        return "vantrel::ProgressBarWidget";
    case Kind::Inet:
        return "vantrel::Inet";
    }
    return "";
}

// The picture as the asset holds it; for an icon, its 32 x 32 image.
QImage asset(Picture picture)
{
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
    do {
        const QImage image = reader.read();
        if (image.width() == 32 || picture == Picture::Banner || picture == Picture::Header) {
            return image.convertToFormat(QImage::Format_ARGB32);
        }
    } while (reader.jumpToNextImage());
    return QImage();
}

Form &formNamed(TestWindows &set, const QString &name)
{
    for (Form *form : set->forms()) {
        if (QLatin1String(form->layout().name) == name) {
            return *form;
        }
    }
    qFatal("no window %s", qPrintable(name));
}

template<typename T = QWidget>
T *control(QWidget &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}

// Splits "Label1(3)" into the name and the index the program addresses.
std::pair<QByteArray, int> nameAndIndex(const char *objectName)
{
    const QByteArray full(objectName);
    const int open = full.indexOf('(');
    if (open < 0) {
        return {full, -1};
    }
    return {full.left(open), full.mid(open + 1, full.size() - open - 2).toInt()};
}

QStringList focusChain(QWidget &window)
{
    QStringList names;
    for (QWidget *widget = window.nextInFocusChain(); widget != &window; widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus) {
            names << widget->objectName();
        }
    }
    return names;
}

QRgb pixel(const QImage &image, int x, int y)
{
    return image.pixel(x, y) & 0xffffffu;
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class tst_Layout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void controlsMatchTheirLayout_data();
    void controlsMatchTheirLayout();
    void windowSettings_data();
    void windowSettings();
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

void tst_Layout::cleanup()
{
    verifyNoWindowLeft();
}

void tst_Layout::controlsMatchTheirLayout_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<Expected>("expected");
    for (const Window &window : windowTables()) {
        for (const Expected &expected : window.controls) {
            QTest::addRow("%s/%s", window.name, expected.name) << QString::fromLatin1(window.name) << expected;
        }
    }
}

void tst_Layout::controlsMatchTheirLayout()
{
    QFETCH(QString, window);
    QFETCH(Expected, expected);
    TestWindows set;
    Form &form = formNamed(set, window);
    QWidget &top = form.widget();

    QObject *object = top.findChild<QObject *>(QString::fromLatin1(expected.name));
    QVERIFY2(object, expected.name);
    QVERIFY2(object->inherits(className(expected.kind)), object->metaObject()->className());
    const auto [name, index] = nameAndIndex(expected.name);
    const int row = form.rowOf(name.constData(), index);
    QVERIFY(row >= 0);
    QCOMPARE(form.layout().controls[std::size_t(row)].tabIndex, expected.tab);

    if (expected.kind == Kind::Timer) {
        QCOMPARE(static_cast<QTimer *>(object)->isActive(), expected.enabled);
        QCOMPARE(vantrel::Timer(form, name.constData()).Interval(), expected.interval);
        return;
    }
    if (expected.kind == Kind::Inet) {
        QVERIFY(!object->isWidgetType());
        return;
    }

    auto *widget = static_cast<QWidget *>(object);
    QCOMPARE(!widget->isHidden(), expected.visible);
    QCOMPARE(widget->isEnabled(), expected.enabled);
    QCOMPARE(bool(widget->focusPolicy() & Qt::TabFocus), takesFocus(expected.kind));

    // Positions are relative to the parent's client area: the window's, or
    // the inside of a picture box's 2-pixel border.
    QWidget *parent = &top;
    QPoint clientOrigin;
    if (expected.container) {
        parent = control(top, expected.container);
        QVERIFY(parent);
        clientOrigin = QPoint(2, 2);
    }
    QVERIFY(parent->isAncestorOf(widget));
    for (QWidget *between = widget->parentWidget(); between != parent; between = between->parentWidget()) {
        QVERIFY2(between->objectName().isEmpty(), qPrintable(between->objectName()));
    }

    if (expected.kind == Kind::Line) {
        auto *line = static_cast<LineWidget *>(widget);
        QCOMPARE(line->from(), QPoint(px(expected.left), px(expected.top)));
        QCOMPARE(line->to(), QPoint(px(expected.width), px(expected.height)));
        QCOMPARE(line->color(), expected.lineColor);
        QCOMPARE(line->lineWidth(), expected.lineWidth);
        return;
    }
    const QRect geometry(widget->mapTo(parent, QPoint()) - clientOrigin, widget->size());
    QCOMPARE(geometry, QRect(px(expected.left), px(expected.top), px(expected.width), px(expected.height)));

    const QFont windowFont = top.font();
    switch (expected.kind) {
    case Kind::Button: {
        auto *button = static_cast<QPushButton *>(widget);
        QCOMPARE(button->text(), QString::fromLatin1(expected.caption));
        QVERIFY(!button->isDefault() && !button->autoDefault());
        QCOMPARE(button->font(), windowFont);
        break;
    }
    case Kind::Label: {
        auto *label = static_cast<LabelWidget *>(widget);
        QCOMPARE(label->text(), QString::fromLatin1(expected.caption));
        QVERIFY(label->wordWrap());
        QCOMPARE(bool(label->alignment() & Qt::AlignHCenter), expected.centred);
        QCOMPARE(label->isTransparent(), expected.back == Back::Transparent);
        QCOMPARE(label->autoFillBackground(), expected.back != Back::Transparent);
        if (expected.back != Back::Transparent) {
            const QColor fill
                = expected.back == Back::Black ? QColor(Qt::black) : top.palette().color(QPalette::Window);
            QCOMPARE(label->palette().color(QPalette::Window), fill);
        }
        const QFont font = label->font();
        QVERIFY(!font.underline() && !font.strikeOut());
        switch (expected.face) {
        case Face::Window:
            QCOMPARE(font, windowFont);
            break;
        case Face::Title:
            QCOMPARE(font.family(), QStringLiteral("Comic Sans MS"));
            QCOMPARE(font.pointSizeF(), 20.25);
            QCOMPARE(font.weight(), QFont::Bold);
            QCOMPARE(font.italic(), false);
            break;
        case Face::Heading:
            QCOMPARE(font.family(), QStringLiteral("Arial"));
            QCOMPARE(font.pointSizeF(), 9.75);
            QCOMPARE(font.weight(), QFont::Bold);
            QCOMPARE(font.italic(), true);
            break;
        case Face::Body:
            QCOMPARE(font.family(), QStringLiteral("Arial"));
            QCOMPARE(font.pointSizeF(), 9.0);
            QCOMPARE(font.weight(), QFont::Normal);
            QCOMPARE(font.italic(), false);
            break;
        }
        break;
    }
    case Kind::Image:
        QCOMPARE(static_cast<ImageWidget *>(widget)->picture().toImage().convertToFormat(QImage::Format_ARGB32),
                 asset(expected.picture));
        break;
    case Kind::PictureBox:
        QCOMPARE(static_cast<PictureBoxWidget *>(widget)->picture().toImage().convertToFormat(QImage::Format_ARGB32),
                 asset(expected.picture));
        break;
    case Kind::ProgressBar: {
        auto *bar = static_cast<ProgressBarWidget *>(widget);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0.0f);
        QCOMPARE(bar->orientation(), Qt::Horizontal);
        break;
    }
    case Kind::Line:
    case Kind::Timer:
    case Kind::Inet:
        break;
    }
}

void tst_Layout::windowSettings_data()
{
    QTest::addColumn<QString>("window");
    for (const Window &window : windowTables()) {
        QTest::newRow(window.name) << QString::fromLatin1(window.name);
    }
}

void tst_Layout::windowSettings()
{
    QFETCH(QString, window);
    const Window &expected = windowTable(window);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();

    QCOMPARE(top.objectName(), window);
    QCOMPARE(top.windowTitle(), QString::fromLatin1(expected.caption));
    QVERIFY(!top.windowIcon().isNull());
    QCOMPARE(top.size(), QSize(px(expected.clientWidth), px(expected.clientHeight)));
    const Qt::WindowFlags flags = top.windowFlags();
    if (expected.wizard) {
        QCOMPARE(top.minimumSize(), top.size());
        QCOMPARE(top.maximumSize(), top.size());
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    } else {
        QVERIFY(top.minimumSize().width() < top.width() && top.maximumSize().width() > top.width());
        QVERIFY(top.minimumSize().height() < top.height() && top.maximumSize().height() > top.height());
        // Without a customised title bar the window keeps every standard box.
        QVERIFY(!(flags & Qt::CustomizeWindowHint)
                || (flags & Qt::WindowMinMaxButtonsHint) == Qt::WindowMinMaxButtonsHint);
    }

    // Exactly the controls of the layout, no more.
    QStringList names;
    const auto children = top.findChildren<QObject *>();
    for (QObject *child : children) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_"))) {
            names << child->objectName();
        }
    }
    QStringList expectedNames;
    for (const Expected &control : expected.controls) {
        expectedNames << QString::fromLatin1(control.name);
    }
    names.sort();
    expectedNames.sort();
    QCOMPARE(names, expectedNames);
}

void tst_Layout::stackingFollowsTheLayoutOrder_data()
{
    windowSettings_data();
}

// Among the children of one parent, graphical controls come first (below) in
// layout order, then windowed controls in layout order.
void tst_Layout::stackingFollowsTheLayoutOrder()
{
    QFETCH(QString, window);
    const Window &expected = windowTable(window);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();

    QList<QWidget *> parents{&top};
    for (const Expected &control : expected.controls) {
        if (control.container && !parents.contains(::control(top, control.container))) {
            QWidget *box = ::control(top, control.container);
            // Contained controls sit in the box's client area.
            const auto labels = box->findChildren<LabelWidget *>();
            QVERIFY(!labels.isEmpty());
            parents << labels.first()->parentWidget();
        }
    }
    for (QWidget *parent : parents) {
        QStringList order;
        for (bool graphical : {true, false}) {
            for (const Expected &control : expected.controls) {
                QWidget *widget = ::control(top, control.name);
                if (widget && widget->parentWidget() == parent
                    && (graphical ? isGraphical(control.kind) : isWindowed(control.kind))) {
                    order << QString::fromLatin1(control.name);
                }
            }
        }
        QStringList actual;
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
    const QPoint place(px(4200) + 40, px(3960) + 12);
    QCOMPARE(top.childAt(place), control(top, "NextButton"));
    page.CloseUpdate.setVisible(true);
    page.NextButton.setEnabled(true);
    QCOMPARE(top.childAt(place), control(top, "CloseUpdate"));
    page.CloseUpdate.setVisible(false);
    QCOMPARE(top.childAt(place), control(top, "NextButton"));
}

// The eight segments, left to right, 3 pixels apart on one row; the end bars
// lie over the computer icons, on screen as well as in the widget order.
void tst_Layout::chaserStripRunsLeftToRightOverTheIcons()
{
    TestWindows set;
    QWidget &top = set->frmUpdate3.widget();
    const char *order[]
        = {"Label1(8)", "Label1(1)", "Label1(2)", "Label1(3)", "Label1(4)", "Label1(5)", "Label1(6)", "Label1(7)"};
    QRect previous;
    for (const char *name : order) {
        QWidget *segment = control(top, name);
        QVERIFY(segment);
        QCOMPARE(segment->y(), 187);
        QCOMPARE(segment->height(), 2);
        if (!previous.isNull()) {
            QCOMPARE(segment->x() - (previous.right() + 1), 3);
        }
        previous = segment->geometry();
    }

    const QPoint overBlue(px(1560) + 20, 187);
    const QPoint overRed(px(5160) + 5, 188);
    QCOMPARE(control(top, "Image2")->geometry().contains(overBlue), true);
    QCOMPARE(control(top, "Image5")->geometry().contains(overRed), true);
    QCOMPARE(top.childAt(overBlue), control(top, "Label1(8)"));
    QCOMPARE(top.childAt(overRed), control(top, "Label1(7)"));
    const QImage shot = top.grab().toImage();
    QCOMPARE(pixel(shot, overBlue.x(), overBlue.y()), qRgb(0, 0, 0) & 0xffffffu);
    QCOMPARE(pixel(shot, overRed.x(), overRed.y()), qRgb(0, 0, 0) & 0xffffffu);
}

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
    const QRgb face = top.palette().color(QPalette::Window).rgb() & 0xffffffu;
    const QRgb grey = 0x808080u;
    const QRgb white = 0xffffffu;
    for (int x : {104, 105, 237, 368, 369}) {
        QCOMPARE(pixel(shot, x, 255), face);
        QCOMPARE(pixel(shot, x, 256), grey);
        QCOMPARE(pixel(shot, x, 257), white);
        QCOMPARE(pixel(shot, x, 258), white);
        QCOMPARE(pixel(shot, x, 259), face);
    }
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
    QWidget *box = control(set->frmUpdate.widget(), "Picture1");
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
    QCOMPARE(pixel(shot, 95, 150), pixel(shot, 50, 295));
    // The banner's white field fills the inside, corner to corner.
    for (const QPoint corner : {QPoint(2, 2), QPoint(94, 2), QPoint(2, 294), QPoint(94, 294)}) {
        QCOMPARE(pixel(shot, corner.x(), corner.y()), white);
    }
    // Its text lies in the banner's columns 19 to 71 and rows 42 to 249,
    // shifted by the border.
    QRect ink;
    for (int y = 2; y < 295; ++y) {
        for (int x = 2; x < 95; ++x) {
            if (pixel(shot, x, y) != white) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    QVERIFY(!ink.isEmpty());
    QVERIFY2(
        QRect(2 + 19, 2 + 42, 71 - 19 + 1, 249 - 42 + 1).contains(ink),
        qPrintable(QStringLiteral("ink at %1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
}

void tst_Layout::transparentLabelIgnoresBackColor_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("index");
    QTest::newRow("step 1 title") << "frmUpdate" << -1;
    QTest::newRow("step 3 title, which the chaser darkens") << "frmUpdate3" << 0;
}

void tst_Layout::transparentLabelIgnoresBackColor()
{
    QFETCH(QString, window);
    QFETCH(int, index);
    TestWindows set;
    Form &form = formNamed(set, window);
    QWidget &top = form.widget();
    const QRect box(px(1680), px(720), px(3375), px(615));
    const QImage before = top.grab(box).toImage();

    vantrel::Label(form, "Label1", index).setBackColor(qRgb(255, 0, 0));
    const QImage after = top.grab(box).toImage();
    QCOMPARE(after, before);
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
    const QRect segment(px(3240), px(2805), px(435), px(30));
    page.Label1(3).setBackColor(qRgb(255, 0, 0));
    const QImage shot = top.grab().toImage();
    for (int y = segment.top() - 1; y <= segment.bottom() + 1; ++y) {
        for (int x = segment.left() - 1; x <= segment.right() + 1; ++x) {
            QCOMPARE(pixel(shot, x, y) == 0xff0000u, segment.contains(x, y));
        }
    }
    // Its neighbours keep their black.
    QCOMPARE(pixel(shot, px(2760), px(2805)), 0x000000u);
    QCOMPARE(pixel(shot, px(3720) + px(435) - 1, px(2805) + 1), 0x000000u);
}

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
    if (!any) {
        QSKIP(qPrintable(QStringLiteral("none of %1 is installed (Debian: fonts-liberation, fonts-comic-neue)")
                             .arg(families.join(QStringLiteral(", ")))));
    }
    TestWindows set;
    QWidget *widget = control(formNamed(set, window).widget(), label.toLatin1().constData());
    QVERIFY(widget);
    const QFontInfo info(widget->font());
    QVERIFY2(families.contains(info.family(), Qt::CaseInsensitive), qPrintable(info.family()));
    QCOMPARE(info.bold(), bold);
    QCOMPARE(info.italic(), italic);
    QCOMPARE(info.pointSizeF(), widget->font().pointSizeF());
}

void tst_Layout::windowFontIsTheEightPointDialogFont_data()
{
    windowSettings_data();
}

void tst_Layout::windowFontIsTheEightPointDialogFont()
{
    QFETCH(QString, window);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();
    // What the font machinery really picked, not what was asked for.
    // 8 points, in the whole pixels a screen draws: 11 at 96 dots per inch.
    const QFontInfo info(top.font());
    QCOMPARE(info.pixelSize(), qRound(8.0 * top.logicalDpiY() / 72.0));
    QVERIFY(!info.bold() && !info.italic());
#ifndef Q_OS_WIN
    const QStringList arialMetrics{"Liberation Sans", "Arimo", "Arial"};
    QVERIFY2(arialMetrics.contains(info.family(), Qt::CaseInsensitive), qPrintable(info.family()));
#endif
    // Buttons and the window-font labels draw in it too.
    for (const Expected &expected : windowTable(window).controls) {
        if (expected.kind == Kind::Button || (expected.kind == Kind::Label && expected.face == Face::Window)) {
            const QFontInfo used(control(top, expected.name)->font());
            QVERIFY2(used.family() == info.family() && used.pixelSize() == info.pixelSize(), expected.name);
        }
    }
}

void tst_Layout::everyCaptionFitsItsBox_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<Expected>("expected");
    for (const Window &window : windowTables()) {
        for (const Expected &expected : window.controls) {
            if ((expected.kind == Kind::Label || expected.kind == Kind::Button) && *expected.caption) {
                QTest::addRow("%s/%s", window.name, expected.name) << QString::fromLatin1(window.name) << expected;
            }
        }
    }
}

void tst_Layout::everyCaptionFitsItsBox()
{
    QFETCH(QString, window);
    QFETCH(Expected, expected);
    TestWindows set;
    QWidget &top = formNamed(set, window).widget();
    QWidget *widget = control(top, expected.name);
    QVERIFY(widget);
    const QString caption = QString::fromLatin1(expected.caption);
    const QFontMetrics metrics = widget->fontMetrics();

    if (expected.kind == Kind::Button) {
        auto *button = static_cast<QPushButton *>(widget);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QRect needed = metrics.boundingRect(contents, Qt::AlignCenter | Qt::TextShowMnemonic, caption);
        QVERIFY2(contents.contains(needed), qPrintable(QStringLiteral("needs %1x%2 of %3x%4")
                                                           .arg(needed.width())
                                                           .arg(needed.height())
                                                           .arg(contents.width())
                                                           .arg(contents.height())));
        return;
    }

    // What of the label can show: its box, cut by every parent's (the status
    // labels sit inside a picture box's border).
    QRect shown = widget->rect();
    for (QWidget *parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        shown &= QRect(widget->mapFrom(parent, QPoint()), parent->size());
        if (parent == &top) {
            break;
        }
    }
    auto *label = static_cast<QLabel *>(widget);
    const QRect contents = label->contentsRect();
    const int flags = int(label->alignment()) | Qt::TextWordWrap;
    // The lines the label breaks the caption into, each one whole.
    const QRect needed
        = metrics.boundingRect(QRect(contents.topLeft(), QSize(contents.width(), 10000)), flags, caption);
    QVERIFY2(needed.width() <= contents.width(), qPrintable(caption));
    QVERIFY2(needed.bottom() <= shown.bottom(),
             qPrintable(QStringLiteral("%1 lines of %2 px need %3 px, %4 px show (%5)")
                            .arg(needed.height() / metrics.height())
                            .arg(metrics.height())
                            .arg(needed.height())
                            .arg(shown.bottom() + 1 - needed.top())
                            .arg(QFontInfo(label->font()).family())));
}

QTEST_MAIN(tst_Layout)
#include "tst_layout.moc"
