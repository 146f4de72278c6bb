#include "platform/dialog_font.h"

#include <QStringList>

namespace vantrel {

QFont dialogFont()
{
    // Without the system's dialog face, an 8-point face of Arial's metrics
    // wraps the layouts' texts where they were meant to wrap, as the body
    // texts do in the same family.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace vantrel
