#pragma once

#include <QString>

class QWidget;

namespace vantrel::test {

// Empty when the caption of control (a label or a button) fits; otherwise
// what overflows. A label's caption is wrapped at word boundaries in the
// label's own font and must fit the part of its box that shows, cut by every
// parent's box up to top; a button's caption, with its access key, must fit
// the contents of the button's face.
QString captionOverflow(QWidget &control, QWidget &top);

} // namespace vantrel::test
