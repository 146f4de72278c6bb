#pragma once

#include <QPixmap>
#include <QString>

// What a screen reader hears of the element model's widgets.

namespace vantrel {

// Installs, once, the accessibility interfaces of windows, images, picture
// boxes and lines.
void installElementAccessibility();

// Remembers what the picture loaded from resourcePath shows. The name goes
// with the picture rather than the control, so an icon that a handler copies
// into another image brings its name along.
void namePicture(const QString &resourcePath, const QPixmap &picture);

// The accessible name of the progress bar on the named window.
QString progressBarName(const char *windowName);

} // namespace vantrel
