#include "platform/dialog_font.h"

#include "platform/windows/dialog_font.h"

#include <QString>
#include <QStringList>

namespace vantrel {

QFont dialogFont()
{
    const win::DialogFont system = win::systemDialogFont();
    const QString face = QString::fromStdWString(system.face);
    QFont font(face);
    // Where the face cannot be drawn (Qt's offscreen platform reads only the
    // fonts of its own folder), one of Arial's metrics stands in.
    font.setFamilies({face, QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setPointSize(system.points);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace vantrel
