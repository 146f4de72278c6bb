#include "elements/accessibility.h"

#include "elements/widgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QLabel>

namespace vantrel {

namespace {

QHash<qint64, QString> &namesByPicture()
{
    static QHash<qint64, QString> names;
    return names;
}

// Qt sees windows, images, picture boxes and lines as plain widgets: nameless
// client areas. A screen reader needs to hear a window as a window, a picture
// and what it shows; a box without a picture groups the status line drawn in
// it, and reads it out.
class ElementAccessible : public QAccessibleWidget
{
public:
    using QAccessibleWidget::QAccessibleWidget;

    QAccessible::Role role() const override
    {
        if (qobject_cast<FormWidget *>(widget())) {
            return QAccessible::Window;
        }
        if (qobject_cast<LineWidget *>(widget())) {
            return QAccessible::Separator;
        }
        const auto *box = qobject_cast<PictureBoxWidget *>(widget());
        return box && box->picture().isNull() ? QAccessible::Pane : QAccessible::Graphic;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty() || widget()->isWindow()) {
            return QAccessibleWidget::text(t);
        }
        if (const auto *image = qobject_cast<ImageWidget *>(widget())) {
            return namesByPicture().value(image->picture().cacheKey());
        }
        if (const auto *box = qobject_cast<PictureBoxWidget *>(widget())) {
            if (!box->picture().isNull()) {
                return namesByPicture().value(box->picture().cacheKey());
            }
            QStringList lines;
            for (const QLabel *label : box->inside()->findChildren<QLabel *>()) {
                if (!label->isHidden()) {
                    lines.append(label->text());
                }
            }
            return lines.join(QLatin1Char(' '));
        }
        return QString();
    }
};

QAccessibleInterface *elementAccessible(const QString &className, QObject *object)
{
    for (const QMetaObject *kind : {&FormWidget::staticMetaObject, &ImageWidget::staticMetaObject,
                                    &PictureBoxWidget::staticMetaObject, &LineWidget::staticMetaObject}) {
        if (className == QLatin1String(kind->className()) && object && object->isWidgetType()) {
            return new ElementAccessible(static_cast<QWidget *>(object));
        }
    }
    return nullptr;
}

} // namespace

void installElementAccessibility()
{
    static const bool installed = (QAccessible::installFactory(elementAccessible), true);
    Q_UNUSED(installed);
}

void namePicture(const QPixmap &picture, const QString &name)
{
    namesByPicture().insert(picture.cacheKey(), name);
}

} // namespace vantrel
