#include "tests/support/app_doubles.h"

#include <QCoreApplication>
#include <QTimer>

namespace quenda::testing {

void ScriptedHttpClient::get(const QByteArray& address, Done done)
{
    requests << address;
    const HttpReply reply = answer ? answer(address) : HttpReply{};
    QTimer::singleShot(delayMs, QCoreApplication::instance(), [reply, done] { done(reply); });
}

}  // namespace quenda::testing
