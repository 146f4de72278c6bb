#pragma once

namespace vantrel {

// Whether the program has a standard output that text can go to. Always on
// Linux; on Windows, where the program has no console, only when whoever
// started it gave it one: a console's redirection or pipe, a script's
// capture. A program started from Explorer or a shortcut has none.
bool hasStandardOutput();

} // namespace vantrel
