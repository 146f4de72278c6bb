#pragma once

#include "elements/layout.h"

#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>

// The Qt widgets behind the control kinds. Each adds only what Qt lacks: an
// opaque or transparent label colour, an unscaled picture, the sunken frame of
// a picture box, a line between two points and a fractional progress value.

namespace vantrel {

class FormWidget : public QWidget
{
    Q_OBJECT

public:
    explicit FormWidget(std::function<void()> onCloseBox);

    // Shows the window with its frame, title bar included, centred in area.
    // Until the window system has framed it, the frame of a framed window of
    // the same kind stands in for its own; then it is placed by its own.
    void showCentredIn(const QRect &area);

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    QMargins frameOfFramedSibling() const;
    void placeFrame(const QMargins &frame);

    std::function<void()> m_onCloseBox;
    QRect m_centredIn;
    bool m_awaitingFrame = false;
};

class ButtonWidget : public QPushButton
{
    Q_OBJECT

public:
    ButtonWidget(const QString &caption, QWidget *parent);
};

class LabelWidget : public QLabel
{
    Q_OBJECT

public:
    LabelWidget(const QString &caption, bool transparent, QWidget *parent);
    bool isTransparent() const { return m_transparent; }
    QRgb backColor() const { return m_backColor; }
    // Refills the box on an opaque label; a transparent one shows no background.
    void setBackColor(QRgb color);

private:
    bool m_transparent;
    QRgb m_backColor = colorButtonFace;
};

// Both picture widgets show their picture as a property too, for code that
// sees them only as QWidgets (a host program's own tests).
class ImageWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture)

public:
    explicit ImageWidget(QWidget *parent);
    const QPixmap &picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
};

class PictureBoxWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture)

public:
    static constexpr int borderWidth = 2;
    explicit PictureBoxWidget(QWidget *parent);
    const QPixmap &picture() const { return m_picture; }
    void setPicture(const QPixmap &picture);
    QRect insideRect() const;
    // The parent of the controls placed in the box: its inside, which clips them.
    QWidget *inside() const { return m_inside; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPixmap m_picture;
    QWidget *m_inside;
};

class LineWidget : public QWidget
{
    Q_OBJECT

public:
    // End points in pixels, relative to the parent.
    LineWidget(QPoint from, QPoint to, QRgb color, int width, QWidget *parent);
    QPoint from() const { return m_from; }
    QPoint to() const { return m_to; }
    QRgb color() const { return m_color; }
    int lineWidth() const { return m_width; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPoint m_from;
    QPoint m_to;
    QRgb m_color;
    int m_width;
};

class ProgressBarWidget : public QProgressBar
{
    Q_OBJECT

public:
    explicit ProgressBarWidget(QWidget *parent);
    float value() const { return m_value; }
    void setValue(float value);

private:
    float m_value = 0.0f;
};

} // namespace vantrel
