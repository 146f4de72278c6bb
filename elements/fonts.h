#pragma once

#include "elements/layout.h"

#include <QFont>

namespace vantrel {

// Maps, once, the design's font families to the metric-compatible or look-alike
// families that the setup installs, for machines without the originals.
void installFontSubstitutions();

QFont fontFor(FontRole role);

} // namespace vantrel
