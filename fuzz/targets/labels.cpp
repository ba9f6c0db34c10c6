#include "FuzzTarget.h"
#include "FuzzProject.h"

#include "panels/LabelCollector.h"

// The labels of a project of four files: each names a line of its file.
FUZZ_TARGET(labels)
{
    const fuzz::Project project(input);
    const QList<LabelItem> labels = collectLabels(project.rootText(), project.root(), project.provider());
    for (const LabelItem& label : labels) {
        FUZZ_CHECK(!label.name.isEmpty());
        FUZZ_CHECK(project.lineInside(label.line, label.fileURL), QString::number(label.line));
    }
    filteredLabels(labels, project.rootText().left(3));
}
