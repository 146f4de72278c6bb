#pragma once

#include "support/proxy_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vantrel::test {

// Why no tinyproxy can serve the tests on this system, or an empty text when
// one can.
QString whyNoTinyproxy();

// A tinyproxy on 127.0.0.1 for one test, started when the object is built and
// ended when it goes. It serves only requests with the Basic credentials it
// is given and, as Debian's tinyproxy 1.11 does, answers wrong ones with 401,
// not 407; it refuses every request for a host of refused itself with 403,
// before it looks the host up.
class TinyProxy : public ProxyProcess
{
public:
    TinyProxy(const QByteArray &user, const QByteArray &password, const QStringList &refused);
};

} // namespace vantrel::test
