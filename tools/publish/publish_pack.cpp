#include "publish_pack.h"

#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

using vantrel::Result;

namespace {

Result packFailed(const QString &detail)
{
    return Result(Result::Kind::Write, detail);
}

struct Entry
{
    QByteArray name;
    QString path;
    bool folder = false;
    quint32 mode = 0;
};

// The folder's entries, named by their paths inside it, in byte order of the
// names; a folder's name ends in a slash.
Result listEntries(const QString &folder, std::vector<Entry> &entries)
{
    const QDir root(QFileInfo(folder).absoluteFilePath());
    QDirIterator walk(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QByteArray local = QFile::encodeName(path);
        struct stat status;
        if (lstat(local.constData(), &status) != 0) {
            return packFailed(path + QStringLiteral(": cannot be read"));
        }
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
            return packFailed(path + QStringLiteral(": only files and folders are packed"));
        }
        Entry entry;
        entry.folder = S_ISDIR(status.st_mode);
        entry.name = root.relativeFilePath(path).toUtf8() + (entry.folder ? "/" : "");
        entry.path = path;
        entry.mode = status.st_mode;
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return {};
}

time_t sourceDateEpoch()
{
    // The zip format's own first day, as a fixed time that needs no setting.
    constexpr time_t zipEpoch = 315532800;
    const char *set = std::getenv("SOURCE_DATE_EPOCH");
    if (!set || !*set) {
        return zipEpoch;
    }
    char *end = nullptr;
    const long long seconds = std::strtoll(set, &end, 10);
    return *end == '\0' && seconds >= zipEpoch ? time_t(seconds) : zipEpoch;
}

} // namespace

Result packFolder(const QString &folder, const QString &target)
{
    if (!QFileInfo(folder).isDir()) {
        return packFailed(folder + QStringLiteral(": not a folder"));
    }
    std::vector<Entry> entries;
    if (const Result listed = listEntries(folder, entries); !listed) {
        return listed;
    }
    // libzip writes the times of the archive in local time: in UTC they are
    // the same wherever the package is made.
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t when = sourceDateEpoch();

    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const QString detail = QString::fromUtf8(zip_error_strerror(&reason));
        zip_error_fini(&reason);
        return packFailed(detail);
    }
    const auto failed = [&] {
        const QString detail = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return packFailed(detail);
    };
    for (const Entry &entry : entries) {
        zip_int64_t added = -1;
        if (entry.folder) {
            added = zip_dir_add(archive, entry.name.chopped(1).constData(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t *source = zip_source_file(archive, QFile::encodeName(entry.path).constData(), 0, -1);
            added = source ? zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
            if (source && added < 0) {
                zip_source_free(source);
            }
            if (added >= 0 && zip_set_file_compression(archive, zip_uint64_t(added), ZIP_CM_DEFLATE, 9) != 0) {
                return failed();
            }
        }
        if (added < 0 || zip_file_set_mtime(archive, zip_uint64_t(added), when, 0) != 0
            || zip_file_set_external_attributes(archive, zip_uint64_t(added), 0, ZIP_OPSYS_UNIX, entry.mode << 16)
                   != 0) {
            return failed();
        }
    }
    if (zip_close(archive) != 0) {
        return failed();
    }
    return {};
}
