// Helpers for the tests that speak to the phone handheld's servers as a phone would: a WebSocket
// client that trusts the test authority, plain HTTP(S) fetches, and certificates made for
// localhost. Test code only.
#pragma once

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QWebSocket>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <string>

#include "hotsync/socket/event_loop_testing.h"
#include "hotsync/web/handheld_protocol.h"
#include "hotsync/web/local_ca.h"
#include "platform/codepage.h"

namespace qpc::web::testing {

using Json = nlohmann::json;

// The program's own authority and a server certificate for this machine's loopback names.
inline Certificates LoopbackCertificates(const std::string& folder) {
    return EnsureCertificates(folder, {"localhost", "127.0.0.1"});
}

// TLS that trusts exactly the test authority.
inline QSslConfiguration TrustingTls(const Certificates& certificates) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(certificates.ca_cert_path)));
    return tls;
}

// A phone: a WebSocket to /sync that keeps what the server sends.
class PhoneClient {
  public:
    PhoneClient(const Certificates& certificates, quint16 port) {
        socket_.setSslConfiguration(TrustingTls(certificates));
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { received_.push_back(text.toStdString()); });
        // A products frame is kept as the JSON it stands for, texts in UTF-8, so that tests read
        // every message alike; anything else binary as a message the tests never expect.
        QObject::connect(&socket_, &QWebSocket::binaryMessageReceived, [this](const QByteArray& b) {
            std::string why;
            const auto products = DecodeProducts(b.toStdString(), &why);
            Json items = Json::array();
            for (const Product& p : products.value_or(std::vector<Product>{}))
                items.push_back({platform::AnsiToUtf8(p.code), platform::AnsiToUtf8(p.description)});
            received_.push_back(products ? Json({{"t", "products"}, {"items", items}}).dump()
                                         : Json({{"t", "undecodable"}, {"why", why}}).dump());
        });
        socket_.open(QUrl(QString("wss://localhost:%1/sync").arg(port)));
        connected_ =
            RunEventsUntil(
                [this] { return socket_.state() == QAbstractSocket::ConnectedState || Closed(); },
                5000) &&
            socket_.state() == QAbstractSocket::ConnectedState;
    }
    bool Connected() const { return connected_; }
    void Send(const Json& message) { SendText(message.dump()); }
    void SendText(const std::string& text) {
        socket_.sendTextMessage(QString::fromStdString(text));
        socket_.flush();
    }
    void SendBinary(const QByteArray& bytes) {
        socket_.sendBinaryMessage(bytes);
        socket_.flush();
    }
    // The next message from the server; a null JSON when none came within the time.
    Json Next(int timeout_ms = 5000) {
        if (!RunEventsUntil([this] { return !received_.empty(); }, timeout_ms)) return Json();
        const std::string text = received_.front();
        received_.pop_front();
        return Json::parse(text);
    }
    // The next message of type t, passing over others (products before an end).
    Json NextOf(const std::string& t, int timeout_ms = 5000) {
        for (Json m = Next(timeout_ms); !m.is_null(); m = Next(timeout_ms))
            if (m["t"] == t) return m;
        return Json();
    }
    bool WaitClosed(int timeout_ms = 5000) {
        return RunEventsUntil([this] { return Closed(); }, timeout_ms);
    }
    bool Closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }
    std::size_t Waiting() const { return received_.size(); }
    QWebSocket& Socket() { return socket_; }

  private:
    QWebSocket socket_;
    std::deque<std::string> received_;
    bool connected_ = false;
};

struct Fetched {
    int status = 0;
    std::string content_type;
    std::string cache_control;
    std::string body;
};

// GETs url (http or https, trusting tls for https) and returns what came back.
inline Fetched Fetch(const QString& url, const QSslConfiguration& tls = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    if (url.startsWith("https")) request.setSslConfiguration(tls);
    QNetworkReply* reply = manager.get(request);
    RunEventsUntil([reply] { return reply->isFinished(); }, 5000);
    Fetched fetched;
    fetched.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    fetched.content_type = reply->rawHeader("Content-Type").toStdString();
    fetched.cache_control = reply->rawHeader("Cache-Control").toStdString();
    fetched.body = reply->readAll().toStdString();
    reply->deleteLater();
    return fetched;
}

}  // namespace qpc::web::testing
