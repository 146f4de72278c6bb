#include "elements/form.h"

#include "elements/accessibility.h"
#include "elements/fonts.h"
#include "elements/services.h"
#include "elements/widgets.h"
#include "platform/failure.h"
#include "platform/inet.h"
#include "platform/ports.h"

#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

// The platform's timer resolution. An Interval below it ticks at this pace,
// as on the desktop this program was first written for: 50 ticks of a 1 ms
// timer take about 0.75 s, and a bar that one raises repaints no faster than
// a screen can show it.
constexpr int timerResolutionMs = 15;

QPixmap loadPicture(const Picture &picture)
{
    static QHash<QString, QPixmap> cache;
    const QString key = QString::fromLatin1(picture.path);
    if (auto it = cache.constFind(key); it != cache.constEnd()) {
        return *it;
    }
    // Icons show their 32 x 32 image; bitmaps show unscaled.
    QImageReader reader(key);
    QImage best;
    do {
        QImage image = reader.read();
        if (image.isNull()) {
            break;
        }
        if (best.isNull() || image.width() > best.width()) {
            best = image;
        }
    } while (reader.jumpToNextImage());
    const QPixmap pixmap = QPixmap::fromImage(best);
    cache.insert(key, pixmap);
    namePicture(pixmap, QString::fromUtf8(picture.name));
    return pixmap;
}

QIcon loadIcon(const char *path)
{
    static QHash<QString, QIcon> cache;
    const QString key = QString::fromLatin1(path);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.insert(key, QIcon(key));
    }
    return *it;
}

QRect pixelRect(const ControlLayout &row)
{
    return QRect(twipsToPixels(row.left), twipsToPixels(row.top), twipsToPixels(row.width), twipsToPixels(row.height));
}

} // namespace

struct Form::Window
{
    std::unique_ptr<FormWidget> widget;
    std::vector<QObject *> objects; // by layout row
    std::vector<QMetaObject::Connection> bindings;
    bool shownBefore = false;
};

Form::Form(FormHost &host, const FormLayout &layout)
    : m_host(host)
    , m_layout(layout)
{}

Form::~Form() = default;

int Form::rowOf(std::string_view name, int index) const
{
    return rowIn(m_layout, name, index);
}

void Form::reference()
{
    if (m_host.ended()) {
        // The process has ended; with the real platform this is never
        // reached. The handler that got here stops, as the process would.
        throw Failure("the process has ended");
    }
    if (!m_window) {
        build();
    }
}

QWidget &Form::widget()
{
    reference();
    return *m_window->widget;
}

QObject &Form::object(int row)
{
    reference();
    return *m_window->objects[static_cast<std::size_t>(row)];
}

QString Form::Caption()
{
    return widget().windowTitle();
}

bool Form::Visible()
{
    return widget().isVisible();
}

bool Form::isShown() const
{
    return m_window && m_window->widget->isVisible();
}

void Form::setVisible(bool visible)
{
    QWidget &window = widget();
    if (!visible) {
        window.hide();
        return;
    }
    if (window.isVisible()) {
        m_host.shownByHandler(window);
        return;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!m_window->shownBefore && m_layout.startUpPosition == StartUpPosition::CenterScreen && screen) {
        m_window->widget->showCentredIn(screen->availableGeometry());
    } else {
        window.show();
    }
    m_window->shownBefore = true;
    m_host.shownByHandler(window);
}

void Form::discard()
{
    if (!m_window) {
        return;
    }
    std::unique_ptr<Window> window = std::move(m_window);
    for (const QMetaObject::Connection &binding : window->bindings) {
        QObject::disconnect(binding);
    }
    for (QObject *object : window->objects) {
        if (auto *timer = qobject_cast<QTimer *>(object)) {
            timer->stop();
        } else if (auto *inet = qobject_cast<Inet *>(object)) {
            inet->Cancel();
        }
    }
    window->widget->hide();
    m_host.disposeWhenIdle(std::move(window->widget));
}

void Form::build()
{
    auto window = std::make_unique<Window>();
    window->widget = std::make_unique<FormWidget>([this] { m_host.closedByUser(*this); });
    FormWidget &form = *window->widget;
    form.setObjectName(QString::fromLatin1(m_layout.name));
    form.setWindowTitle(QString::fromUtf8(m_layout.caption));
    if (m_layout.icon) {
        form.setWindowIcon(loadIcon(m_layout.icon));
    }
    // Buttons and the labels without a font of their own take the window's.
    form.setFont(fontFor(FontRole::Window));
    const QSize client(twipsToPixels(m_layout.clientWidth), twipsToPixels(m_layout.clientHeight));
    if (m_layout.fixedBorder) {
        form.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                            | Qt::WindowCloseButtonHint);
        form.setFixedSize(client);
    } else {
        form.resize(client);
    }
    const QColor buttonFace = form.palette().color(QPalette::Window);

    const auto rows = m_layout.controls;
    window->objects.resize(rows.size(), nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ControlLayout &row = rows[i];
        QWidget *parent = &form;
        if (row.container) {
            // Positions inside a picture box count from the inside of its border.
            const auto box = static_cast<std::size_t>(rowOf(row.container, -1));
            parent = static_cast<PictureBoxWidget *>(window->objects[box])->inside();
        }
        QObject *object = nullptr;
        QWidget *control = nullptr;
        switch (row.kind) {
        case ControlKind::CommandButton: {
            auto *button = new ButtonWidget(QString::fromUtf8(row.caption), parent);
            control = button;
            break;
        }
        case ControlKind::Label: {
            auto *label = new LabelWidget(QString::fromUtf8(row.caption), row.transparent, parent);
            label->setFont(fontFor(row.font));
            if (row.centred) {
                label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            }
            label->setBackColor(row.backColor == colorButtonFace ? buttonFace.rgb() : row.backColor);
            control = label;
            break;
        }
        case ControlKind::Image: {
            auto *image = new ImageWidget(parent);
            if (row.picture.path) {
                image->setPicture(loadPicture(row.picture));
            }
            control = image;
            break;
        }
        case ControlKind::PictureBox: {
            auto *box = new PictureBoxWidget(parent);
            if (row.picture.path) {
                box->setPicture(loadPicture(row.picture));
            }
            control = box;
            break;
        }
        case ControlKind::Line:
            control = new LineWidget(QPoint(twipsToPixels(row.left), twipsToPixels(row.top)),
                                     QPoint(twipsToPixels(row.x2), twipsToPixels(row.y2)), row.lineColor, row.lineWidth,
                                     parent);
            break;
        case ControlKind::ProgressBar:
            control = new ProgressBarWidget(parent);
            break;
        case ControlKind::Timer: {
            auto *timer = new QTimer(&form);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(std::max(row.interval, timerResolutionMs));
            if (row.enabled) {
                timer->start();
            }
            object = timer;
            break;
        }
        case ControlKind::Inet: {
            auto *inet = new Inet(&form);
            inet->setSettings(m_host.services().inet);
            object = inet;
            break;
        }
        }
        if (control) {
            if (row.kind != ControlKind::Line) {
                control->setGeometry(pixelRect(row));
            }
            if (auto *box = qobject_cast<PictureBoxWidget *>(control)) {
                // A hidden window gets its resize events only when it is shown.
                box->inside()->setGeometry(box->insideRect());
            }
            control->setEnabled(row.enabled);
            control->setVisible(row.visible);
            if (row.accessibleName) {
                control->setAccessibleName(QString::fromUtf8(row.accessibleName));
            }
            object = control;
        }
        QString objectName = QString::fromLatin1(row.name);
        if (row.index >= 0) {
            objectName += QLatin1Char('(') + QString::number(row.index) + QLatin1Char(')');
        }
        object->setObjectName(objectName);
        window->objects[i] = object;
    }

    // Stacking: graphical controls lie under every windowed control of the
    // same parent; within each group a later row lies above an earlier one.
    for (bool graphical : {true, false}) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (isGraphical(rows[i].kind) == graphical && (graphical || isWindowed(rows[i].kind))) {
                static_cast<QWidget *>(window->objects[i])->raise();
            }
        }
    }

    // Tab order: buttons and picture boxes by their tab place.
    std::vector<std::size_t> focusable;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == ControlKind::CommandButton || rows[i].kind == ControlKind::PictureBox) {
            focusable.push_back(i);
        }
    }
    std::stable_sort(focusable.begin(), focusable.end(),
                     [&rows](std::size_t a, std::size_t b) { return rows[a].tabIndex < rows[b].tabIndex; });
    // While the window itself takes no focus, Qt sees the chain as a ring and
    // leaves a pair alone that is in order only across the wrap; as a stop
    // in the ring the window makes the first place come right after it.
    form.setFocusPolicy(Qt::TabFocus);
    for (std::size_t k = 1; k < focusable.size(); ++k) {
        QWidget::setTabOrder(static_cast<QWidget *>(window->objects[focusable[k - 1]]),
                             static_cast<QWidget *>(window->objects[focusable[k]]));
    }
    form.setFocusPolicy(Qt::NoFocus);

    for (const Binding &binding : m_bindings) {
        QObject *source = window->objects[static_cast<std::size_t>(binding.row)];
        auto run = [this, handler = binding.handler, name = binding.name] {
            m_host.runHandler(*this, handler, name);
        };
        if (auto *button = qobject_cast<QAbstractButton *>(source)) {
            // An access key's click lands a moment after the key, when the
            // button may be disabled or hidden by then, or a message box may
            // have opened meanwhile and taken the input of every window: such
            // a click raises nothing.
            window->bindings.push_back(QObject::connect(button, &QAbstractButton::clicked, button, [this, button, run] {
                if (button->isEnabled() && button->isVisible() && !m_host.messageBoxOpen()) {
                    run();
                }
            }));
        } else if (auto *timer = qobject_cast<QTimer *>(source)) {
            window->bindings.push_back(QObject::connect(timer, &QTimer::timeout, timer, run));
        }
    }

    m_window = std::move(window);
}

int Form::MsgBox(const QString &prompt, int buttons, const QString &title)
{
    // The low three bits choose the buttons, 64 adds the information icon;
    // every button set other than Yes/No shows OK alone.
    const BoxButtons shown = (buttons & 0x7) == vbYesNo ? BoxButtons::YesNo : BoxButtons::Ok;
    const BoxIcon icon = (buttons & vbInformation) ? BoxIcon::Information : BoxIcon::None;
    switch (m_host.MsgBox(prompt, shown, icon, title)) {
    case BoxAnswer::Yes:
        return vbYes;
    case BoxAnswer::No:
        return vbNo;
    case BoxAnswer::Ok:
        break;
    }
    return vbOK;
}

ResultWith<QString> Form::programFolder()
{
    const ResultWith<QString> folder = m_host.services().programFolder->path();
    if (!folder) {
        return folder;
    }
    // Paths made from it (AddBackSlash and a file name) then use the
    // platform's one separator throughout.
    return QDir::toNativeSeparators(*folder);
}

void Form::startProgram(const QString &path, int windowStyle)
{
    if (const Result started = m_host.services().programs->startProgram(path, windowStyle); !started) {
        throw Failure(started.errorString().toStdString());
    }
}

ConnectionQueryResult Form::enumConnections()
{
    return m_host.services().connections->enumConnections().value();
}

void Form::endProcess(int status)
{
    m_host.endProcess(status);
}

void noSuchControlInLayout(const char *control, const char *window)
{
    // Reached only where a compiler leaves a handle's or a binding's check to
    // the window set's construction, at start-up.
    qFatal("Control '%s' is not in the layout of %s", control, window);
}

void failMissingElement(const char *name, int index)
{
    throw Failure(QStringLiteral("Control array element '%1(%2)' doesn't exist")
                      .arg(QString::fromLatin1(name))
                      .arg(index)
                      .toStdString());
}

QString CommandButton::Caption() const
{
    return as<ButtonWidget>().text();
}

bool CommandButton::Enabled() const
{
    return as<ButtonWidget>().isEnabled();
}

void CommandButton::setEnabled(bool enabled)
{
    as<ButtonWidget>().setEnabled(enabled);
}

bool CommandButton::Visible() const
{
    return !as<ButtonWidget>().isHidden();
}

void CommandButton::setVisible(bool visible)
{
    as<ButtonWidget>().setVisible(visible);
}

QString Label::Caption() const
{
    return as<LabelWidget>().text();
}

void Label::setCaption(const QString &caption)
{
    as<LabelWidget>().setText(caption);
}

bool Label::Visible() const
{
    return !as<LabelWidget>().isHidden();
}

void Label::setVisible(bool visible)
{
    as<LabelWidget>().setVisible(visible);
}

QRgb Label::BackColor() const
{
    return as<LabelWidget>().backColor();
}

void Label::setBackColor(QRgb color)
{
    as<LabelWidget>().setBackColor(color);
}

bool Timer::Enabled() const
{
    return as<QTimer>().isActive();
}

void Timer::setEnabled(bool enabled)
{
    auto &timer = as<QTimer>();
    if (!enabled) {
        timer.stop();
    } else if (!timer.isActive()) {
        timer.start();
    }
}

int Timer::Interval() const
{
    return m_form->layout().controls[static_cast<std::size_t>(m_row)].interval;
}

QPixmap Image::Picture() const
{
    return as<ImageWidget>().picture();
}

void Image::setPicture(const QPixmap &picture)
{
    as<ImageWidget>().setPicture(picture);
}

bool Image::Visible() const
{
    return !as<ImageWidget>().isHidden();
}

float ProgressBar::Value() const
{
    return as<ProgressBarWidget>().value();
}

void ProgressBar::setValue(float value)
{
    auto &bar = as<ProgressBarWidget>();
    if (!(value >= Min() && value <= Max())) {
        throw Failure(QStringLiteral("Invalid property value: %1 is outside %2 to %3")
                          .arg(double(value))
                          .arg(double(Min()))
                          .arg(double(Max()))
                          .toStdString());
    }
    bar.setValue(value);
}

Result InetControl::OpenURL(const QString &url, PackageSink &sink)
{
    return as<Inet>().OpenURL(url, sink);
}

Result InetControl::runOnTransferThread(PackageSink &sink, const std::function<Result()> &step)
{
    return as<Inet>().runOnTransferThread(sink, step);
}

bool InetControl::StillExecuting() const
{
    return as<Inet>().StillExecuting();
}

void InetControl::Cancel()
{
    as<Inet>().Cancel();
}

} // namespace vantrel
