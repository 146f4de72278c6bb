#include "platform/temporary_files.h"

#include <QCoreApplication>
#include <QFile>

#include <array>
#include <atomic>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

#ifdef Q_OS_WIN
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// A fixed table, so that a signal handler can read it: each entry is a path
// buffer and one atomic state that says who may touch the buffer.
struct Entry
{
    enum State : int {
        Free,     // nobody uses it
        Writing,  // a writer fills its buffer
        Listed,   // it holds the path of a file that exists
        Removing, // the process is ending and removes the file
    };
    std::atomic<int> state{Free};
    std::array<NativeChar, 4096> path{};
};
static_assert(std::atomic<int>::is_always_lock_free);

// More than the writers that are ever at work at once: the package and its
// signature.
std::array<Entry, 8> entries;

void removeFile(const NativeChar *path)
{
#ifdef Q_OS_WIN
    // The writer's own handle lets others delete the file: it goes once the
    // process's handles are closed, as it ends.
    DeleteFileW(path);
#else
    ::unlink(path);
#endif
}

#ifndef Q_OS_WIN
extern "C" void removeThenEnd(int signal)
{
    removeTemporaryFiles();
    // SA_RESETHAND has put the default action back: raised again, the signal
    // ends the process as it would have without this handler.
    ::raise(signal);
}
#endif

} // namespace

int listTemporaryFile(const QString &path)
{
#ifdef Q_OS_WIN
    const std::wstring native = path.toStdWString();
#else
    const QByteArray native = QFile::encodeName(path);
#endif
    if (std::size_t(native.size()) >= entries[0].path.size()) {
        return -1;
    }
    for (std::size_t at = 0; at < entries.size(); ++at) {
        Entry &entry = entries[at];
        int expected = Entry::Free;
        if (!entry.state.compare_exchange_strong(expected, Entry::Writing)) {
            continue;
        }
        std::memcpy(entry.path.data(), native.data(), std::size_t(native.size()) * sizeof(NativeChar));
        entry.path[std::size_t(native.size())] = 0;
        entry.state.store(Entry::Listed, std::memory_order_release);
        return int(at);
    }
    return -1;
}

void unlistTemporaryFile(int at)
{
    if (at < 0 || std::size_t(at) >= entries.size()) {
        return;
    }
    // An entry that the end of the process has claimed stays with it.
    int expected = Entry::Listed;
    entries[std::size_t(at)].state.compare_exchange_strong(expected, Entry::Free);
}

void removeTemporaryFiles()
{
    for (Entry &entry : entries) {
        int expected = Entry::Listed;
        if (entry.state.compare_exchange_strong(expected, Entry::Removing, std::memory_order_acquire)) {
            removeFile(entry.path.data());
        }
    }
}

void removeTemporaryFilesAtTermination()
{
#ifndef Q_OS_WIN
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current
        {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
            || current.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction action
        {};
        action.sa_handler = removeThenEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
#endif
    if (QCoreApplication *application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] { removeTemporaryFiles(); });
    }
}

} // namespace vantrel
