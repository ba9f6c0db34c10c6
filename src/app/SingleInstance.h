#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

class QLocalSocket;
class QSocketNotifier;

// One running quirepad per user. A lock decides which start runs; a later
// launch hands its files to the running instance over a local socket in the
// user's runtime folder, then exits.
//
// A message is a 4-byte big-endian length followed by that many bytes: the
// absolute paths of the files, each ended by a NUL byte. No paths asks the
// running instance to bring its window forward.
namespace singleinstance {

inline constexpr qsizetype kMaxMessageBytes = 256 * 1024;
inline constexpr qsizetype kMaxPathBytes = 4096;
inline constexpr int kConnectTimeoutMs = 1000;
inline constexpr int kReplyTimeoutMs = 5000;

// The socket's path: "quirepad.socket" in the runtime folder
// ($XDG_RUNTIME_DIR); without one, in "quirepad-<uid>" under the temporary
// folder, made private (0700) to the user. Empty when that folder belongs to
// someone else or cannot be made private: no hand-over then.
QString socketPath();

// The private folder used when there is no runtime folder, checked (owned by
// this user, a real folder, mode 0700); nullopt when it cannot be trusted.
std::optional<QString> privateFallbackFolder(const QString& base);

// How long the server pauses accepting after running out of file descriptors.
inline constexpr int kAcceptRetryMs = 200;

// The file names of the command line as text. A name whose bytes are not
// valid UTF-8 cannot be told apart from another once decoded (saving would
// then create a second file), so it is left out and named in refused, with
// its bytes shown escaped.
QStringList fileArguments(const QList<QByteArray>& arguments, QStringList* refused = nullptr);

// The arguments as absolute paths, relative ones taken from workingDirectory.
QStringList absolutePaths(const QStringList& arguments, const QString& workingDirectory);

QByteArray encodeMessage(const QStringList& absolutePaths);
// The paths of a message body (without its length). Paths that are not
// absolute, are empty, longer than kMaxPathBytes or not valid UTF-8 are dropped.
QStringList decodeBody(const QByteArray& body);

enum class HandOver {
    noInstance, // nobody listens: this process becomes the running instance
    delivered,  // the running instance took the files
    failed,     // an instance listens but did not confirm
};

// Sends the paths to the running instance and waits for its confirmation. A
// listener that runs as another user is told nothing (failed).
HandOver handOverToRunningInstance(const QStringList& absolutePaths, const QString& path = socketPath());

// How long a start waits for the instance that holds the lock to listen.
inline constexpr int kStartWaitMs = 10000;
inline constexpr int kStartRetryMs = 25;

enum class Start {
    runHere,   // this process is the running instance; it holds the lock until it ends
    delivered, // the running instance took the files
    failed,    // the running instance did not answer in time
};

// Decides which of any number of simultaneous starts runs: the one that takes
// the lock ("quirepad.lock" beside the socket, an flock the system drops when
// the process ends, however it ends). Every other start hands its files to
// it, trying again while the lock's holder is still starting and not yet
// listening. Without a private folder nothing is shared and every start runs.
Start startOrHandOver(const QStringList& absolutePaths, const QString& path = socketPath());

// The running instance's end of the socket.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(QObject* parent = nullptr);
    ~Server() override;

    // Listens on the path, replacing a socket file that nobody serves.
    bool listen(const QString& path = socketPath());
    QString errorString() const;

signals:
    // A later launch named these files (absolute paths, in its order).
    void openRequested(const QStringList& paths);
    // A later launch named no files.
    void reopenRequested();

private:
    void acceptPending();
    void serve(QLocalSocket* socket);
    void readFrom(QLocalSocket* socket);

    int fd_ = -1;
    QString path_;
    QString error_;
    QSocketNotifier* notifier_ = nullptr;
    QHash<QLocalSocket*, QByteArray> buffers_;
};

} // namespace singleinstance
