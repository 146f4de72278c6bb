#pragma once

#include "support/proxy_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vantrel::test {

// Why no squid proxy can serve the tests on this system, or an empty text
// when one can.
QString whyNoSquid();

// A squid proxy on 127.0.0.1 for one test, started when the object is built
// and ended when it goes. Only its own hosts file resolves the names it is
// given (each to 127.0.0.1), so a transfer reaches them through the proxy or
// not at all; it serves only requests with the Basic credentials it is given,
// and answers 407 to any other.
//
//     SquidProxy proxy({"update.vantrel.test"}, "vantrel", "s3cret");
//     QVERIFY2(proxy.errorString().isEmpty(), qPrintable(proxy.errorString()));
//     qputenv("http_proxy", proxy.url("vantrel", "s3cret"));
class SquidProxy : public ProxyProcess
{
public:
    SquidProxy(const QStringList &names, const QByteArray &user, const QByteArray &password);
};

} // namespace vantrel::test
