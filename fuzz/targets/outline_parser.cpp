#include "FuzzTarget.h"
#include "FuzzProject.h"

#include "panels/OutlineParser.h"

namespace {

void checkItems(const QList<OutlineItem>& items, const fuzz::Project& project)
{
    for (const OutlineItem& item : items) {
        FUZZ_CHECK(project.lineInside(item.line, item.fileURL), QString::number(item.line));
        checkItems(item.children, project);
    }
}

} // namespace

// The outline of a project of four files: every entry names a line of the
// file it came from.
FUZZ_TARGET(outline_parser)
{
    const fuzz::Project project(input);
    const QList<OutlineItem> outline =
        OutlineParser::buildOutline(project.rootText(), project.root(), {}, project.provider());
    checkItems(outline, project);
}
