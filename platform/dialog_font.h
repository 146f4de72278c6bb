#pragma once

#include <QFont>

namespace vantrel {

// The system's 8-point dialog font, which the twip layouts were drawn for:
// the font of every window and message box of the program. On Windows it is
// the face that the system's default dialog font resolves to; elsewhere a
// face with the same metrics. Both list metric-compatible fallbacks for
// machines without the face.
QFont dialogFont();

} // namespace vantrel
