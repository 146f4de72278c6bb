#pragma once

// The rule that joins a folder and a file name: the folder gets one trailing
// separator unless it already ends in one. Written for any string type with
// size(), back() and operator+ so that the Windows adapters, which do not use
// Qt, share it with the program.

namespace vantrel {

template<typename String, typename Char>
String ensureTrailingSeparator(const String &path, Char separator)
{
    if (path.size() > 0 && path.back() == separator) {
        return path;
    }
    return path + separator;
}

} // namespace vantrel
