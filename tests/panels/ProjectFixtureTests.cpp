#include "PanelTestSupport.h"

#include "panels/BibEntries.h"
#include "panels/LabelCollector.h"
#include "panels/OutlineParser.h"
#include "panels/OutlinePanel.h"
#include "panels/ProjectTreeParser.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

// Small real projects from tests/fixtures/projects, each copied into a
// temporary folder (TeX writes beside its sources) and read by all four
// panel parsers as the window reads them.

namespace {

class FixtureProject {
public:
    explicit FixtureProject(const char* name)
    {
        const QString source = QStringLiteral(QP_FIXTURES_DIR "/projects/") + QString::fromUtf8(name);
        QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString from = it.next();
            const QString to = dir_.file(QDir(source).relativeFilePath(from));
            QDir().mkpath(QFileInfo(to).path());
            QFile::copy(from, to);
        }
    }
    QString path(const QString& name) const { return dir_.file(name); }
    QString root() const { return dir_.path(); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }
    QString text(const QString& name) const { return QString::fromUtf8(testsupport::readFile(path(name))); }

    bool runPdflatex() const
    {
        QProcess tex;
        tex.setWorkingDirectory(dir_.path());
        tex.start(QStringLiteral("pdflatex"), {QStringLiteral("-recorder"), QStringLiteral("-interaction=nonstopmode"), QStringLiteral("main.tex")});
        tex.closeWriteChannel();
        return tex.waitForFinished(120000) && QFile::exists(path(qs("main.pdf")));
    }

private:
    testsupport::TempDir dir_;
};

// One line per item in document order: number (or "-") and title.
void flatten(const QList<OutlineItem>& items, QStringList& out)
{
    for (const OutlineItem& item : items) {
        out.append((item.number.isEmpty() ? qs("-") : item.number) + QLatin1Char(' ') + item.title);
        flatten(item.children, out);
    }
}

QStringList outlineLines(const FixtureProject& p)
{
    QStringList out;
    flatten(OutlineParser::buildOutline(p.text(qs("main.tex")), p.url(qs("main.tex")), {}, {}), out);
    return out;
}

QStringList labelNames(const FixtureProject& p)
{
    QStringList out;
    for (const LabelItem& item : collectLabels(p.text(qs("main.tex")), p.url(qs("main.tex")), {}))
        out.append(item.name + QLatin1Char('@') + item.fileURL->fileName());
    return out;
}

QStringList bibKeys(const FixtureProject& p)
{
    QStringList out;
    for (const BibItem& item : scanBibEntries(p.text(qs("main.tex")), p.url(qs("main.tex")), {}))
        out.append(item.key);
    return out;
}

void describeTree(const ProjectTreeNode& node, int depth, QStringList& out)
{
    static const char* const kinds[] = {"root", "tex", "bib", "missing"};
    out.append(QString(depth * 2, QLatin1Char(' ')) + QLatin1String(kinds[static_cast<int>(node.kind)]) + QLatin1Char(' ') + node.displayName);
    for (const ProjectTreeNode& child : node.children)
        describeTree(child, depth + 1, out);
}

QStringList treeLines(const FixtureProject& p)
{
    QSet<QString> visited;
    QStringList out;
    describeTree(ProjectTreeParser::buildProjectTree(p.url(qs("main.tex")), ProjectTreeNode::Kind::root, p.path(qs("main.tex")), 0, {}, visited),
                 0, out);
    return out;
}

// The table of contents TeX wrote, one line per entry: its number ("-"
// without one; a part's Roman numeral) and its title.
QStringList tocLines(const QString& toc)
{
    QStringList lines;
    static const QRegularExpression line(QStringLiteral(R"(^\\contentsline \{(\w+)\}\{(.*)\}\{[^{}]*\}\{[^{}]*\}%$)"),
                                         QRegularExpression::MultilineOption);
    static const QRegularExpression numbered(QStringLiteral(R"(^\\(?:chapter)?numberline \{([^}]*)\}(.*)$)"));
    static const QRegularExpression part(QStringLiteral(R"(^([IVXLC]+)\\hspace \{1em\}(.*)$)"));
    QRegularExpressionMatchIterator it = line.globalMatch(toc);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString entry = m.captured(2);
        QString number = qs("-");
        if (const QRegularExpressionMatch n = numbered.match(entry); n.hasMatch()) {
            number = n.captured(1);
            entry = n.captured(2);
        } else if (const QRegularExpressionMatch n = part.match(entry); m.captured(1) == QLatin1String("part") && n.hasMatch()) {
            number = n.captured(1);
            entry = n.captured(2);
        }
        lines.append(number + QLatin1Char(' ') + entry);
    }
    return lines;
}

// The labels TeX defined, from every .aux file it wrote (\include writes one per file).
QStringList texLabels(const FixtureProject& p)
{
    QStringList keys;
    static const QRegularExpression newlabel(QStringLiteral(R"(^\\newlabel\{([^}]*)\})"), QRegularExpression::MultilineOption);
    QDirIterator it(p.root(), {QStringLiteral("*.aux")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QRegularExpressionMatchIterator m = newlabel.globalMatch(QString::fromUtf8(testsupport::readFile(it.next())));
        while (m.hasNext())
            keys.append(m.next().captured(1));
    }
    keys.sort();
    return keys;
}

// The project's .tex files TeX opened, from its recorder file, relative to the project.
QSet<QString> texOpened(const FixtureProject& p)
{
    QSet<QString> files;
    for (const QByteArray& line : testsupport::readFile(p.path(qs("main.fls"))).split('\n')) {
        const QString path = QString::fromUtf8(line.trimmed());
        if (path.startsWith(QLatin1String("INPUT ")) && path.endsWith(QLatin1String(".tex")) && !path.contains(QLatin1String(" /")))
            files.insert(QDir::cleanPath(path.mid(6)));
    }
    return files;
}

void collectTreeFiles(const ProjectTreeNode& node, const FixtureProject& p, QSet<QString>& out)
{
    if (node.url && node.kind != ProjectTreeNode::Kind::bib)
        out.insert(QDir(p.root()).relativeFilePath(node.url->toLocalFile()));
    for (const ProjectTreeNode& child : node.children)
        collectTreeFiles(child, p, out);
}

} // namespace

TEST(ProjectFixtures, ChapterFolderNamesItsFilesFromTheRootFolder)
{
    // parts/a.tex says \input{parts/b} and \bibliography{bib/refs}: TeX reads
    // them from the main file's folder, where it runs.
    const FixtureProject p("lecture-notes");
    EXPECT_EQ(outlineLines(p), (QStringList{qs("1 Groups"), qs("2 Rings"), qs("2.1 Ideals")}));
    EXPECT_EQ(labelNames(p), (QStringList{qs("sec:groups@a.tex"), qs("sec:rings@b.tex"), qs("sec:ideals@b.tex")}));
    EXPECT_EQ(bibKeys(p), (QStringList{qs("lang"), qs("atiyah")}));
    EXPECT_EQ(treeLines(p), (QStringList{qs("root main.tex"), qs("  tex a.tex"), qs("    tex b.tex"), qs("    bib refs.bib")}));
}

TEST(ProjectFixtures, SubfilesAreFollowedByEveryPanel)
{
    const FixtureProject p("subfiles");
    EXPECT_EQ(outlineLines(p), (QStringList{qs("1 Introduction"), qs("1.1 Scope"), qs("2 Results"), qs("2.1 Timing")}));
    EXPECT_EQ(labelNames(p), (QStringList{qs("chap:intro@intro.tex"), qs("sec:scope@intro.tex"), qs("chap:results@results.tex"),
                                          qs("sec:timing@results.tex")}));
    EXPECT_EQ(bibKeys(p), (QStringList{qs("knuth84"), qs("lamport94")}));
    EXPECT_EQ(treeLines(p), (QStringList{qs("root main.tex"), qs("  tex intro.tex"), qs("  tex results.tex"), qs("  bib refs.bib")}));
}

TEST(ProjectFixtures, BookIsNumberedAsTeXNumbersIt)
{
    // Front and back matter, a starred part, the appendices environment and
    // \appendix, compared with the table of contents pdflatex writes.
    const FixtureProject p("book");
    ASSERT_TRUE(p.runPdflatex());
    const QStringList fromTeX = tocLines(p.text(qs("main.toc")));
    ASSERT_FALSE(fromTeX.isEmpty());

    // Ours: every item TeX lists (starred ones it does not), parts with the
    // numeral the outline panel gives them.
    const QList<OutlineItem> outline = OutlineParser::buildOutline(p.text(qs("main.tex")), p.url(qs("main.tex")), {}, {});
    QStringList ours;
    QHash<QString, qint64> partNumbers;
    for (const OutlineRows::FlatRow& row : OutlineRows::flatRows(outline, {})) {
        if (row.partNumber)
            partNumbers.insert(row.item.path, *row.partNumber);
    }
    std::function<void(const QList<OutlineItem>&)> visit = [&](const QList<OutlineItem>& items) {
        for (const OutlineItem& item : items) {
            if (!item.starred) {
                QString number = item.number.isEmpty() ? qs("-") : item.number;
                if (item.kind == OutlineKind::part)
                    number = OutlineRows::romanNumeral(partNumbers.value(item.path));
                ours.append(number + QLatin1Char(' ') + item.title);
            }
            visit(item.children);
        }
    };
    visit(outline);
    EXPECT_EQ(ours, fromTeX);
    EXPECT_EQ(partNumbers.value(qs("/0:Interlude"), -1), 0) << "a starred part has no numeral";

    // \newcommand{\mylabel}[1]{\label{#1}} lists no "#1".
    EXPECT_EQ(labelNames(p), (QStringList{qs("chap:intro@main.tex"), qs("sec:main@main.tex"), qs("chap:methods@methods.tex")}));
}

TEST(ProjectFixtures, VerbatimExamplesAreNotReadAsCommands)
{
    // A guide that quotes \section, \label, \input, \bibliography and
    // \appendix in verbatim, Verbatim, lstlisting, comment, \verb and
    // \lstinline, and a memoir chapter with two optional arguments: the
    // panels list what TeX put in the .toc and .aux, nothing more.
    const FixtureProject p("guide");
    ASSERT_TRUE(p.runPdflatex());
    const QStringList fromTeX = tocLines(p.text(qs("main.toc")));
    ASSERT_EQ(fromTeX.size(), 9);
    EXPECT_EQ(outlineLines(p), fromTeX);

    // The panel lists a file's own labels before those of the files it
    // includes; TeX writes them in reading order.
    QStringList ours;
    for (const QString& label : labelNames(p))
        ours.append(label.section(QLatin1Char('@'), 0, 0));
    ours.sort();
    EXPECT_EQ(ours, texLabels(p));

    // refs.bib lies beside the guide, but only an example names it.
    EXPECT_FALSE(p.text(qs("main.aux")).contains(qs("\\bibdata")));
    EXPECT_EQ(bibKeys(p), QStringList());
    EXPECT_EQ(treeLines(p), (QStringList{qs("root main.tex"), qs("  tex usage.tex")}));
}

// Each project is built by pdflatex, and every panel is checked against what
// TeX itself wrote: the outline against the .toc, the labels against the
// .aux files, the include tree against the files the recorder saw opened.
TEST(ProjectFixtures, PanelsAgreeWithTeXOnProjectsItBuilds)
{
    const struct {
        const char* project;
        QStringList bibKeys;
        // Opened by TeX to see whether it exists, never read: the import
        // package looks in the imported file's folder first, but LaTeX's
        // own check opens the working folder's file of that name too.
        QSet<QString> probedOnly;
    } cases[] = {
        {"import-thesis", {qs("knuth84")}, {qs("motivation.tex")}},
        {"subfiles", {qs("knuth84"), qs("lamport94")}, {}},
        {"lecture-notes", {qs("lang"), qs("atiyah")}, {}},
        // Settings and the class from an \input file, glossary entries
        // loaded with and without a glossary type.
        {"glossary-thesis", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        const FixtureProject p(c.project);
        ASSERT_TRUE(p.runPdflatex());
        EXPECT_EQ(outlineLines(p), tocLines(p.text(qs("main.toc"))));
        QStringList ours;
        for (const QString& label : labelNames(p))
            ours.append(label.section(QLatin1Char('@'), 0, 0));
        ours.sort();
        EXPECT_EQ(ours, texLabels(p));
        EXPECT_EQ(bibKeys(p), c.bibKeys);

        QSet<QString> listed;
        QSet<QString> visited;
        collectTreeFiles(ProjectTreeParser::buildProjectTree(p.url(qs("main.tex")), ProjectTreeNode::Kind::root, p.path(qs("main.tex")), 0, {}, visited),
                         p, listed);
        EXPECT_EQ(listed + c.probedOnly, texOpened(p));
        EXPECT_FALSE(listed.intersects(c.probedOnly));
    }
}
