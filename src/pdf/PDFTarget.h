#pragma once

// A place in the PDF found by a forward search: the 1-based page and a
// rectangle on it, in points from the page's top left corner.
struct PDFTarget {
    int page = 1;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const PDFTarget&) const = default;
};
