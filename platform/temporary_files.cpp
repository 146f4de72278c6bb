#include "platform/temporary_files.h"

#include "platform/native_file.h"

#include <QCoreApplication>

#include <array>
#include <atomic>

namespace vantrel {

namespace {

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
    FixedPath path;
};
static_assert(std::atomic<int>::is_always_lock_free);

// More than the writers that are ever at work at once: the package and its
// signature.
std::array<Entry, 8> entries;

} // namespace

int listTemporaryFile(const QString &path)
{
    for (std::size_t at = 0; at < entries.size(); ++at) {
        Entry &entry = entries[at];
        int expected = Entry::Free;
        if (!entry.state.compare_exchange_strong(expected, Entry::Writing)) {
            continue;
        }
        if (!entry.path.assign(path)) {
            entry.state.store(Entry::Free);
            return -1;
        }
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
            entry.path.removeFile();
        }
    }
}

void removeTemporaryFilesAtTermination()
{
    runBeforeTerminationSignals(removeTemporaryFiles);
    if (QCoreApplication *application = QCoreApplication::instance()) {
        QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] { removeTemporaryFiles(); });
    }
}

} // namespace vantrel
