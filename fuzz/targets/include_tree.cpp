#include "FuzzTarget.h"
#include "FuzzProject.h"

#include "panels/ProjectTreeParser.h"

#include <QSet>


// The include tree of a project of four files, and the references the
// parser finds in one text: each lies inside it.
FUZZ_TARGET(include_tree)
{
    const fuzz::Project project(input);
    const QString& text = project.rootText();
    const qint64 lines = fuzz::Project::lineCount(text);
    for (const ProjectTreeParser::Reference& reference : ProjectTreeParser::scanReferences(text)) {
        FUZZ_CHECK(!reference.raw.isEmpty());
        FUZZ_CHECK(reference.offset >= 0 && reference.offset < text.size());
        FUZZ_CHECK(reference.line >= 1 && reference.line <= lines);
    }
    QSet<QString> visited;
    const ProjectTreeNode tree = ProjectTreeParser::buildProjectTree(project.root(), ProjectTreeNode::Kind::root,
                                                                      QStringLiteral("root"), 0, project.provider(), visited);
    FUZZ_CHECK(tree.kind == ProjectTreeNode::Kind::root && tree.url == project.root());
}
