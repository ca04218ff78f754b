#pragma once

// Records the D-Bus signals it is connected to (QDBusConnection::connect
// needs a slot).

#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>

namespace hearthmill {

// Keeps every signal it is connected to.
class SignalLog final : public QObject {
    Q_OBJECT
  public:
    QList<QDBusMessage> messages;
    int count(const QString& member) const {
        int n = 0;
        for (const auto& m : messages) {
            n += m.member() == member ? 1 : 0;
        }
        return n;
    }
  public slots:
    void record(const QDBusMessage& message) { messages.push_back(message); }
};

} // namespace hearthmill
