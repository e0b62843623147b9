// A private peer-to-peer D-Bus connection inside one process (no bus daemon): what is
// sent on it is marshalled and demarshalled by the bus library as between processes, so
// the marshalling can be checked on real received arguments.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServer>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>

namespace comtest {

class CPeerLoopback {
 public:
  // The server side's handling of a received call (on the connection's thread); its
  // answer goes back as the reply's arguments.
  using Receiver = std::function<QList<QVariant>(const QDBusMessage&)>;

  // Needs a QCoreApplication; false when the private server cannot be reached.
  bool Start(Receiver receiver) {
    receiver_ = std::move(receiver);
    // QtDBus delivers a call in its handler's thread: a thread of its own here, so that
    // the main thread may wait for the answer.
    thread_.start();
    server_ = std::make_unique<QDBusServer>(QStringLiteral("unix:tmpdir=/tmp"));
    if (!server_->isConnected()) return false;
    QObject::connect(server_.get(), &QDBusServer::newConnection, [this](const QDBusConnection& c) {
      std::lock_guard lock(mutex_);
      serverSide_ = std::make_unique<QDBusConnection>(c);
      serverSide_->registerVirtualObject(QStringLiteral("/"), &handler_, QDBusConnection::SubPath);
      handler_.moveToThread(&thread_);
    });
    client_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToPeer(server_->address(), QStringLiteral("pel-loopback")));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      {
        std::lock_guard lock(mutex_);
        if (serverSide_ && client_->isConnected()) return true;
      }
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return false;
  }

  // Sends args and waits for the server side's answer.
  QDBusMessage RoundTrip(const QList<QVariant>& args) {
    QDBusMessage m = QDBusMessage::createMethodCall(QString(), QStringLiteral("/"), QStringLiteral("jp.velmora.Loop"),
                                                    QStringLiteral("Echo"));
    m.setArguments(args);
    return client_->call(m, QDBus::Block, 10000);
  }

 private:
  class CHandler final : public QDBusVirtualObject {
   public:
    explicit CHandler(CPeerLoopback* owner) : owner_(owner) {}
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
      QDBusConnection(connection).send(message.createReply(owner_->receiver_(message)));
      return true;
    }
    QString introspect(const QString&) const override { return {}; }

   private:
    CPeerLoopback* owner_;
  };

  Receiver receiver_;
  CHandler handler_{this};
  std::mutex mutex_;
  std::unique_ptr<QDBusServer> server_;
  std::unique_ptr<QDBusConnection> serverSide_;
  std::unique_ptr<QDBusConnection> client_;
  QThread thread_;
};

}  // namespace comtest
