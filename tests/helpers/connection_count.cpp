// Prints what the system's connection query answers: "<result> <connections>".

#include "platform/ports.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const auto query = vantrel::makeSystemConnectionQuery();
    const vantrel::ConnectionQueryResult answer = query->enumConnections().value();
    std::printf("%u %u\n", answer.result, answer.connections);
    return 0;
}
