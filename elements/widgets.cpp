#include "elements/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QWindow>

#include <cmath>

namespace vantrel {

FormWidget::FormWidget(std::function<void()> onCloseBox)
    : m_onCloseBox(std::move(onCloseBox))
{}

void FormWidget::closeEvent(QCloseEvent *event)
{
    // No window handles closing: the close box always closes, and the window
    // set discards the controls.
    event->accept();
    if (m_onCloseBox) {
        m_onCloseBox();
    }
}

void FormWidget::showCentredIn(const QRect &area)
{
    // Placed before the window exists, its position is that of its frame, and
    // the window moves inside the frame once the system has framed it: the
    // move that then follows centres the frame that it really has.
    m_centredIn = area;
    m_awaitingFrame = true;
    placeFrame(frameOfFramedSibling());
    show();
}

void FormWidget::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (m_awaitingFrame && windowHandle() && !windowHandle()->frameMargins().isNull()) {
        m_awaitingFrame = false;
        placeFrame(windowHandle()->frameMargins());
    }
}

QMargins FormWidget::frameOfFramedSibling() const
{
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible() && window->windowFlags() == windowFlags() && window->windowHandle()
            && !window->windowHandle()->frameMargins().isNull()) {
            return window->windowHandle()->frameMargins();
        }
    }
    return QMargins();
}

void FormWidget::placeFrame(const QMargins &frame)
{
    // A window's position is that of its frame.
    const QSize framed = size().grownBy(frame);
    move(m_centredIn.x() + (m_centredIn.width() - framed.width()) / 2,
         m_centredIn.y() + (m_centredIn.height() - framed.height()) / 2);
}

ButtonWidget::ButtonWidget(const QString &caption, QWidget *parent)
    : QPushButton(caption, parent)
{
    // No button is its window's default (Enter) or cancel (Esc) button.
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::StrongFocus);
}

LabelWidget::LabelWidget(const QString &caption, bool transparent, QWidget *parent)
    : QLabel(caption, parent)
    , m_transparent(transparent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMargin(0);
    setAutoFillBackground(!transparent);
}

void LabelWidget::setBackColor(QRgb color)
{
    m_backColor = color;
    if (m_transparent) {
        return;
    }
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(color));
    setPalette(palette);
}

ImageWidget::ImageWidget(QWidget *parent)
    : QWidget(parent)
{}

void ImageWidget::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

void ImageWidget::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

PictureBoxWidget::PictureBoxWidget(QWidget *parent)
    : QWidget(parent)
    , m_inside(new QWidget(this))
{
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

void PictureBoxWidget::resizeEvent(QResizeEvent *)
{
    m_inside->setGeometry(insideRect());
}

void PictureBoxWidget::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    update();
}

QRect PictureBoxWidget::insideRect() const
{
    return rect().adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth);
}

void PictureBoxWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect outer = rect();
    // A sunken three-dimensional border, two pixels wide: shadow and dark
    // shadow at the top and left, highlight and light at the bottom and right.
    const QColor shadow(128, 128, 128);
    const QColor darkShadow(0, 0, 0);
    const QColor highlight(255, 255, 255);
    const QColor light(223, 223, 223);
    auto frame = [&painter](QRect r, const QColor &topLeft, const QColor &bottomRight) {
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    };
    frame(outer, shadow, highlight);
    frame(outer.adjusted(1, 1, -1, -1), darkShadow, light);
    if (!m_picture.isNull()) {
        const QRect inside = insideRect();
        painter.setClipRect(inside);
        painter.drawPixmap(inside.topLeft(), m_picture);
    }
}

LineWidget::LineWidget(QPoint from, QPoint to, QRgb color, int width, QWidget *parent)
    : QWidget(parent)
    , m_from(from)
    , m_to(to)
    , m_color(color)
    , m_width(width)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A line runs from its first end point up to, not including, its second,
    // and is thickened downwards and to the right by its width.
    const int dx = std::abs(to.x() - from.x());
    const int dy = std::abs(to.y() - from.y());
    setGeometry(std::min(from.x(), to.x()), std::min(from.y(), to.y()), dy == 0 ? std::max(dx, 1) : dx + width,
                dx == 0 ? std::max(dy, 1) : dy + width);
}

void LineWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPoint origin = pos();
    if (m_from.y() == m_to.y() || m_from.x() == m_to.x()) {
        painter.fillRect(rect(), QColor::fromRgb(m_color));
        return;
    }
    painter.setPen(QPen(QColor::fromRgb(m_color), m_width, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(m_from - origin, m_to - origin);
}

ProgressBarWidget::ProgressBarWidget(QWidget *parent)
    : QProgressBar(parent)
{
    setRange(0, 100);
    QProgressBar::setValue(0);
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void ProgressBarWidget::setValue(float value)
{
    m_value = value;
    QProgressBar::setValue(static_cast<int>(std::lround(value)));
}

} // namespace vantrel
