#include "FuzzTarget.h"
#include "FuzzProject.h"

#include "panels/BibEntries.h"

// BibTeX entries: a .bib file read alone, and the databases a project of
// four files names. Each entry names a line of its file.
FUZZ_TARGET(bib_entries)
{
    const fuzz::Project project(input);
    const qint64 rootLines = fuzz::Project::lineCount(project.rootText());
    const QList<BibItem> database = parseBibDatabase(project.rootText(), project.url(QStringLiteral("refs.bib")));
    for (const BibItem& item : database) {
        FUZZ_CHECK(!item.key.isEmpty());
        FUZZ_CHECK(item.line >= 1 && item.line <= rootLines, QString::number(item.line));
    }
    const QList<BibItem> items = scanBibEntries(project.rootText(), project.root(), project.provider());
    for (const BibItem& item : items)
        FUZZ_CHECK(project.lineInside(item.line, item.fileURL), QString::number(item.line));
    filteredBibItems(items, project.rootText().left(3));
}
