#pragma once

#include <QObject>
#include <QString>

namespace zenk::tunnel {

// The tunnel account's browser sign-in as the Sharing pane sees it.
class LantaroAccountConnector : public QObject {
    Q_OBJECT
public:
    enum class Status { idle, waitingForBrowser, savingToken, connected, error };
    Q_ENUM(Status)
    using QObject::QObject;
    virtual Status status() const = 0;
    virtual QString errorMessage() const = 0;
    virtual void connectAccount() = 0;
    virtual void cancelConnect() = 0;
signals:
    void statusChanged();
};

} // namespace zenk::tunnel
