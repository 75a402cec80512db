#pragma once

// The demo's stand-in run as a process of its own on an ephemeral loopback
// port, with a client for it and its parse reply read as the program reads it.

#include <QProcess>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/text_codec.h"
#include "tests/support/event_pump.h"

namespace quenda::testing {

inline QString StandInProgram()
{
    return QString::fromUtf8(QUENDA_BUILD_DIR "/quenda-standin");
}

// A stand-in process of its own for each test, so that its one-request
// addresses start afresh.
class StandIn {
public:
    explicit StandIn(const QString& clips)
    {
        process_.start(StandInProgram(),
                       {QStringLiteral("--clips"), clips, QStringLiteral("--port"), QStringLiteral("0")});
        const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QString output;
        RunEventsUntil(
            [&] {
                output += QString::fromUtf8(process_.readAllStandardOutput());
                const QRegularExpressionMatch match = listening.match(output);
                if (match.hasMatch())
                    port_ = match.captured(1).toInt();
                return port_ > 0 || process_.state() == QProcess::NotRunning;
            },
            30000);
        if (port_ > 0)
            client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    }
    ~StandIn()
    {
        process_.terminate();
        process_.waitForFinished(30000);
    }

    int port() const { return port_; }
    httplib::Client& client() { return *client_; }

    // The clip address and the title of a page's parse reply; no address when
    // the reply names no clip.
    struct Reply {
        std::optional<std::string> clipAddress;
        QString title;
    };
    Reply parse(const std::string& pageAddress)
    {
        Reply reply;
        const httplib::Result answer =
            client_->Get("/parse.php", httplib::Params{{"kw", pageAddress}}, httplib::Headers{});
        if (!answer || answer->status != 200) {
            ADD_FAILURE() << "no parse reply for " << pageAddress;
            return reply;
        }
        const QString text = DecodeGbk(QByteArray::fromStdString(answer->body));
        const QRegularExpressionMatch address =
            QRegularExpression(QStringLiteral("var clipurl = \"([^\"]*)\"")).match(text);
        if (address.hasMatch())
            reply.clipAddress = address.captured(1).toStdString();
        reply.title = QRegularExpression(QStringLiteral("document.title = \"([^\"]*)\""))
                          .match(text)
                          .captured(1);
        return reply;
    }

    // The path of an address on this stand-in, "" for an address elsewhere.
    std::string pathOf(const std::string& address) const
    {
        const std::string origin = "http://127.0.0.1:" + std::to_string(port_) + "/";
        return address.rfind(origin, 0) == 0 ? address.substr(origin.size() - 1) : std::string();
    }

private:
    QProcess process_;
    int port_ = 0;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace quenda::testing
