#pragma once

#include "platform/failure.h"

#include <QString>

#include <optional>
#include <utility>

namespace vantrel {

// How an operation at the platform's edge ended: a kind, which callers tell
// apart, and a readable detail in the short words the download page shows
// ("connection closed early", "HTTP 404 Not Found"). The transfer, the
// package writer, the package checks and the operating-system ports all
// answer with it; a page maps the kinds to its texts.
class Result
{
public:
    enum class Kind {
        Done,
        Cancelled,
        // The transfer control is busy with another transfer.
        Busy,
        // The connection to the server.
        Refused,
        HostNotFound,
        TimedOut,
        ClosedEarly,
        // No secure connection to the server: its certificate was refused,
        // or the TLS handshake failed for another reason.
        Tls,
        // The proxy of the system's settings could not be found, or wants
        // credentials that it was not given or did not accept.
        Proxy,
        // The proxy answered the request itself, with a status that carries
        // no package: it refused the request or could not reach the server.
        ProxyAnswer,
        Network,
        // The server's answer: a status that carries no package, a redirect
        // that is not followed, an answer that breaks the protocol.
        Http,
        Redirect,
        InvalidAnswer,
        // What arrived is not a package the program takes: not a whole zip
        // archive, or not signed as the program's keys require.
        Package,
        // A file could not be written.
        Write,
        // An operating-system service failed: the program's own path, the
        // start of another program, the connection query's library.
        System,
        // The update settings (the server, the scheme, the trusted keys) or
        // the file that holds them cannot be used.
        Settings,
    };

    // Done.
    Result() = default;
    Result(Kind kind, const QString &detail, int tries = 1)
        : m_kind(kind)
        , m_detail(detail)
        , m_tries(tries)
    {}
    static Result cancelled(int tries = 1) { return Result(Kind::Cancelled, QStringLiteral("cancelled"), tries); }

    Kind kind() const { return m_kind; }
    bool ok() const { return m_kind == Kind::Done; }
    explicit operator bool() const { return ok(); }
    // Empty when done.
    QString errorString() const { return m_detail; }
    // How often the operation was tried, the first time included: a transfer
    // that the line breaks is tried again; every other operation tries once.
    int tries() const { return m_tries; }
    // The file that a Write failure could not write or read, by its name:
    // update.zip or one of the files kept beside it. Empty otherwise.
    QString file() const { return m_file; }

    // The same result, about the file of that name.
    Result aboutFile(const QString &name) const
    {
        Result about = *this;
        about.m_file = name;
        return about;
    }
    // The same result, as the ending of an operation tried that often.
    Result afterTries(int tries) const
    {
        Result after = *this;
        after.m_tries = tries;
        return after;
    }

private:
    Kind m_kind = Kind::Done;
    QString m_detail;
    int m_tries = 1;
    QString m_file;
};

// The result of an operation that makes something: what it made when it is
// done.
template<typename Value>
class ResultWith : public Result
{
public:
    ResultWith(Value value)
        : m_value(std::move(value))
    {}
    // A failure; never Done.
    ResultWith(const Result &failure)
        : Result(failure)
    {}

    // What the operation made. Asking for it when the operation failed is a
    // failure of the asking handler, with the operation's own words.
    const Value &value() const
    {
        if (!m_value) {
            throw Failure(errorString().toStdString());
        }
        return *m_value;
    }
    const Value &operator*() const { return value(); }
    // What the operation made, moved out for a caller that takes it over (a
    // handle, which cannot be copied); after a failure, as value().
    Value take()
    {
        value();
        return std::move(*m_value);
    }
    const Value *operator->() const { return &value(); }

private:
    std::optional<Value> m_value;
};

} // namespace vantrel
