#include "build/RecordedInputs.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

// A recorder file as TeX writes it (one line ending in CRLF): relative names
// come from the folder TeX ran in, with and without "./", some read more than
// once; the distribution's and a neighbouring folder's files are no part of
// the project, nor are the files the run wrote.
TEST(RecordedInputs, TheRunsInputsUnderItsFolderCountOnce)
{
    const QByteArray fls = "PWD /home/u/thesis\r\n"
                           "INPUT /usr/share/texlive/texmf-dist/tex/latex/base/report.cls\n"
                           "INPUT main.tex\n"
                           "INPUT ./resources/settings/settings.tex\n"
                           "INPUT resources/settings/settings.tex\n"
                           "INPUT /home/u/thesis/references/glossary.tex\n"
                           "INPUT ../shared/macros.tex\n"
                           "INPUT /home/u/thesis-old/old.tex\n"
                           "INPUT chapters/../chapters/intro.tex\n"
                           "OUTPUT main.log\n"
                           "INPUT main.aux\n"
                           "OUTPUT main.aux\n"
                           "INPUT \n"
                           "garbage line\n";
    EXPECT_EQ(RecordedInputs::inputsUnder(QString::fromUtf8(fls), QStringLiteral("/home/u/thesis/")),
              (QStringList{QStringLiteral("/home/u/thesis/main.tex"), QStringLiteral("/home/u/thesis/resources/settings/settings.tex"),
                           QStringLiteral("/home/u/thesis/references/glossary.tex"), QStringLiteral("/home/u/thesis/chapters/intro.tex")}));
}

// Read from the file beside the document, reached through a link to its
// folder as well; a missing recorder file, or a FIFO in its place, gives
// nothing and never blocks.
TEST(RecordedInputs, TheLastRunsFileIsReadBesideTheDocument)
{
    testsupport::TempDir dir;
    QDir().mkpath(dir.file(QStringLiteral("thesis")));
    const QString real = QDir(dir.file(QStringLiteral("thesis"))).canonicalPath();
    testsupport::writeFile(real + QStringLiteral("/main.tex"), "\\input{chapters/intro}\n");
    testsupport::writeFile(real + QStringLiteral("/main.fls"),
                           ("PWD " + real + "\nINPUT main.tex\nINPUT chapters/intro.tex\n").toUtf8());
    ASSERT_TRUE(QFile::link(real, dir.file(QStringLiteral("link"))));
    const QStringList expected{real + QStringLiteral("/main.tex"), real + QStringLiteral("/chapters/intro.tex")};
    EXPECT_EQ(RecordedInputs::lastRunInputs(real + QStringLiteral("/main.tex")), expected);
    EXPECT_EQ(RecordedInputs::lastRunInputs(dir.file(QStringLiteral("link/main.tex"))), expected);
    EXPECT_TRUE(RecordedInputs::lastRunInputs(real + QStringLiteral("/other.tex")).isEmpty());

    ASSERT_EQ(mkfifo(QFile::encodeName(real + QStringLiteral("/pipe.fls")).constData(), 0600), 0);
    EXPECT_TRUE(RecordedInputs::lastRunInputs(real + QStringLiteral("/pipe.tex")).isEmpty());
}

namespace {

qint64 addressSpaceInUse()
{
    for (const QByteArray& line : testsupport::readFile(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

} // namespace

// A recorder file that is a link to a procfs file, which reports 0 bytes and
// never ends, is read up to the limit and then counts as absent. Run in a
// child whose address space allows 256 MB more than it holds: reading such a
// file to its end runs out of memory there.
TEST(RecordedInputsDeathTest, AnEndlessProcfsFileIsReadOnlyToTheLimit)
{
    if (!QFileInfo(QStringLiteral("/proc/self/pagemap")).isReadable())
        GTEST_SKIP() << "no readable /proc/self/pagemap here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file(QStringLiteral("main.tex")), "\\documentclass{article}\n");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/pagemap"), dir.file(QStringLiteral("main.fls"))));
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = static_cast<rlim_t>(addressSpaceInUse() + 256LL * 1024 * 1024);
            setrlimit(RLIMIT_AS, &limit);
            const bool absent = RecordedInputs::lastRunInputs(dir.file(QStringLiteral("main.tex"))).isEmpty();
            std::_Exit(absent ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
