/*
 * Hands a file's handle and its one mapped view from owner to owner. A moved-from file is left
 * closed and without a view, so its destructor cannot release what the new owner holds. The view
 * and its size are set and cleared together.
 */
#include "platform/native_file.h"

#include <utility>

// What every system's file shares; the calls themselves are in
// platform/posix/native_file.cpp and platform/windows/native_file.cpp.

namespace vantrel {

NativeFile::~NativeFile()
{
    close();
}

NativeFile::NativeFile(NativeFile &&other) noexcept
    : m_handle(std::exchange(other.m_handle, closedHandle))
    , m_view(std::exchange(other.m_view, nullptr))
    , m_viewSize(std::exchange(other.m_viewSize, 0))
{}

NativeFile &NativeFile::operator=(NativeFile &&other) noexcept
{
    if (this != &other) {
        // Releases this object's own handle and view before they are overwritten and lost.
        close();
        m_handle = std::exchange(other.m_handle, closedHandle);
        m_view = std::exchange(other.m_view, nullptr);
        m_viewSize = std::exchange(other.m_viewSize, 0);
    }
    return *this;
}

ResultWith<QByteArrayView> NativeFile::map(qint64 size)
{
    if (m_view && m_viewSize == size) {
        return QByteArrayView(m_view, size);
    }
    // A request for another size ends the earlier view, so pointers into it become invalid.
    unmap();
    // No bytes need no mapping: m_view stays null and unmap() has nothing to end.
    if (size == 0) {
        return QByteArrayView("", 0);
    }
    const ResultWith<const char *> view = mapView(size);
    if (!view) {
        return view;
    }
    m_view = *view;
    m_viewSize = size;
    return QByteArrayView(m_view, size);
}

void NativeFile::unmap()
{
    if (m_view) {
        unmapView(m_view, m_viewSize);
        m_view = nullptr;
        m_viewSize = 0;
    }
}

} // namespace vantrel
