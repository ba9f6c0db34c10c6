#include "TestSupport.h"

#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace singleinstance;

namespace {

// The quirepad program built beside the tests.
QString quirepadProgram()
{
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../quirepad")).canonicalFilePath();
}

// Runs quirepad as a later launch, with its runtime folder where the test's
// server listens; returns its exit code, or -1 when it did not end.
int launchAgain(const QString& runtimeDir, const QString& workingDir, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDir);
    process.start(quirepadProgram(), arguments);
    // The server answers from this process's event loop, so wait with it running.
    const bool ended = testsupport::waitFor([&] { return process.state() == QProcess::NotRunning; }, 15000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

TEST(SingleInstance, LaterLaunchHandsOverItsFilesResolvedInItsOwnFolder)
{
    const QString program = quirepadProgram();
    ASSERT_FALSE(program.isEmpty()) << "quirepad must be built beside the tests";
    testsupport::TempDir dir;
    const QString runtime = dir.file(QStringLiteral("runtime"));
    const QString work = dir.file(QStringLiteral("work"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(work + QStringLiteral("/chapters"));

    Server server;
    ASSERT_TRUE(server.listen(runtime + QStringLiteral("/quirepad.socket"))) << server.errorString().toStdString();
    QSignalSpy opened(&server, &Server::openRequested);
    QSignalSpy reopened(&server, &Server::reopenRequested);

    EXPECT_EQ(launchAgain(runtime, work, {QStringLiteral("main.tex"), QStringLiteral("chapters/../refs.bib"),
                                          QStringLiteral("/elsewhere/intro.tex")}),
              0);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toStringList(),
              (QStringList{work + QStringLiteral("/main.tex"), work + QStringLiteral("/refs.bib"),
                           QStringLiteral("/elsewhere/intro.tex")}));
    EXPECT_EQ(reopened.count(), 0);

    // Without files the running instance is only asked to come forward.
    EXPECT_EQ(launchAgain(runtime, work, {}), 0);
    EXPECT_EQ(reopened.count(), 1);
    EXPECT_EQ(opened.count(), 1);
}

TEST(SingleInstance, ServerTakesOverAStaleSocketFile)
{
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("quirepad.socket"));
    {
        Server first;
        ASSERT_TRUE(first.listen(path));
        Server second; // the first still answers: no takeover
        EXPECT_FALSE(second.listen(path));
    }
    testsupport::writeFile(path, {}); // left behind by a process that crashed
    Server later;
    EXPECT_TRUE(later.listen(path)) << later.errorString().toStdString();
    EXPECT_EQ(handOverToRunningInstance({}, dir.file(QStringLiteral("nobody.socket"))), HandOver::noInstance);
}

TEST(SingleInstance, MessagesCarryOnlyAbsolutePathsOfBoundedLength)
{
    const QString longPath = QLatin1Char('/') + QString(kMaxPathBytes, QLatin1Char('x'));
    const QStringList sent = {QStringLiteral("/a b/ü.tex"), QStringLiteral("/x/line\nbreak.tex"), longPath};
    const QByteArray message = encodeMessage(sent);
    const quint32 length = qFromBigEndian<quint32>(message.constData());
    ASSERT_EQ(message.size(), 4 + qsizetype(length));
    // The over-long path is not sent.
    EXPECT_EQ(decodeBody(message.mid(4)), sent.mid(0, 2));

    struct Case {
        QByteArray body;
        QStringList paths;
    };
    const QList<Case> cases = {
        {"", {}},
        {"relative.tex\0/abs.tex\0"_qba, {QStringLiteral("/abs.tex")}},
        {"\0\0/a.tex"_qba, {QStringLiteral("/a.tex")}},
        {"file:///a.tex\0"_qba, {}},
        {longPath.toUtf8() + '\0', {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeBody(c.body), c.paths) << c.body.left(40).toStdString();
}

TEST(SingleInstance, OversizedMessageIsRefusedUnread)
{
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("quirepad.socket"));
    Server server;
    ASSERT_TRUE(server.listen(path));
    QSignalSpy opened(&server, &Server::openRequested);
    QSignalSpy reopened(&server, &Server::reopenRequested);

    QLocalSocket client;
    client.connectToServer(path);
    ASSERT_TRUE(testsupport::waitFor([&] { return client.state() == QLocalSocket::ConnectedState; }));
    QByteArray header(4, '\0');
    qToBigEndian<quint32>(quint32(kMaxMessageBytes + 1), header.data());
    client.write(header + QByteArray(1024, '/'));
    EXPECT_TRUE(testsupport::waitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(client.bytesAvailable(), 0);
    EXPECT_EQ(opened.count() + reopened.count(), 0);
}
