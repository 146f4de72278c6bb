#include "wizard/failure_text.h"

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <functional>

namespace vantrel {

namespace {

// The advice that ends a failure's explanation, one wording per thing the
// user can do.
const QString checkConnection = QStringLiteral("Check your connection, then click Update to try again.");
const QString tryLater = QStringLiteral("Click Update to try again later.");
const QString tryAgain = QStringLiteral("Click Update to try again.");
const QString startAgain = QStringLiteral("Click Update to start it again.");
const QString tellPublisher = QStringLiteral("Tell the program's publisher.");

// Where a label's text may run: its box, ending half a line above any control
// that lies across the box lower down. On step 3 the computer icons at the
// ends of the chaser strip reach into the explanation's box; text running
// down to them would crowd the strip.
class TextRoom
{
public:
    explicit TextRoom(const QLabel &label)
        : m_metrics(label.fontMetrics())
        , m_flags(int(label.alignment()) | Qt::TextWordWrap)
        , m_room(label.contentsRect())
    {
        const QRect box = label.geometry();
        const QWidget *parent = label.parentWidget();
        if (!parent) {
            return;
        }
        for (const QObject *child : parent->children()) {
            const auto *control = qobject_cast<const QWidget *>(child);
            if (!control || control == &label || !control->isVisibleTo(parent) || !control->geometry().intersects(box)
                || control->y() <= box.top()) {
                continue;
            }
            const int above = control->y() - box.top() - m_metrics.lineSpacing() / 2 - 1;
            m_room.setBottom(std::min(m_room.bottom(), above));
        }
    }

    // True when text, broken into lines at word boundaries as the label
    // breaks it, is no wider than the room and no taller.
    bool fits(const QString &text) const
    {
        const QRect needed
            = m_metrics.boundingRect(QRect(m_room.topLeft(), QSize(m_room.width(), 1 << 20)), m_flags, text);
        return needed.width() <= m_room.width() && needed.bottom() <= m_room.bottom();
    }

private:
    QFontMetrics m_metrics;
    int m_flags;
    QRect m_room;
};

// The largest index in [0, count) for which fits holds, or -1 when it holds
// for none; fits holds for every index below one for which it holds. The
// probes grow from the small end, so what is measured stays near the size
// of the answer, whatever count is.
qsizetype largestFitting(qsizetype count, const std::function<bool(qsizetype)> &fits)
{
    qsizetype good = -1;
    qsizetype bad = count;
    for (qsizetype step = 1; good + step < bad; step *= 2) {
        if (!fits(good + step)) {
            bad = good + step;
            break;
        }
        good += step;
    }
    while (bad - good > 1) {
        const qsizetype middle = good + (bad - good) / 2;
        (fits(middle) ? good : bad) = middle;
    }
    return good;
}

// A path may be far wider than a line and has no spaces; a zero-width space
// after each separator lets the label break it between folders.
QString breakablePath(const QString &path)
{
    QString text = QDir::toNativeSeparators(path);
    const QChar separator = QDir::separator();
    text.replace(separator, QString(separator) + QChar(0x200B));
    return text;
}

// lead, reason, ". " and advice when that fits the room; otherwise reason
// cut after its last whole word that lets the text fit, and an ellipsis.
QString fitted(const TextRoom &room, const QString &lead, const QString &reason, const QString &advice)
{
    const QString whole = lead + reason + QStringLiteral(". ") + advice;
    if (room.fits(whole)) {
        return whole;
    }
    // Shortening i keeps the reason up to its (i + 1)-th space, without the
    // punctuation before it. Spaces are found only as far as the search
    // reaches, so a reason of any length costs about what the room holds.
    QList<qsizetype> spaces;
    const auto shortening = [&](qsizetype i) {
        while (spaces.size() <= i) {
            spaces.append(reason.indexOf(QLatin1Char(' '), spaces.isEmpty() ? 0 : spaces.back() + 1));
        }
        QString kept = reason.left(spaces[i]);
        while (!kept.isEmpty() && !kept.back().isLetterOrNumber()) {
            kept.chop(1);
        }
        return lead + kept + QStringLiteral("\u2026 ") + advice;
    };
    const qsizetype best
        = largestFitting(reason.count(QLatin1Char(' ')), [&](qsizetype i) { return room.fits(shortening(i)); });
    return best < 0 ? lead + QStringLiteral("\u2026 ") + advice : shortening(best);
}

// A reason in the system's words as it reads after a colon: its first word
// lower-cased as the program's own reasons are ("Read-only file system"
// reads "read-only file system"), unless it is a name or an abbreviation
// (its second letter is a capital too), and no line break after a hyphen
// inside a word, where "read-only" would break as "read-" and "only".
QString systemReason(QString reason)
{
    if (reason.size() > 1 && reason[0].isUpper() && reason[1].isLower()) {
        reason[0] = reason[0].toLower();
    }
    for (qsizetype at = reason.size() - 2; at > 0; --at) {
        if (reason[at] == QLatin1Char('-') && reason[at - 1].isLetter() && reason[at + 1].isLetter()) {
            reason.insert(at + 1, QChar(0x2060));
        }
    }
    return reason;
}

// The explanation of a failed write, with the reason whole: a long folder
// path gives up the folders in its middle first, then the reason its words.
// file is the name of the file that could not be written.
QString writeFailureText(const TextRoom &room, const QString &file, const QString &folder, const QString &systemText)
{
    const QString reason = systemReason(systemText);
    const auto lead = [&file](const QString &path) {
        return QStringLiteral("%1 could not be written in %2: ").arg(file, breakablePath(path));
    };
    const QString path = QDir::toNativeSeparators(folder);
    const QString whole = lead(path) + reason + QStringLiteral(". ") + tryAgain;
    if (room.fits(whole)) {
        return whole;
    }
    // The root and the first folder stay, then an ellipsis for the folders left
    // out and the last folders, the program's own one at least.
    const QChar separator = QDir::separator();
    const QStringList parts = path.split(separator);
    qsizetype head = 0;
    while (head < parts.size() && parts.at(head).isEmpty()) {
        ++head;
    }
    head = std::min(head + 1, parts.size());
    const qsizetype folders = parts.size() - head;
    const auto shortened = [&](qsizetype kept) {
        return (parts.mid(0, head) + QStringList{QStringLiteral("\u2026")} + parts.mid(parts.size() - kept))
            .join(separator);
    };
    const qsizetype best = largestFitting(folders - 1, [&](qsizetype i) {
        return room.fits(lead(shortened(i + 1)) + reason + QStringLiteral(". ") + tryAgain);
    });
    if (best >= 0) {
        return lead(shortened(best + 1)) + reason + QStringLiteral(". ") + tryAgain;
    }
    return fitted(room, lead(folders > 1 ? shortened(1) : path), reason, tryAgain);
}

QString failedLead(int tries)
{
    return tries > 1 ? QStringLiteral("The download failed after %1 tries: ").arg(tries)
                     : QStringLiteral("The download failed: ");
}

} // namespace

QString failureText(const QLabel &label, const Result &failure, const QString &folder)
{
    using Kind = Result::Kind;
    const TextRoom room(label);
    const QString reason = failure.errorString();
    const int tries = failure.tries();
    // Only the last try's reason is shown; the count says it was not the first.
    const QString after = QStringLiteral("After %1 tries, the ").arg(tries);
    switch (failure.kind()) {
    case Kind::Cancelled:
    case Kind::Done: // not an ending without a package; never shown
        return QStringLiteral("The download was cancelled. ") + startAgain;
    case Kind::Http:
        return fitted(room, (tries > 1 ? after : QStringLiteral("The ")) + QStringLiteral("download server answered "),
                      reason, tryLater);
    case Kind::Redirect:
    case Kind::InvalidAnswer:
        // The lead gives up the word "download" to the count, so that the
        // reasons of this kind still fit whole.
        return fitted(room,
                      tries > 1 ? after + QStringLiteral("server's answer could not be used: ")
                                : QStringLiteral("The download server's answer could not be used: "),
                      reason, tryLater);
    case Kind::Package:
        return fitted(room, QStringLiteral("The package was not stored: "), reason, tryLater);
    case Kind::Write:
        return writeFailureText(room, failure.file().isEmpty() ? QStringLiteral("update.zip") : failure.file(), folder,
                                reason);
    case Kind::System:
        // Without the program's own folder there is nowhere to write.
        return fitted(room, QStringLiteral("update.zip could not be written: "), reason, tryAgain);
    case Kind::Settings:
        // Nothing the user does mends them: they come with the program.
        return fitted(room, QStringLiteral("The update settings cannot be used: "), reason, tellPublisher);
    case Kind::Tls:
    case Kind::ProxyAnswer:
        // A refused certificate is the server's to mend, and a proxy's refusal
        // its keeper's, not the user's line.
        return fitted(room, failedLead(tries), reason, tryLater);
    case Kind::Busy:
    case Kind::Refused:
    case Kind::HostNotFound:
    case Kind::TimedOut:
    case Kind::ClosedEarly:
    case Kind::Proxy:
    case Kind::Network:
        break;
    }
    return fitted(room, failedLead(tries), reason, checkConnection);
}

} // namespace vantrel
