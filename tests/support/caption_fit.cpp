/*
 * Measures whether the caption of a button or a label fits the room its widget gives it, and
 * returns either an empty string or a sentence with the sizes that clash. Buttons are measured
 * against the style's contents rectangle. Labels are wrapped to their contents width and then
 * checked against the part of them that no parent cuts off. Any other widget yields a message too,
 * so a caller that passes the wrong control sees a failure and not a false fit.
 */
#include "support/caption_fit.h"

#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace vantrel::test {

QString captionOverflow(QWidget &control, QWidget &top)
{
    const QFontMetrics metrics = control.fontMetrics();
    if (auto *button = qobject_cast<QPushButton *>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        // TextShowMnemonic measures the caption as drawn, so the ampersand that marks the access
        // key adds no width.
        const QRect needed = metrics.boundingRect(contents, Qt::AlignCenter | Qt::TextShowMnemonic, button->text());
        if (contents.contains(needed)) {
            return QString();
        }
        return QStringLiteral("\"%1\" needs %2x%3 px of %4x%5")
            .arg(button->text())
            .arg(needed.width())
            .arg(needed.height())
            .arg(contents.width())
            .arg(contents.height());
    }
    auto *label = qobject_cast<QLabel *>(&control);
    if (!label) {
        return QStringLiteral("%1 is neither a label nor a button").arg(control.objectName());
    }
    // What of the label can show: its box, cut by every parent's (the status
    // labels sit inside a picture box's border).
    QRect shown = label->rect();
    for (QWidget *parent = label->parentWidget(); parent; parent = parent->parentWidget()) {
        // Both rectangles are in the label's coordinates: with the label at y 5 in a parent 20 px
        // high, the parent spans -5 to 14, so a 17 px label loses its rows 15 and 16.
        shown &= QRect(label->mapFrom(parent, QPoint()), parent->size());
        if (parent == &top) {
            break;
        }
    }
    const QRect contents = label->contentsRect();
    const int flags = int(label->alignment()) | Qt::TextWordWrap;
    // The lines the label breaks the caption into, each one whole.
    const QRect needed
        = metrics.boundingRect(QRect(contents.topLeft(), QSize(contents.width(), 10000)), flags, label->text());
    // Wrapping cannot break a single long word, so the width still needs its own check.
    if (needed.width() <= contents.width() && needed.bottom() <= shown.bottom()) {
        return QString();
    }
    return QStringLiteral("\"%1\" needs %2x%3 px, %4x%5 px show (%6 lines of %7 px in %8)")
        .arg(label->text())
        .arg(needed.width())
        .arg(needed.bottom() - contents.top() + 1)
        .arg(contents.width())
        .arg(shown.bottom() - contents.top() + 1)
        .arg(needed.height() / metrics.height())
        .arg(metrics.height())
        .arg(QFontInfo(label->font()).family());
}

} // namespace vantrel::test
