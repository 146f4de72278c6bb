#include "elements/fonts.h"

#include "platform/dialog_font.h"

#include <QStringList>

namespace vantrel {

void installFontSubstitutions()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    // Liberation Sans shares Arial's metrics, so text wraps where the
    // layouts expect; Comic Neue is the free look-alike of the title face.
    QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    QFont::insertSubstitutions(QStringLiteral("Comic Sans MS"),
                               {QStringLiteral("Comic Neue"), QStringLiteral("Comic Sans")});
}

QFont fontFor(FontRole role)
{
    switch (role) {
    case FontRole::Title: {
        QFont font(QStringLiteral("Comic Sans MS"));
        font.setPointSizeF(20.25);
        font.setWeight(QFont::Bold);
        return font;
    }
    case FontRole::Heading: {
        QFont font(QStringLiteral("Arial"));
        font.setPointSizeF(9.75);
        font.setWeight(QFont::Bold);
        font.setItalic(true);
        return font;
    }
    case FontRole::Body: {
        QFont font(QStringLiteral("Arial"));
        font.setPointSizeF(9.0);
        font.setWeight(QFont::Normal);
        return font;
    }
    case FontRole::Window:
        break;
    }
    return dialogFont();
}

} // namespace vantrel
