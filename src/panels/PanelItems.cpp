#include "panels/PanelItems.h"

bool operator==(const OutlineItem& a, const OutlineItem& b)
{
    return a.path == b.path && a.title == b.title && a.level == b.level && a.line == b.line && a.fileURL == b.fileURL
        && a.children == b.children;
}

bool operator==(const ProjectTreeNode& a, const ProjectTreeNode& b)
{
    return a.name == b.name && a.url == b.url && a.children == b.children;
}
