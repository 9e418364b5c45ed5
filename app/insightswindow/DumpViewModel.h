#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>

namespace zenk {

// The Insights window's state: the search text and the current search hit that the
// window's search field drives, the API port and the editor that the page needs, and
// the stored dump records, re-read 500 ms after the store last changed.
class DumpViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int highlightIndex READ highlightIndex WRITE setHighlightIndex NOTIFY highlightIndexChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString ide READ ide WRITE setIde NOTIFY ideChanged)
    Q_PROPERTY(QVariantList fetchedDumps READ fetchedDumps NOTIFY fetchedDumpsChanged)

public:
    // Reads every stored dump record, newest first.
    using Fetch = std::function<std::expected<QVariantList, QString>()>;
    // Runs a job on the store's own thread. With one, the read runs there and its result
    // comes back on this object's thread, so the window never waits for the store; without
    // one the read runs in place.
    using Runner = std::function<void(std::function<void()>)>;

    static constexpr int refetchDelayMs = 500;

    explicit DumpViewModel(Fetch fetch = {}, QObject* parent = nullptr, Runner runner = {});

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    int highlightIndex() const { return m_highlightIndex; }
    void setHighlightIndex(int index);
    int port() const { return m_port; }
    void setPort(int port);
    QString ide() const { return m_ide; }
    void setIde(const QString& ide);
    QVariantList fetchedDumps() const { return m_fetchedDumps; }

    // Re-reads the records; on failure prints "Error fetching dumps: …" and keeps the list.
    // The completion runs after a successful read (later, with a runner).
    void fetchDumps(const std::function<void()>& completion = {});
    int fetches() const { return m_fetches; }

public slots:
    // The store changed: one re-read 500 ms after the last of a burst of changes.
    void storeChanged();

signals:
    void searchTextChanged();
    void highlightIndexChanged();
    void portChanged();
    void ideChanged();
    void fetchedDumpsChanged();

private:
    void takeFetched(const std::expected<QVariantList, QString>& result, const std::function<void()>& completion);

    Fetch m_fetch;
    Runner m_runner;
    QVariantList m_fetchedDumps;
    QString m_searchText;
    int m_highlightIndex = 0;
    int m_port = 2304;
    QString m_ide = QStringLiteral("phpstorm");
    QTimer m_refetch;
    int m_fetches = 0;
};

// The window's search field: every keystroke sets the search text; Return in a
// non-empty field moves the page to the next hit.
class DumpViewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application.")

public:
    // How editing ended, in the platform's numbering: Return is 16.
    enum Movement { OtherMovement = 0, ReturnMovement = 16, TabMovement = 17, BacktabMovement = 18, CancelMovement = 23 };
    Q_ENUM(Movement)

    explicit DumpViewController(DumpViewModel* model, QObject* parent = nullptr);
    DumpViewModel* dumpViewModel() const { return m_model; }

    Q_INVOKABLE void controlTextDidChange(const QString& text);
    Q_INVOKABLE void controlTextDidEndEditing(const QString& text, int movement);

private:
    DumpViewModel* m_model;
};

} // namespace zenk
