#pragma once

#include <QPixmap>
#include <QString>

// What a screen reader hears of the element model's widgets.

namespace vantrel {

// Installs, once, the accessibility interfaces of windows, images, picture
// boxes and lines.
void installElementAccessibility();

// Remembers what picture shows, for every image or picture box that shows it.
void namePicture(const QPixmap &picture, const QString &name);

} // namespace vantrel
